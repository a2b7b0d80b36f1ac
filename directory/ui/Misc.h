#pragma once

// User-interface helpers shared by the windows of every area: message dialogs
// with other button captions and an optional check box, text measuring for
// balloon hints, moving a secondary window out from behind the main window, the
// control factory of the template scripts, drag-and-drop confirmation, drawing
// locks, the input hold and Esc peek of long loops and of windows run
// modally, and the order of the copy dialog's tree.
//
// Message dialogs are QMessageBox with the platform's look and button layout.
// The buttons keep their standard results whatever their captions say: callers
// test the vx::ModalResult, never the text of a button.

#include <QFont>
#include <QIcon>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>

#include "platform/Exception.h"
#include "directory/ui/Desktop.h"
#include "platform/Interaction.h"

class QAbstractButton;
class QTabWidget;
class QAbstractItemView;
class QCheckBox;
class QDialog;
class QHBoxLayout;
class QPushButton;
class QObject;
class QTreeWidgetItem;
class QWidget;

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// The standard buttons, as bits of a set. The bits are those of vx::Buttons, so a
// button set of IInteraction::question() can be passed on as it is; mbHelp is
// the one button the interaction does not offer.
enum TMsgDlgBtn : unsigned {
  mbYes = vx::btYes,
  mbNo = vx::btNo,
  mbOK = vx::btOk,
  mbCancel = vx::btCancel,
  mbAbort = vx::btAbort,
  mbRetry = vx::btRetry,
  mbIgnore = vx::btIgnore,
  mbAll = vx::btAll,
  mbNoToAll = vx::btNoToAll,
  mbYesToAll = vx::btYesToAll,
  mbHelp = 1u << 11,
  mbClose = vx::btClose,
};
using TMsgDlgButtons = unsigned;

// The fixed order in which a dialog takes its buttons; captions and handlers are
// matched to the shown buttons by their position in this order.
inline constexpr TMsgDlgBtn kMsgDlgButtonOrder[] = {mbYes,     mbNo,       mbOK,     mbCancel,
                                                    mbAbort,   mbRetry,    mbIgnore, mbAll,
                                                    mbNoToAll, mbYesToAll, mbHelp,   mbClose};

// A click handler of a dialog button; it runs before the dialog closes with the
// button's standard result. An empty function keeps the standard behaviour.
using TButtonHandler = std::function<void(QAbstractButton* sender)>;

// The dialog type that shows a message of the given kind.
TMsgDlgType MsgDlgTypeOf(vx::MessageKind kind);

// A message dialog with the standard buttons of `buttons`; captions and handlers
// by position (see kMsgDlgButtonOrder), an empty caption keeping the standard
// one. Esc and the close box choose the first of Cancel, Close, No and OK that
// the dialog shows (else the platform picks one, Cancel if none); Help runs its handler and
// leaves the dialog open.
class TMessageDlg : public QMessageBox {
  Q_OBJECT
 public:
  TMessageDlg(const QString& message, TMsgDlgType dlgType, TMsgDlgButtons buttons,
              const QStringList& captions = {}, const QList<TButtonHandler>& handlers = {},
              QWidget* parent = nullptr);

  // The button standing for `btn`, or nullptr when the dialog does not show it.
  QAbstractButton* dlgButton(TMsgDlgBtn btn) const;
  // The buttons in the fixed order.
  QList<QAbstractButton*> dlgButtons() const;
  // The result of the last close: the chosen button's standard result.
  vx::ModalResult modalResult() const { return fResult; }
  // Shows the dialog modally and returns its result. open() with the
  // `closed` signal is the non-blocking way.
  vx::ModalResult execModal();

 signals:
  void closed(vx::ModalResult result);

 private:
  void onButtonClicked(QAbstractButton* button);
  void onFinished();

  std::map<QAbstractButton*, TMsgDlgBtn> fKind;
  std::map<QAbstractButton*, TButtonHandler> fHandlers;
  QAbstractButton* fClicked = nullptr;
  vx::ModalResult fResult = vx::ModalResult::None;
};

// The standard result of a button (mbHelp has none).
vx::ModalResult ModalResultOf(TMsgDlgBtn btn);

// The dialog, not shown; the caller owns it. `extraWidth` widens the dialog at
// least to the message's left edge plus that many pixels (never past half the
// screen), room for a check box caption.
std::unique_ptr<TMessageDlg> CreateCustomDialog(const QString& message, TMsgDlgType dlgType,
                                                TMsgDlgButtons buttons,
                                                const QStringList& captions = {},
                                                const QList<TButtonHandler>& handlers = {},
                                                int extraWidth = 0);

