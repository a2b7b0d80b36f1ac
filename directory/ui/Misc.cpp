/*
 * Gathers the GUI helpers that the windows share. Message boxes go from the Custom and CheckBox
 * functions through CreateCustomDialog to a TMessageDlg, whose click and finish handlers work out
 * the result that execModal returns. Other parts move helper windows clear of the main window,
 * create controls from a table of class names, and confirm drops. TMainFormActivation,
 * KeyPeekFilter and TEscWatch work as event filters on the application object, so they see events
 * before the target widgets do and must be removed or destroyed in time.
 */
#include "directory/ui/Misc.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <algorithm>

#include "directory/ui/OnScreen.h"

// ---------------------------------------------------------------------------
// Message dialogs

namespace {

// The TMessageDlg constructor adds mbAll itself and does not ask here for it, so NoButton is not
// passed to addButton for that kind.
QMessageBox::StandardButton standardButtonOf(TMsgDlgBtn btn) {
  switch (btn) {
    case mbYes:
      return QMessageBox::Yes;
    case mbNo:
      return QMessageBox::No;
    case mbOK:
      return QMessageBox::Ok;
    case mbCancel:
      return QMessageBox::Cancel;
    case mbAbort:
      return QMessageBox::Abort;
    case mbRetry:
      return QMessageBox::Retry;
    case mbIgnore:
      return QMessageBox::Ignore;
    case mbNoToAll:
      return QMessageBox::NoToAll;
    case mbYesToAll:
      return QMessageBox::YesToAll;
    case mbHelp:
      return QMessageBox::Help;
    case mbClose:
      return QMessageBox::Close;
    case mbAll:
      break;  // no standard button of its own
  }
  return QMessageBox::NoButton;
}

// A custom dialog has no title of its own and shows the application's display name.
QString titleOf(TMsgDlgType t) {
  switch (t) {
    case mtWarning:
      return QStringLiteral("Warning");
    case mtError:
      return QStringLiteral("Error");
    case mtInformation:
      return QStringLiteral("Information");
    case mtConfirmation:
      return QStringLiteral("Confirm");
    case mtCustom:
      break;
  }
  return QGuiApplication::applicationDisplayName();
}

QMessageBox::Icon iconOf(TMsgDlgType t) {
  switch (t) {
    case mtWarning:
      return QMessageBox::Warning;
    case mtError:
      return QMessageBox::Critical;
    case mtInformation:
      return QMessageBox::Information;
    case mtConfirmation:
      return QMessageBox::Question;
    case mtCustom:
      break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

TMsgDlgType MsgDlgTypeOf(vx::MessageKind kind) {
  switch (kind) {
    case vx::MessageKind::Information:
      return mtInformation;
    case vx::MessageKind::Warning:
      return mtWarning;
    case vx::MessageKind::Error:
      return mtError;
    case vx::MessageKind::Confirmation:
      return mtConfirmation;
  }
  // Reached just for a value outside the four kinds above.
  return mtCustom;
}

vx::ModalResult ModalResultOf(TMsgDlgBtn btn) {
  switch (btn) {
    case mbYes:
      return vx::ModalResult::Yes;
    case mbNo:
      return vx::ModalResult::No;
    case mbOK:
      return vx::ModalResult::Ok;
    case mbCancel:
      return vx::ModalResult::Cancel;
    case mbAbort:
      return vx::ModalResult::Abort;
    case mbRetry:
      return vx::ModalResult::Retry;
    case mbIgnore:
      return vx::ModalResult::Ignore;
    case mbAll:
      return vx::ModalResult::All;
    case mbNoToAll:
      return vx::ModalResult::NoToAll;
    case mbYesToAll:
      return vx::ModalResult::YesToAll;
    case mbClose:
      return vx::ModalResult::Close;
    case mbHelp:
      // Help does not end the dialog, so it has no result of its own.
      break;
  }
  return vx::ModalResult::None;
}

// Captions and handlers are matched by position among the buttons really present, taken in the
// order of kMsgDlgButtonOrder. So captions[1] belongs to the second button shown, not to the
// second bit of the set. Both lists may be shorter than the number of buttons.
TMessageDlg::TMessageDlg(const QString& message, TMsgDlgType dlgType, TMsgDlgButtons buttons,
                         const QStringList& captions, const QList<TButtonHandler>& handlers,
                         QWidget* parent)
    : QMessageBox(parent) {
  setIcon(iconOf(dlgType));
  setWindowTitle(titleOf(dlgType));
  setText(message);
  // Markup in the message is shown literally instead of being rendered as rich text.
  setTextFormat(Qt::PlainText);

  int pos = 0;
  for (TMsgDlgBtn btn : kMsgDlgButtonOrder) {
    if (!(buttons & btn)) continue;
    QAbstractButton* b = nullptr;
    if (btn == mbAll)
      b = addButton(QStringLiteral("&All"), QMessageBox::YesRole);
    else
      b = addButton(standardButtonOf(btn));
    // Remembers which kind each button stands for; dlgButton and onFinished look it up here
    // instead of relying on Qt's own codes, which have none for mbAll.
    fKind[b] = btn;
    // An empty caption keeps the button's default text, so a later button can be renamed without
    // naming the earlier ones.
    if (pos < captions.size() && !captions[pos].isEmpty()) b->setText(captions[pos]);
    if (pos < handlers.size() && handlers[pos]) fHandlers[b] = handlers[pos];
    // Advanced for present buttons only; the continue above skips it for the others.
    ++pos;
  }

  // Esc and the window's close box choose Cancel, else Close, No or OK.
  for (TMsgDlgBtn btn : {mbCancel, mbClose, mbNo, mbOK}) {
    if (QAbstractButton* b = dlgButton(btn)) {
      setEscapeButton(b);
      break;
    }
  }

  // The result depends on this order: the click stores the button in fClicked, and the finish then
  // reads it.
  connect(this, &QMessageBox::buttonClicked, this, &TMessageDlg::onButtonClicked);
  connect(this, &QDialog::finished, this, &TMessageDlg::onFinished);

  // Help has no result and must not close the dialog: take its click away
  // from the box and run only its handler.
  if (QAbstractButton* help = dlgButton(mbHelp)) {
    if (auto* box = findChild<QDialogButtonBox*>())
      QObject::disconnect(help, &QAbstractButton::clicked, box, nullptr);
    QObject::disconnect(help, &QAbstractButton::clicked, this, nullptr);
    // The handler is copied into the new connection, because a click on Help no longer passes
    // through onButtonClicked.
    auto h = fHandlers.find(help);
    TButtonHandler handler = h != fHandlers.end() ? h->second : TButtonHandler();
    connect(help, &QAbstractButton::clicked, this, [help, handler] {
      if (handler) handler(help);
    });
  }
}

// Searches the map by value, which is cheap for a handful of buttons; gives nullptr when the
// dialog has no such button.
QAbstractButton* TMessageDlg::dlgButton(TMsgDlgBtn btn) const {
  for (const auto& [b, k] : fKind)
    if (k == btn) return b;
  return nullptr;
}

// Lists the buttons in the fixed order of kMsgDlgButtonOrder, since the map's own order says
// nothing about their places.
QList<QAbstractButton*> TMessageDlg::dlgButtons() const {
  QList<QAbstractButton*> list;
  for (TMsgDlgBtn btn : kMsgDlgButtonOrder)
    if (QAbstractButton* b = dlgButton(btn)) list.append(b);
  return list;
}

void TMessageDlg::onButtonClicked(QAbstractButton* button) {
  // Stored before the handler runs, so the click is already recorded whatever the handler does.
  fClicked = button;
  auto h = fHandlers.find(button);
  if (h != fHandlers.end()) h->second(button);
}

void TMessageDlg::onFinished() {
  // A close without a button (close box) counts as the escape button.
  QAbstractButton* b = fClicked ? fClicked : escapeButton();
  auto k = b ? fKind.find(b) : fKind.end();
  // With neither a clicked button nor an escape button that is known here, the result is Cancel.
  fResult = k != fKind.end() ? ModalResultOf(k->second) : vx::ModalResult::Cancel;
  // Forgotten again, so that a later showing of the same dialog does not inherit this click.
  fClicked = nullptr;
  emit closed(fResult);
}

// The value comes from fResult, set in onFinished, and not from exec's own return code, which does
// not tell these kinds apart in the caller's terms.
vx::ModalResult TMessageDlg::execModal() {
  fResult = vx::ModalResult::None;
  exec();
  return fResult;
}

std::unique_ptr<TMessageDlg> CreateCustomDialog(const QString& message, TMsgDlgType dlgType,
                                                TMsgDlgButtons buttons, const QStringList& captions,
                                                const QList<TButtonHandler>& handlers,
                                                int extraWidth) {
  auto dlg = std::make_unique<TMessageDlg>(message, dlgType, buttons, captions, handlers,
                                           QApplication::activeWindow());
  if (extraWidth > 0) {
    // Room for a caption under the message, but never wider than half the screen
    // on account of it (the button row may still be wider).
    int half = 0;
    if (QScreen* s = dlg->screen() ? dlg->screen() : QGuiApplication::primaryScreen())
      half = s->geometry().width() / 2;
    // The text starts to the right of the icon. Where the label has no position yet, the style's
    // icon size serves as an estimate. With a left of 40 and an extra width of 300 the minimum
    // becomes 340; on a screen 1920 wide an extra of 1200 is held to 960.
    int left = 0;
    if (auto* label = dlg->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
      left = label->x() > 0 ? label->x() : dlg->style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
    int width = left + extraWidth;
    if (half > 0) width = std::min(width, half);
    dlg->setMinimumWidth(width);
  }
  return dlg;
}

vx::ModalResult CustomMessageDlg(const QString& message, TMsgDlgType dlgType,
                                 TMsgDlgButtons buttons, const QStringList& captions,
                                 const QList<TButtonHandler>& handlers) {
  auto dlg = CreateCustomDialog(message, dlgType, buttons, captions, handlers, 0);
  return dlg->execModal();
}

// The caption of the check box does not widen a message box by itself here, so its width is
// measured first and passed on as the extra width: the text, one letter W as a margin, the
// indicator and 4 pixels.
std::unique_ptr<TMessageDlg> CreateCheckBoxDialog(const QString& message, TMsgDlgType dlgType,
                                                  TMsgDlgButtons buttons,
                                                  const QStringList& captions,
                                                  const QList<TButtonHandler>& handlers,
                                                  const QString& checkCaption, bool checked) {
  const int extra =
      MeasureText(checkCaption + QLatin1Char('W'), QApplication::font("QMessageBox")).width() +
      CheckBoxGlyphWidth() + 4;
  auto dlg = CreateCustomDialog(message, dlgType, buttons, captions, handlers, extra);
  auto* box = new QCheckBox(checkCaption, dlg.get());
  box->setChecked(checked);
  // The message box takes ownership of the check box and deletes it with itself.
  dlg->setCheckBox(box);
  return dlg;
}

vx::ModalResult CheckBoxMessageDlg(const QString& message, TMsgDlgType dlgType,
                                   TMsgDlgButtons buttons, const QStringList& captions,
                                   const QList<TButtonHandler>& handlers,
                                   const QString& checkCaption, bool& checked) {
  auto dlg =
      CreateCheckBoxDialog(message, dlgType, buttons, captions, handlers, checkCaption, checked);
  const vx::ModalResult r = dlg->execModal();
  // Read after every kind of close, so the caller's flag follows the box even when the answer was
  // Cancel.
  checked = dlg->checkBox()->isChecked();
  return r;
}

vx::ModalResult CheckBoxMessageDlg(const QString& message, TMsgDlgType dlgType,
                                   TMsgDlgButtons buttons, const QString& checkCaption,
                                   bool& checked) {
  return CheckBoxMessageDlg(message, dlgType, buttons, {}, {}, checkCaption, checked);
}

// ---------------------------------------------------------------------------
// Text measuring

int CheckBoxGlyphWidth() {
  return QApplication::style()->pixelMetric(QStyle::PM_IndicatorWidth);
}

// Measures the text as a single line; callers with several lines split them first, as
// CenterTextLines does.
QSize MeasureText(const QString& text, const QFont& font) {
  const QFontMetrics fm(font);
  return QSize(fm.horizontalAdvance(text), fm.height());
}

// Centres by adding spaces, so the result is exact only to within a space's width. The lines are
// measured first, because the padding of each depends on the widest.
QString CenterTextLines(const QFont& font, const QString& text, int indent) {
  QStringList lines = text.split(QLatin1Char('\n'));
  QList<int> widths;
  int maxWidth = 0;
  for (const QString& l : lines) {
    widths.append(MeasureText(l, font).width());
    maxWidth = std::max(maxWidth, widths.last());
  }
  // At least 1, as it is used as a divisor below.
  const int blank = std::max(1, MeasureText(QStringLiteral(" "), font).width());
  for (int i = 0; i < lines.size(); ++i) {
    // The widest lines take the indent on both sides, and so define the width around which the
    // others are centred.
    if (widths[i] == maxWidth) {
      if (indent > 0)
        lines[i] = QString(indent, QLatin1Char(' ')) + lines[i] + QString(indent, QLatin1Char(' '));
    } else {
      // Half the missing width, counted in spaces, plus the indent. With a widest line of 100, a
      // line of 40, spaces 4 wide and an indent of 2, this gives 2 + 30 / 4 = 9 spaces.
      const int pad = std::max(0, indent + ((maxWidth - widths[i]) / 2) / blank);
      lines[i] = QString(pad, QLatin1Char(' ')) + lines[i];
    }
  }
  return lines.join(QLatin1Char('\n'));
}

// ---------------------------------------------------------------------------
// Shifting a window out of the main window

QPoint vx::shiftedFromMain(const QRect& r, const QRect& m, int screenWidth, int screenHeight,
                           int dx, int dy, bool leftFirst, bool topFirst) {
  // Right and bottom as edges (one past the last pixel), as the screen sees them.
  const int rRight = r.x() + r.width(), rBottom = r.y() + r.height();
  const int mRight = m.x() + m.width(), mBottom = m.y() + m.height();
  // A window that reaches past the main window on even one side can already be seen and grabbed
  // there, so it stays where it is.
  const bool inside = r.x() >= m.x() && r.y() >= m.y() && rRight <= mRight && rBottom <= mBottom;
  if (!inside) return r.topLeft();

  // Finds the place along one axis so that the window sticks out by d beyond one edge of the main
  // window. For a main window from 100 to 900, a size of 300, a d of 50 and a screen of 1000, the
  // low side gives 50 and the high side gives 900 + 50 - 300 = 650. If the main window ended at
  // 980, then 1030 would lie past the screen and the high side would fall back to 50.
  auto place = [](int mLow, int mHigh, int size, int d, int screen, bool lowFirst) {
    if (lowFirst) {
      if (mLow - d > 0) return mLow - d;
      // This may lie beyond the screen when there is no room on either side; ShiftFromMainForm
      // brings the window back into the available area afterwards.
      return mHigh + d - size;
    }
    if (screen >= mHigh + d) return mHigh + d - size;
    return std::max(0, mLow - d);
  };
  return QPoint(place(m.x(), mRight, r.width(), dx, screenWidth, leftFirst),
                place(m.y(), mBottom, r.height(), dy, screenHeight, topFirst));
}

namespace {

// Watches the activations of the application's windows for one helper window.
class TMainFormActivation : public QObject {
 public:
  // The watcher is a child of the form and dies with it, so the plain pointer fForm stays valid.
  // The main window may go first, hence the guarded pointer for it.
  TMainFormActivation(QWidget* Form, bool LeftFirst, bool TopFirst, QWidget* MainForm)
      : QObject(Form), fForm(Form), fMain(MainForm), fLeftFirst(LeftFirst), fTopFirst(TopFirst) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    // The filter sees events for every object of the application, so the type is checked before
    // the cast. It returns false throughout, as it merely watches and must not hold back an
    // activation.
    if (Event->type() != QEvent::WindowActivate || !Watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(Watched);
    // Without a given main window, any parentless QMainWindow other than the form itself counts as
    // one.
    const bool main = fMain ? w == fMain.data()
                            : qobject_cast<QMainWindow*>(w) && !w->parentWidget() && w != fForm;
    if (main && fForm->isVisible()) ShiftFromMainForm(fForm, fLeftFirst, fTopFirst, w);
    return false;
  }

 private:
  QWidget* fForm;
  QPointer<QWidget> fMain;
  bool fLeftFirst;
  bool fTopFirst;
};

}  // namespace

// The form owns the watcher. Each call adds another one, so one call per form is enough.
void ShiftAsideWhenMainFormActivated(QWidget* form, bool leftFirst, bool topFirst,
                                     QWidget* mainForm) {
  new TMainFormActivation(form, leftFirst, topFirst, mainForm);
}

// Moves the form just when it is visible and lies wholly inside the main window. The wanted place
// is computed for the frame, limited to the available screen area, and then converted to the
// form's inner geometry.
void ShiftFromMainForm(QWidget* form, bool leftFirst, bool topFirst, QWidget* mainForm) {
  if (!form || !form->isVisible()) return;
  if (!mainForm) {
    // Takes the first visible QMainWindow when the caller names none.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<QMainWindow*>(w) && w->isVisible()) {
        mainForm = w;
        break;
      }
    }
  }
  if (!mainForm || mainForm == form) return;
  // Gives 48 to 79 pixels on each axis. The random part makes it unlikely that several helper
  // windows land exactly on top of one another.
  const int dx = 48 + QRandomGenerator::global()->bounded(32);
  const int dy = 48 + QRandomGenerator::global()->bounded(32);
  QScreen* screen = mainForm->screen() ? mainForm->screen() : QGuiApplication::primaryScreen();
  const QRect sg = screen ? screen->geometry() : QRect();
  // The main window's activation may be handled before the program hears that
  // the form was framed: placed as if unframed, the frame would stick out.
  const QRect r = FrameOf(form, mainForm);
  const QPoint p = vx::shiftedFromMain(r, mainForm->frameGeometry(), sg.width(), sg.height(), dx,
                                       dy, leftFirst, topFirst);
  // An unchanged corner means that the form was not inside the main window, or is already in the
  // wanted place.
  if (p == r.topLeft()) return;
  // Moved aside, but where the user can still reach it.
  const QPoint kept = vx::keptWithin(QRect(p, r.size()), AvailableArea(mainForm)).topLeft();
  // Keeping the window reachable may push it back to where it was, and then there is nothing to
  // set.
  if (kept == r.topLeft()) return;
  // The window is framed: its own place is set, the frame around it known.
  // A move of the frame leaves its placing to the window manager, which may
  // put the frame's border beyond the screen's edge.
  form->setGeometry(QRect(kept + (form->geometry().topLeft() - r.topLeft()), form->size()));
}

// ---------------------------------------------------------------------------
// Control factory

namespace {

// Gives widget constructors one common signature, so that they fit into the table next to the
// lambdas.
template <class T>
QObject* make(QWidget* parent) {
  return new T(parent);
}

QObject* makeFrame(QWidget* parent, int shape, int shadow) {
  auto* f = new QFrame(parent);
  f->setFrameStyle(shape | shadow);
  return f;
}

// Maps the class names to Qt widgets or objects. Several names share one Qt class, so the name
// cannot be recovered from a created object's type alone. Names must be unique, because the lookup
// stops at the first match.
const QList<TControlClass> kClasses = {
    {"TLabel", &make<QLabel>},
    {"TEdit", &make<QLineEdit>},
    {"TMemo", &make<QPlainTextEdit>},
    {"TButton", &make<QPushButton>},
    {"TCheckBox", &make<QCheckBox>},
    {"TRadioButton", &make<QRadioButton>},
    {"TListBox", &make<QListWidget>},
    {"TComboBox", &make<QComboBox>},
    {"TScrollBar", &make<QScrollBar>},
    {"TGroupBox", &make<QGroupBox>},
    {"TRadioGroup", &make<QGroupBox>},
    {"TPanel", [](QWidget* p) { return makeFrame(p, QFrame::Panel, QFrame::Raised); }},
    {"TImage", &make<QLabel>},
    {"TShape", [](QWidget* p) { return makeFrame(p, QFrame::Box, QFrame::Plain); }},
    {"TBevel", [](QWidget* p) { return makeFrame(p, QFrame::Box, QFrame::Sunken); }},
    {"TScrollBox", &make<QScrollArea>},
    {"TSplitter", &make<QSplitter>},
    {"TStaticText",
     [](QWidget* p) -> QObject* {
       auto* l = new QLabel(p);
       l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
       return l;
     }},
    {"TControlBar", &make<QToolBar>},
    {"TTabControl", &make<QTabBar>},
    {"TImageList", [](QWidget* p) -> QObject* { return new TImageList(p); }},
    {"TRichEdit", &make<QTextEdit>},
    {"TTrackBar", [](QWidget* p) -> QObject* { return new QSlider(Qt::Horizontal, p); }},
    {"TProgressBar", &make<QProgressBar>},
    {"TUpDown", &make<QSpinBox>},
    {"THotKey", &make<QKeySequenceEdit>},
    {"TAnimate", &make<QLabel>},
    {"TDateTimePicker", &make<QDateTimeEdit>},
    {"TMonthCalendar", &make<QCalendarWidget>},
    {"TTreeView", &make<QTreeWidget>},
    {"TListView",
     [](QWidget* p) -> QObject* {
       auto* v = new QTreeWidget(p);
       // Without the root decoration a tree widget looks like a flat list with columns.
       v->setRootIsDecorated(false);
       return v;
     }},
    {"THeaderControl", [](QWidget* p) -> QObject* { return new QHeaderView(Qt::Horizontal, p); }},
    {"TStatusBar", &make<QStatusBar>},
    {"TToolBar", &make<QToolBar>},
    {"TCoolBar", &make<QToolBar>},
    {"TPageScroller", &make<QScrollArea>},
    {"TTimer", [](QWidget* p) -> QObject* { return new QTimer(p); }},
    {"TPaintBox", &make<QWidget>},
};

}  // namespace

EClassNotFound::EClassNotFound(const QString& name)
    : Exception(QStringLiteral("Class %1 not found!").arg(name)) {}

const QList<TControlClass>& ControlClasses() {
  return kClasses;
}

// The comparison is exact, including upper and lower case. An unknown name throws, so a returned
// reference always belongs to a table entry.
const TControlClass& ControlClassByName(const QString& name) {
  for (const TControlClass& c : kClasses)
    if (name == QLatin1String(c.ClassName)) return c;
  throw EClassNotFound(name);
}

// The owner may be a widget, a plain object or null. A widget becomes the parent at once. With a
// null owner the object has no parent, and the caller has to delete it.
QObject* CreateControlByClassName(const QString& name, QObject* owner) {
  const TControlClass& c = ControlClassByName(name);
  auto* ownerWidget = qobject_cast<QWidget*>(owner);
  QObject* obj = c.Create(ownerWidget);
  // A plain object can adopt other plain objects, but not widgets. For a widget the connection has
  // the widget itself as its context, so it disappears if the widget is deleted first and nothing
  // is deleted twice.
  if (!ownerWidget && owner) {
    if (obj->isWidgetType()) {
      // A widget cannot be the child of a plain object: tie its life to the owner.
      QObject::connect(owner, &QObject::destroyed, obj, [obj] { delete obj; });
    } else {
      obj->setParent(owner);
    }
  }
  return obj;
}

// ---------------------------------------------------------------------------
// Drag and drop, drawing locks, key peek, tree order

bool ConfirmDragDrop(QAbstractItemView* source, const QString& targetText, bool& move,
                     bool copyOnly) {
  // Holding Ctrl at this moment turns a move into a copy, and copyOnly rules out a move
  // altogether. The flag is written before the question is asked, so it changes even when the user
  // cancels.
  move = !copyOnly && !(QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier);
  QString what;
  if (source && source->selectionModel()) {
    const QModelIndexList rows = source->selectionModel()->selectedRows(0);
    if (rows.size() >= 2) {
      what = QStringLiteral("%1 objects").arg(rows.size());
    } else {
      // The current item is named if it is part of the selection. Otherwise the first selected row
      // stands in for it, as the focus may rest on an item that is not being dragged.
      QModelIndex idx = source->currentIndex();
      if (!idx.isValid() || !source->selectionModel()->isSelected(idx))
        idx = rows.isEmpty() ? idx : rows.first();
      // The name is taken from the first column, whichever column is current.
      what = idx.siblingAtColumn(0).data(Qt::DisplayRole).toString();
    }
  }
  const QString question =
      (move ? QStringLiteral("Move %1 to %2?") : QStringLiteral("Copy %1 to %2?"))
          .arg(what, targetText);
  return CustomMessageDlg(question, mtConfirmation, mbOK | mbCancel) == vx::ModalResult::Ok;
}

void ShowPage(QTabWidget* Pages, QWidget* Page, bool Shown) {
  const int index = Pages->indexOf(Page);
  // The widget is not a page of this tab widget, so there is nothing to switch.
  if (index < 0) return;
  Pages->setTabEnabled(index, Shown);
  Pages->setTabVisible(index, Shown);
}

// Locks are not counted: one unlock turns drawing on again however many locks came before. Windows
// without a parent are ignored.
void LockControl(QWidget* control, bool lock) {
  if (!control || !control->parentWidget()) return;
  if (lock) {
    control->setUpdatesEnabled(false);
  } else {
    control->setUpdatesEnabled(true);
    // Asks for a repaint of everything that changed while drawing was off.
    control->update();
  }
}

namespace {

// Swallows every keyboard event while installed and remembers the first key press.
class KeyPeekFilter : public QObject {
 public:
  // Stays 0 as long as no key has been pressed.
  int key = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::KeyPress:
        // Later presses are swallowed too, but do not replace the first one.
        if (key == 0) key = static_cast<QKeyEvent*>(e)->key();
        return true;
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
        return true;
      default:
        return false;
    }
  }
};

}  // namespace

