/*
 * Checks a text field while the user types and refuses bad input. A change signal leads to
 * ControlChange, which hands the text to Validate; that runs the owner's check or strips the
 * forbidden characters, then shows the error balloon or hides it. FUpdating is raised while either
 * of them may rewrite the text, so that the resulting change signal does not start a second pass.
 * fShownTip remembers the tip's text, by which a validator tells its own balloon from other tool
 * tips.
 */
#include "directory/ui/Validator.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolTip>

#include "directory/ui/Misc.h"

namespace {
constexpr int kHintMs = 5000;

// QToolTip::hideText() fades out over a while, and a tip shown again with the
// same text in that time is not restarted and vanishes with the fade. Taking
// the tip window down at once avoids both.
void hideToolTipNow() {
  // The tip window is of a private Qt class, so it can only be recognised by its class or object
  // name.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() &&
        (w->inherits("QTipLabel") || w->objectName() == QLatin1String("qtooltip_label")))
      w->hide();
}
}  // namespace

TValidateInput::TValidateInput(QObject* parent) : QObject(parent) {}

TValidateInput::~TValidateInput() {
  // The tip belongs to the application, not to this object, and could otherwise outlast it.
  HideHint();
}

void TValidateInput::Attach(QWidget* control) {
  if (!control) return;
  FControl = control;
  if (auto* e = qobject_cast<QLineEdit*>(control))
    connect(e, &QLineEdit::textChanged, this, &TValidateInput::ControlChange);
  else if (auto* m = qobject_cast<QPlainTextEdit*>(control))
    connect(m, &QPlainTextEdit::textChanged, this, &TValidateInput::ControlChange);
  else if (auto* t = qobject_cast<QTextEdit*>(control))
    connect(t, &QTextEdit::textChanged, this, &TValidateInput::ControlChange);
}

void TValidateInput::SetCaption(const QString& caption) {
  FCaption = caption;
  if (FCaption.endsWith(QLatin1Char(':'))) FCaption.chop(1);
}

bool TValidateInput::HintShowing() const {
  // QToolTip shows one tip for the whole application, so visibility alone does not prove that the
  // tip is ours; the text must match too.
  return !fShownTip.isEmpty() && QToolTip::isVisible() && QToolTip::text() == fShownTip;
}

void TValidateInput::HideHint() {
  if (HintShowing()) hideToolTipNow();
  fShownTip.clear();
}

QString TValidateInput::controlText() const {
  if (auto* e = qobject_cast<QLineEdit*>(FControl)) return e->text();
  if (auto* m = qobject_cast<QPlainTextEdit*>(FControl)) return m->toPlainText();
  if (auto* t = qobject_cast<QTextEdit*>(FControl)) return t->toPlainText();
  return {};
}

void TValidateInput::setControlText(const QString& text, int caret) {
  if (auto* e = qobject_cast<QLineEdit*>(FControl)) {
    e->setText(text);
    e->setCursorPosition(caret);
    return;
  }
  // The two memo classes share no base with these methods, hence the generic lambda. setPlainText
  // puts the cursor at the start, and textCursor() returns a copy, so the moved cursor has to be
  // set back.
  auto setDoc = [&](auto* w) {
    w->setPlainText(text);
    QTextCursor c = w->textCursor();
    c.setPosition(std::min<int>(caret, text.size()));
    w->setTextCursor(c);
  };
  if (auto* m = qobject_cast<QPlainTextEdit*>(FControl))
    setDoc(m);
  else if (auto* t = qobject_cast<QTextEdit*>(FControl))
    setDoc(t);
}

void TValidateInput::ControlChange() {
  if (FUpdating || !FControl) return;
  if (Validate(controlText()) && FOnChange) FOnChange();
}

bool TValidateInput::Validate(const QString& text) {
  bool valid;
  if (FCustomValidate) {
    FUpdating = true;
    int r;
    try {
      r = FCustomValidate(FControl);
    } catch (...) {
      // Without this reset an exception from the owner's check would leave FUpdating raised, and
      // later changes would be ignored.
      FUpdating = false;
      throw;
    }
    FUpdating = false;
    valid = r == 0;
    if (!valid) ShowError();
  } else {
    valid = RemoveInvalidChars(text);
  }
  if (valid) HideHint();
  return valid;
}

bool TValidateInput::RemoveInvalidChars(const QString& text) {
  if (FInvalidChars.isEmpty()) return true;
  QString clean = text;
  int caret = -1;
  // Going backwards keeps the indexes still to be visited valid after a removal. Example: "/"
  // typed into "ab" gives "a/b"; it is removed at 1, so the caret returns to 1, between "a" and
  // "b".
  for (qsizetype i = clean.size() - 1; i >= 0; --i) {
    if (FInvalidChars.contains(clean[i])) {
      if (caret < 0) caret = int(i);  // where the rightmost removed character stood
      clean.remove(i, 1);
    }
  }
  if (caret < 0) return true;
  FUpdating = true;
  setControlText(clean, std::min<int>(caret, int(clean.size())));
  FUpdating = false;
  ShowError();
  // False although the text is now clean, so ControlChange does not call FOnChange.
  return false;
}

void TValidateInput::ShowError() {
  QString msg = FCustomMessage;
  if (msg.isEmpty()) {
    // The two-argument arg() fills both places in one pass, so a "%2" inside the caption is not
    // replaced.
    if (FInvalidChars.size() < 2)
      msg = QStringLiteral("%1 may not contain the character \"%2\"").arg(FCaption, FInvalidChars);
    else
      msg = QStringLiteral("%1 may not contain any of the following characters:\n%2")
                .arg(FCaption, FInvalidChars);
  }
  const QFont font = FControl ? FControl->font() : QApplication::font();
  msg = CenterTextLines(font, msg, 5);
  // Stored before the balloon is tried, so LastMessage is set even when ShowBalloon returns early.
  fLastMessage = msg;
  ShowBalloon(msg);
  QApplication::beep();
}

QPoint TValidateInput::caretPoint() const {
  if (auto* e = qobject_cast<QLineEdit*>(FControl)) {
    // The text before the caret as shown (masked in password mode).
    const QString shown = e->displayText().left(e->cursorPosition());
    const QMargins m = e->textMargins();
    const int x = 4 + m.left() + MeasureText(shown, e->font()).width();
    // Text longer than the field can measure wider than it, so the point is held at the right
    // edge.
    return e->mapToGlobal(QPoint(std::min(x, e->width()), e->height()));
  }
  if (auto* p = qobject_cast<QPlainTextEdit*>(FControl))
    return p->viewport()->mapToGlobal(p->cursorRect().bottomLeft());
  if (auto* t = qobject_cast<QTextEdit*>(FControl))
    return t->viewport()->mapToGlobal(t->cursorRect().bottomLeft());
  // FControl must not be null here; ShowBalloon checks that before it calls.
  return FControl->mapToGlobal(QPoint(0, FControl->height()));
}

void TValidateInput::ShowBalloon(const QString& text) {
  if (!FControl || !FControl->parentWidget()) return;
  // Rich text with preserved blanks, so that neither the forbidden characters
  // are read as markup nor the centring blanks collapse.
  const QString tip = Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
  // Each message shows for the full time, also when the same one is showing.
  if (HintShowing()) hideToolTipNow();
  QToolTip::showText(caretPoint(), tip, FControl, QRect(), kHintMs);
  // Read back from QToolTip, because HintShowing compares with exactly that text.
  fShownTip = QToolTip::isVisible() ? QToolTip::text() : tip;
}
