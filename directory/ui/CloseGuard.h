#pragma once

// What every window that writes on OK or Save does when it is closed another
// way: the title bar's close button, the window manager's Alt+F4, Escape or
// close(). With nothing typed it closes as before. With edits that are not
// written it asks "Save", "Discard" or "Cancel": Save runs the window's own
// save and closes only when that wrote, Discard closes, Cancel keeps the
// window open with what was typed. The explicit discard of the window (a
// Cancel button, "Close without saving") goes through Discard() and asks
// nothing.
//
// Edits are found in the window's fields themselves: a line edit or text the
// user typed in (Qt's modified flag, which a program's setText clears), and a
// check box, radio button, combo box, spin box or list item the user changed
// while it had the focus. Edits kept elsewhere (an entry, a membership list)
// are told by the window's Unsaved function.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QWidget;

class TCloseGuard : public QObject {
  Q_OBJECT
 public:
  // Save writes what the window holds and returns true when it did (the
  // window closes itself or is closed then); without it a dialog runs OK.
  // Unsaved, when given, tells of edits beside the fields. The guard belongs
  // to the window.
  explicit TCloseGuard(QWidget* Window, std::function<bool()> Save = {},
                       std::function<bool()> Unsaved = {});

  // Edits that are not written.
  [[nodiscard]] bool Unsaved() const;
  // What the window shows is written now (after Apply): the fields count as
  // unchanged from here on.
  void Saved();
  // Closes the window without asking.
  void Discard();
  // Asks when something is unsaved; true when the window may close (Save
  // wrote, or Discard).
  [[nodiscard]] bool MayClose();

  // The guard of the window, nullptr when it has none.
  [[nodiscard]] static TCloseGuard* Of(const QWidget* Window);

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  // Connects the user-only change signals of the fields not seen before.
  void watchFields();
  void closeWindow();

  QPointer<QWidget> fWindow;
  std::function<bool()> fSave;
  std::function<bool()> fUnsaved;
  bool fEdited = false;
  // Set while the guard closes the window itself.
  bool fPassing = false;
  bool fAsking = false;
};