// Returns the first key waiting in the event queue, or 0. All other pending events are delivered
// normally, so timers, mouse clicks and their handlers may run inside this call; callers must be
// prepared for their own state to change. The keys read here are consumed and do not reach a
// widget.
int PeekKey() {
  if (!QCoreApplication::instance()) return 0;
  KeyPeekFilter filter;
  QCoreApplication::instance()->installEventFilter(&filter);
  // The filter has to be in place before the events are processed and is removed before it goes
  // out of scope.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  QCoreApplication::instance()->removeEventFilter(&filter);
  return filter.key;
}

// Holds the top-level windows that are visible now, except Modal. Windows opened later are not in
// the list and keep working.
TEscWatch::TEscWatch(QWidget* Modal) : fScoped(true), fModal(Modal) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != Modal && w->isVisible()) fHeld << w;
  Hold(true);
}

TEscWatch::~TEscWatch() {
  Hold(false);
}

void TEscWatch::Hold(bool On) {
  // Repeated calls with the same value do nothing, so the filter is installed once at most and the
  // destructor may call this in any state.
  if (On == fHolding || !QCoreApplication::instance()) return;
  fHolding = On;
  if (On)
    QCoreApplication::instance()->installEventFilter(this);
  else
    QCoreApplication::instance()->removeEventFilter(this);
}