vx::ModalResult CustomMessageDlg(const QString& message, TMsgDlgType dlgType,
                                 TMsgDlgButtons buttons, const QStringList& captions = {},
                                 const QList<TButtonHandler>& handlers = {});

// The dialog of CheckBoxMessageDlg, not shown: CreateCustomDialog with the
// check box `checkCaption` (dlg->checkBox()) under the message, first `checked`.
std::unique_ptr<TMessageDlg> CreateCheckBoxDialog(const QString& message, TMsgDlgType dlgType,
                                                  TMsgDlgButtons buttons,
                                                  const QStringList& captions,
                                                  const QList<TButtonHandler>& handlers,
                                                  const QString& checkCaption, bool checked);

// As CustomMessageDlg with a check box under the message; `checked` gives its
// first state and receives its final one, also when the dialog was cancelled.
vx::ModalResult CheckBoxMessageDlg(const QString& message, TMsgDlgType dlgType,
                                   TMsgDlgButtons buttons, const QStringList& captions,
                                   const QList<TButtonHandler>& handlers,
                                   const QString& checkCaption, bool& checked);
vx::ModalResult CheckBoxMessageDlg(const QString& message, TMsgDlgType dlgType,
                                   TMsgDlgButtons buttons, const QString& checkCaption,
                                   bool& checked);

// Width in pixels of the style's check-box indicator.
int CheckBoxGlyphWidth();

// Width and height of `text` as one line in `font`.
QSize MeasureText(const QString& text, const QFont& font);

// Pads the lines of `text` with blanks so that they look centred in `font`: the
// widest line gets `indent` blanks on each side, the others `indent` plus half
// the difference in front.
QString CenterTextLines(const QFont& font, const QString& text, int indent);

// Moves a deactivated secondary window partly out of the main window when it
// lies wholly inside it, so that it stays reachable; never off the screen.
// `mainForm` defaults to the application's first visible main window.
void ShiftFromMainForm(QWidget* form, bool leftFirst, bool topFirst, QWidget* mainForm = nullptr);
// From now on the form moves aside so whenever the main window (`mainForm`,
// else any main window without an owner) is activated, as a helper window
// does: never when the form's own message box or file dialog takes the
// activation. The watch ends with the form.
void ShiftAsideWhenMainFormActivated(QWidget* form, bool leftFirst, bool topFirst,
                                     QWidget* mainForm = nullptr);


namespace vx {
// Where ShiftFromMainForm puts a window (its frame rectangle `r`) against the
// main window's rectangle `m` on a screen of `screenWidth` x `screenHeight`,
// with the distances dx and dy; the unchanged top-left corner when r sticks out
// of m. Rectangles as QRect (right() and bottom() inclusive).
QPoint shiftedFromMain(const QRect& r, const QRect& m, int screenWidth, int screenHeight, int dx,
                       int dy, bool leftFirst, bool topFirst);
}  // namespace vx

// The control factory of the template scripts. The class names of the table
// map to Qt classes:
//   TLabel QLabel, TEdit QLineEdit, TMemo QPlainTextEdit, TButton QPushButton,
//   TCheckBox QCheckBox, TRadioButton QRadioButton, TListBox QListWidget,
//   TComboBox QComboBox, TScrollBar QScrollBar, TGroupBox QGroupBox,
//   TRadioGroup QGroupBox, TPanel QFrame (raised panel), TImage QLabel,
//   TShape QFrame (box), TBevel QFrame (sunken), TScrollBox QScrollArea,
//   TSplitter QSplitter, TStaticText QLabel (sunken frame), TControlBar QToolBar,
//   TTabControl QTabBar, TImageList TImageList (a QObject with a list of icons),
//   TRichEdit QTextEdit, TTrackBar QSlider, TProgressBar QProgressBar,
//   TUpDown QSpinBox, THotKey QKeySequenceEdit, TAnimate QLabel,
//   TDateTimePicker QDateTimeEdit, TMonthCalendar QCalendarWidget,
//   TTreeView QTreeWidget, TListView QTreeWidget (report style, no root
//   decoration), THeaderControl QHeaderView (horizontal), TStatusBar QStatusBar,
//   TToolBar QToolBar, TCoolBar QToolBar, TPageScroller QScrollArea,
//   TTimer QTimer, TPaintBox QWidget.
struct TControlClass {
  const char* ClassName;
  QObject* (*Create)(QWidget* parent);
};

// The non-visual image list of the table.
class TImageList : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  QList<QIcon> Images;
};

// Raised for a class name that is not in the table.
class EClassNotFound : public Exception {
 public:
  explicit EClassNotFound(const QString& name);
};

