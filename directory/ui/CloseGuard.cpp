/*
 * Intercepts close and Escape on one window and lets them through when nothing is unsaved or the
 * user agrees. Edits have three sources: fEdited, set by signals that watchFields() connects on
 * Show; the modified flags of text fields, read when asked; and the caller's fUnsaved. The event
 * filter asks MayClose(), while closeWindow() sets fPassing so that a Close event it causes isn't
 * questioned again.
 */
#include "directory/ui/CloseGuard.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTextEdit>

#include "platform/Interaction.h"

namespace {

// Marks a field whose signals are connected, so a second Show doesn't connect them again.
const char* const kWatched = "vxCloseGuardWatched";
const char* const kGuard = "vxCloseGuard";

QTextDocument* typedDocument(QWidget* w) {
  if (auto* e = qobject_cast<QPlainTextEdit*>(w); e && !e->isReadOnly()) return e->document();
  if (auto* e = qobject_cast<QTextEdit*>(w); e && !e->isReadOnly()) return e->document();
  return nullptr;
}

}  // namespace

TCloseGuard::TCloseGuard(QWidget* Window, std::function<bool()> Save,
                         std::function<bool()> Unsaved)
    : QObject(Window), fWindow(Window), fSave(std::move(Save)), fUnsaved(std::move(Unsaved)) {
  // A window that is no dialog and has no Save keeps fSave empty; answering Save then leaves it
  // open.
  if (!fSave)
    if (auto* dialog = qobject_cast<QDialog*>(Window))
      fSave = [dialog] {
        // OK checks and writes; a failure keeps the dialog open.
        dialog->accept();
        return !dialog->isVisible();
      };
  Window->setProperty(kGuard, QVariant::fromValue(static_cast<QObject*>(this)));
  Window->installEventFilter(this);
}

TCloseGuard* TCloseGuard::Of(const QWidget* Window) {
  return Window ? qobject_cast<TCloseGuard*>(Window->property(kGuard).value<QObject*>()) : nullptr;
}

bool TCloseGuard::Unsaved() const {
  if (!fWindow) return false;
  if (fEdited || (fUnsaved && fUnsaved())) return true;
  for (QLineEdit* e : fWindow->findChildren<QLineEdit*>())
    if (e->isModified() && !e->isReadOnly()) return true;
  for (QWidget* w : fWindow->findChildren<QWidget*>())
    if (QTextDocument* d = typedDocument(w); d && d->isModified()) return true;
  return false;
}

// fUnsaved isn't reset here: the window must make its own function return false after a save, or
// the next close asks again.
void TCloseGuard::Saved() {
  fEdited = false;
  if (!fWindow) return;
  for (QLineEdit* e : fWindow->findChildren<QLineEdit*>()) e->setModified(false);
  for (QWidget* w : fWindow->findChildren<QWidget*>())
    if (QTextDocument* d = typedDocument(w)) d->setModified(false);
}

void TCloseGuard::Discard() {
  closeWindow();
}

bool TCloseGuard::MayClose() {
  // A close request that arrives while the question is open is refused, so questions don't stack.
  if (fAsking) return false;
  if (!Unsaved()) return true;
  fAsking = true;
  const QString title = fWindow->windowTitle();
  const vx::ModalResult answer = vx::interaction().questionWithCaptions(
      vx::MessageKind::Confirmation, title,
      QStringLiteral("The changes have not been saved. Save them before closing?"),
      vx::btYes | vx::btNo | vx::btCancel, {QStringLiteral("&Save"), QStringLiteral("&Discard")},
      QString(), nullptr, vx::ModalResult::Cancel);
  fAsking = false;
  if (!fWindow) return false;
  if (answer == vx::ModalResult::No) return true;
  // Yes is the button captioned Save, No the one captioned Discard. A missing or failing fSave
  // falls through to the refusal below.
  if (answer == vx::ModalResult::Yes && fSave && fSave()) {
    Saved();
    return true;
  }
  // The window stays with what was typed, and takes the keyboard back (with
  // no window manager nothing else gives it back).
  fWindow->activateWindow();
  return false;
}

void TCloseGuard::closeWindow() {
  if (!fWindow) return;
  fPassing = true;
  if (auto* dialog = qobject_cast<QDialog*>(fWindow.data())) {
    // A dialog that Save closed keeps its result.
    if (dialog->isVisible()) dialog->reject();
  } else {
    fWindow->close();
  }
  fPassing = false;
}

// Runs on Show, so a field added later is connected at the next Show. The mark is set before the
// type checks: a view that gets its model after that stays unwatched, so set models before showing
// the window.
void TCloseGuard::watchFields() {
  const auto edited = [this] { fEdited = true; };
  for (QWidget* w : fWindow->findChildren<QWidget*>()) {
    if (w->property(kWatched).toBool()) continue;
    w->setProperty(kWatched, true);
    // A change counts when the user made it: the field has the focus (a
    // click gives it first), or the signal is one that only input sends.
    const auto whileFocused = [this, w] {
      if (w->hasFocus()) fEdited = true;
    };
    if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
      connect(static_cast<QAbstractButton*>(w), &QAbstractButton::clicked, this, edited);
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      connect(combo, &QComboBox::activated, this, edited);
    } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
      // valueChanged also fires for setValue(), hence the focus test: setValue(5) with the focus
      // elsewhere leaves fEdited false, while stepping to 5 in the focused box sets it.
      connect(spin, &QSpinBox::valueChanged, this, whileFocused);
    } else if (auto* dspin = qobject_cast<QDoubleSpinBox*>(w)) {
      connect(dspin, &QDoubleSpinBox::valueChanged, this, whileFocused);
    } else if (auto* date = qobject_cast<QDateTimeEdit*>(w)) {
      connect(date, &QDateTimeEdit::dateTimeChanged, this, whileFocused);
    } else if (auto* view = qobject_cast<QAbstractItemView*>(w); view && view->model()) {
      // A check box of a list row ticked by the user.
      connect(view->model(), &QAbstractItemModel::dataChanged, this,
              [this, view](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                if (view->hasFocus() && roles.contains(Qt::CheckStateRole)) fEdited = true;
              });
    }
  }
}

bool TCloseGuard::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched != fWindow) return false;
  switch (Event->type()) {
    case QEvent::Show:
      watchFields();
      break;
    case QEvent::Close:
      if (fPassing) break;
      if (!MayClose()) {
        // Ignoring the event makes close() return false; returning true keeps the window's own
        // handler from seeing it.
        Event->ignore();
        return true;
      }
      break;
    case QEvent::KeyPress: {
      // Escape that no field took closes the window, as its close button does.
      const auto* key = static_cast<QKeyEvent*>(Event);
      if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) break;
      if (MayClose()) closeWindow();
      // Consumed even when the user cancels, or QDialog's own Escape handling would reject the
      // dialog anyway.
      return true;
    }
    default:
      break;
  }
  return false;
}