// Guarded pointers turn null when a held window is destroyed, so a dead window is not matched by
// its old address.
bool TEscWatch::held(const QWidget* Window) const {
  for (const QPointer<QWidget>& w : fHeld)
    if (w == Window) return true;
  return false;
}

// Works in two stages: the first switch lets everything but user input, drops and closing pass,
// and the second decides how each held event is answered. Returning true keeps the event from its
// target. Painting, timers and the like go on as usual.
bool TEscWatch::eventFilter(QObject* Watched, QEvent* Event) {
  switch (Event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::Drop:
    case QEvent::Close:
      break;
    default:
      return false;
  }
  auto* w = qobject_cast<QWidget*>(Watched);
  // In scoped mode, events for objects that are not widgets, or whose window is not held, pass
  // untouched. Without a scope, input to any object is held.
  if (fScoped && (!w || !held(w->window()))) return false;
  switch (Event->type()) {
    case QEvent::KeyPress:
      // Escape is noted in fPressed although the key itself goes no further.
      if (static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Escape) fPressed = true;
      return true;
    case QEvent::Close:
      // A widget inside a held window may still be closed; just the window itself is kept open.
      if (fScoped && w != w->window()) return false;
      // An accepted close event that is not delivered still closes the window.
      Event->ignore();
      return true;
    case QEvent::ShortcutOverride:
      // Taken by the held window itself, so that no shortcut of it runs; when
      // all windows are held, the shortcut event is held back instead.
      if (fScoped) Event->accept();
      return true;
    case QEvent::Shortcut:
      return !fScoped;
    case QEvent::MouseButtonPress:
      // A click on a held window brings the modal window to the front, so that the user sees what
      // is waiting for an answer.
      if (fModal) {
        fModal->raise();
        fModal->activateWindow();
      }
      return true;
    default:
      return true;
  }
}

