#pragma once

// Character check of an edit (QLineEdit) or memo (QPlainTextEdit, QTextEdit)
// while the user types: a forbidden character is taken out at once, the caret
// stays where it was, and a balloon (a tool tip at the caret) names the field
// and the forbidden characters. An owner may put its own check in place of the
// character list.
//
// The balloon hides after 5 s, when the text becomes valid, when any window is
// activated or deactivated, and when the owner calls HideHint (owners do that
// when their window moves or resizes).

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

// The owner's own check: 0 when the control's text is valid. It may change the
// text itself; that change is not validated again.
using TCustomValidate = std::function<int(QWidget* control)>;

class TValidateInput : public QObject {
  Q_OBJECT
 public:
  explicit TValidateInput(QObject* parent = nullptr);
  ~TValidateInput() override;

  // Hooks the change signal of a line edit or memo; another widget is recorded
  // but not hooked.
  void Attach(QWidget* control);
  // The field name used in the message; one trailing ":" is dropped.
  void SetCaption(const QString& caption);
  void HideHint();
  // Shows `text` in the balloon below the control's caret (a control that is
  // no edit: below its left edge), as the check does for invalid input.
  void ShowBalloon(const QString& text);

  QWidget* Control() const { return FControl; }
  const QString& Caption() const { return FCaption; }
  // The text of the last message shown (already centred).
  const QString& LastMessage() const { return fLastMessage; }
  // True while this validator's balloon is on screen.
  bool HintShowing() const;

  // The owner's change handler, called after each valid change only. Owners
  // that must not see refused input put their handler here rather than
  // connecting to the control's change signal.
  std::function<void()> FOnChange;
  // Forbidden characters (case-sensitive); empty for no check.
  QString FInvalidChars;
  // Shown in place of the standard message when not empty.
  QString FCustomMessage;
  TCustomValidate FCustomValidate;

 private:
  void ControlChange();
  bool Validate(const QString& text);
  bool RemoveInvalidChars(const QString& text);
  void ShowError();
  QString controlText() const;
  void setControlText(const QString& text, int caret);
  QPoint caretPoint() const;

  QPointer<QWidget> FControl;
  QString FCaption;
  QString fLastMessage;
  QString fShownTip;
  bool FUpdating = false;
};
