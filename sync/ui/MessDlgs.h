#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QFrame;

// Dialog types and button kinds of the program's own message box.
enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn {
  mbYes,
  mbNo,
  mbOK,
  mbCancel,
  mbAbort,
  mbRetry,
  mbIgnore,
  mbAll,
  mbNoToAll,
  mbYesToAll,
  mbHelp
};
constexpr int kMsgDlgBtnCount = mbHelp + 1;

// A set of button kinds: bit n stands for TMsgDlgBtn n.
using TMsgDlgButtons = unsigned;
constexpr TMsgDlgButtons btnSet(TMsgDlgBtn b) {
  return 1u << b;
}
template <typename... B>
constexpr TMsgDlgButtons btnSet(TMsgDlgBtn b, B... rest) {
  return btnSet(b) | btnSet(rest...);
}

// Modal results returned by the boxes.
enum TModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
  mrAll = 12,
  mrNoToAll = 13,
  mrYesToAll = 14,
};

// The texts of one language of the boxes.
struct TInternationalRec {
  QString sCancelCaption;
  QString Captions[mtCustom + 1];
  QString ButtonCaptions[kMsgDlgBtnCount];
};
// Language 0 is English, language 1 Russian.
const TInternationalRec& InternationalRec(int language);

// The modal result and control name of a button kind.
int ButtonModalResult(TMsgDlgBtn b);
QString ButtonName(TMsgDlgBtn b);

// The program's modal message box: frameless, a panel background, an icon, the
// message and a centred row of buttons.
class TMessageForm : public QDialog {
  Q_OBJECT
 public:
  explicit TMessageForm(QWidget* owner = nullptr);

  int helpContext() const { return fHelpContext; }
  void setHelpContext(int c) { fHelpContext = c; }
  // The results of Enter and of Esc; mrNone when the box has no such button.
  int defaultResult() const { return fDefaultResult; }
  int cancelResult() const { return fCancelResult; }

  void reject() override;

 private:
  friend TMessageForm* CreateMessageBox(const QString&, TMsgDlgType, TMsgDlgButtons, unsigned char);
  QFrame* fPanel = nullptr;
  int fHelpContext = 0;
  int fDefaultResult = mrNone;
  int fCancelResult = mrNone;
};

// The look and language in force (set once at start-up).
struct TMessageBoxLook {
  unsigned char language = 0;
  QString fontFamily = "Tahoma";
  int fontPointSize = 10;
  bool fontBold = true;
};
TMessageBoxLook& MessageBoxLook();

// Builds the box, not yet shown; the caller owns it.
TMessageForm* CreateMessageBox(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons,
                               unsigned char language);
// Builds, places (when top/left are 0 or more), shows modally and frees the box;
// returns the modal result.
int ShowMessageBoxAt(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons,
                     unsigned char language, int top, int left, int helpCtx);
int ShowMessageBoxAt(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons,
                     unsigned char language, int helpCtx = 0);
int ShowMessageBox(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons, int helpCtx = 0);
// The error box: error type, OK only.
void ShowErrorBox(const QString& msg);

// With nobody at the screen (automatic mode) no box may wait: when a log
// function is set, every box is logged instead of shown and answers with its
// cancel button (the default one when it has none). An empty function shows
// boxes again.
void SetUnattendedMessageBoxes(std::function<void(const QString&)> log);