// Creates both buttons and returns them through the references, without placing them in a layout.
// Cancel is always connected to reject, OK to accept only on request.
void MakeOkCancel(QDialog* Dlg, QWidget* Parent, QPushButton*& Ok, QPushButton*& Cancel,
                  const TOkCancel& Look) {
  Ok = new QPushButton(Look.OkCaption, Parent);
  Ok->setObjectName(Look.OkName);
  Ok->setDefault(true);
  Cancel = new QPushButton(Look.CancelCaption, Parent);
  Cancel->setObjectName(Look.CancelName);
  // An auto-default button takes Enter when it has the focus; with this off, Enter goes to the
  // default button instead.
  if (!Look.CancelTakesEnter) Cancel->setAutoDefault(false);
  // Without this connection the caller has to handle the click itself, as the export dialog does
  // to stay open while it works.
  if (Look.OkAccepts) QObject::connect(Ok, &QPushButton::clicked, Dlg, &QDialog::accept);
  QObject::connect(Cancel, &QPushButton::clicked, Dlg, &QDialog::reject);
}

QHBoxLayout* OkCancelRow(QDialog* Dlg, QPushButton*& Ok, QPushButton*& Cancel,
                         const TOkCancel& Look) {
  MakeOkCancel(Dlg, Dlg, Ok, Cancel, Look);
  auto* row = new QHBoxLayout;
  // The leading stretch pushes both buttons to the right. The caller adds the returned row to its
  // own layout.
  row->addStretch(1);
  row->addWidget(Ok);
  row->addWidget(Cancel);
  return row;
}

