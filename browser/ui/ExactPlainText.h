#pragma once

#include <QString>

class QPlainTextEdit;

// A value's text in a plain-text edit, kept character for character. The
// edit's document makes every line end a block break, and its plain text
// turns no-break spaces into blanks and line separators into line feeds; the
// text taken back here is the value with the user's keystrokes applied: what
// the user did not type comes from the value as it was, and a line break
// typed takes the value's own line end (Active Directory's is CR LF).
class TExactPlainText {
 public:
  // Shows Text in Edit; the change the edit reports for it is no edit.
  void Show(QPlainTextEdit* Edit, const QString& Text);
  // Takes in what was done to the edit since it showed or was last taken in:
  // the owner calls it first on every change of the edit.
  void Changed(const QPlainTextEdit* Edit);
  // The value as the edit makes it now.
  [[nodiscard]] const QString& Text() const { return fText; }

 private:
  QString fText;     // the value with every edit taken in
  QString fShown;    // the edit's characters for it (QTextDocument::toRawText)
  QString fLineEnd;  // of the value shown: CR LF when it had them, else LF
  bool fShowing = false;
};