// The 38 classes, in their fixed order.
const QList<TControlClass>& ControlClasses();
// The entry of `name` (compared case-sensitively); raises EClassNotFound.
const TControlClass& ControlClassByName(const QString& name);
// A new object of that class owned by `owner`; a widget made for a non-widget
// owner has no parent and is deleted with the owner. The caller sets parent and
// name.
QObject* CreateControlByClassName(const QString& name, QObject* owner);

// Asks "Move %s to %s?" (or "Copy %s to %s?" while Ctrl is held) for a drop of
// the selection of `source` onto `targetText`; `move` receives the choice.
// With `copyOnly` the drop can only copy: the question says so whatever Ctrl.
// True when the user confirmed with OK.
bool ConfirmDragDrop(QAbstractItemView* source, const QString& targetText, bool& move,
                     bool copyOnly = false);

// Shows or hides a page of a tab widget. A hidden page is also disabled: the
// tab widget's Ctrl+Tab passes over disabled pages only, and would open a
// hidden one.
void ShowPage(QTabWidget* Pages, QWidget* Page, bool Shown);

// Switches the drawing of `control` off (lock) or on again with a full repaint.
// Locks do not nest. A control without a parent is left alone.
void LockControl(QWidget* control, bool lock);

// Takes the keyboard events waiting in the queue without delivering them and
// returns the key of the first key press among them (0 when there is none).
// Long loops on the user-interface thread call it to stop on Qt::Key_Escape.
int PeekKey();

// While a long operation on the user-interface thread lets events through
// (repaints, timers), Hold(true) holds back keyboard and mouse input and the
// closing of windows, so nothing frees what the operation uses; an Esc pressed
// meanwhile is noted. Hold(false), or destruction, lets input through again.
//
// Made for a window that runs modally in an event loop of its own, it holds
// the input of the windows shown at that moment, other than Modal, until it
// goes; windows opened later take input as usual. A click on a held window
// brings Modal to the front, and no shortcut of a held window runs.
class TEscWatch : public QObject {
 public:
  TEscWatch() = default;
  explicit TEscWatch(QWidget* Modal);
  ~TEscWatch() override;
  void Hold(bool On);
  [[nodiscard]] bool Holding() const { return fHolding; }
  [[nodiscard]] bool Pressed() const { return fPressed; }
  void SetPressed(bool Value) { fPressed = Value; }

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  [[nodiscard]] bool held(const QWidget* Window) const;

  bool fHolding = false;
  bool fPressed = false;
  // Only the windows of fHeld are held, not all of them.
  bool fScoped = false;
  QPointer<QWidget> fModal;
  QList<QPointer<QWidget>> fHeld;
};

// How an OK/Cancel pair reads. The dialogs of the account editors keep Enter
// for OK even while Cancel has the focus (CancelTakesEnter false); elsewhere a
// focused Cancel takes it, as a dialog's buttons do by default.
struct TOkCancel {
  QString OkCaption = QStringLiteral("&OK");
  QString CancelCaption = QStringLiteral("&Cancel");
  QString OkName = QStringLiteral("OKBtn");
  QString CancelName = QStringLiteral("CancelBtn");
  bool CancelTakesEnter = false;
  // False where OK runs a handler of its own, which accepts when it is done.
  bool OkAccepts = true;
};
// The captions and focus rule of most dialogs outside the account editors.
inline TOkCancel PlainOkCancel() {
  return {.OkCaption = QStringLiteral("OK"),
          .CancelCaption = QStringLiteral("Cancel"),
          .CancelTakesEnter = true};
}

// Makes OK (the default button; accepts Dlg unless Look says otherwise) and
// Cancel (rejects it) on Parent, which lays them out.
void MakeOkCancel(QDialog* Dlg, QWidget* Parent, QPushButton*& Ok, QPushButton*& Cancel,
                  const TOkCancel& Look = {});
// The pair on the dialog, at the right of a row of their own.
QHBoxLayout* OkCancelRow(QDialog* Dlg, QPushButton*& Ok, QPushButton*& Cancel,
                         const TOkCancel& Look = {});

// The item data role holding a tree node's image index (an index into the main
// window's image list).
namespace vx {
inline constexpr int ImageIndexRole = Qt::UserRole + 100;
}

// Order of the copy dialog's tree: nodes with image index 13 come first, then
// the texts of column 0 compare with only the letters A-Z folded to a-z.
// Negative, zero or positive.
int TreeNodeSortProc(const QTreeWidgetItem* node1, const QTreeWidgetItem* node2, int data = 0);

// The wait cursor while the object lives (an exception passing restores it).
class TWaitCursor {
 public:
  TWaitCursor();
  ~TWaitCursor();
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};