// Compares two nodes for sorting and returns -1, 0 or 1. Nodes with image index 13 come before all
// others; within each group the text of the first column decides.
int TreeNodeSortProc(const QTreeWidgetItem* node1, const QTreeWidgetItem* node2, int) {
  const bool top1 = node1->data(0, vx::ImageIndexRole).toInt() == 13 &&
                    node1->data(0, vx::ImageIndexRole).isValid();
  const bool top2 = node2->data(0, vx::ImageIndexRole).toInt() == 13 &&
                    node2->data(0, vx::ImageIndexRole).isValid();
  if (top1 != top2) return top1 ? -1 : 1;
  const QString a = node1->text(0), b = node2->text(0);
  // Only the letters A to Z are folded, so "apple" comes before "Banana", while accented letters
  // are compared by their plain code. The order therefore does not depend on the user's locale.
  auto fold = [](QChar c) {
    const char16_t u = c.unicode();
    return u >= u'A' && u <= u'Z' ? char16_t(u + 32) : u;
  };
  const qsizetype n = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t x = fold(a[i]), y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // When one text is the beginning of the other, the shorter comes first: "ab" before "abc".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Qt keeps override cursors on a stack, so each one set here needs exactly one restore. Tying the
// pair to an object's lifetime ensures this on early returns and exceptions too, and nested
// instances work.
TWaitCursor::TWaitCursor() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
}

TWaitCursor::~TWaitCursor() {
  QApplication::restoreOverrideCursor();
}
