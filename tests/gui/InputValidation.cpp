/*
 * Checks TValidateInput, which hooks a text control, takes forbidden characters out after a change
 * and explains the refusal in a tooltip balloon. Most tests drive a Form: text goes into its line
 * edit, the validator corrects it, and the test reads back the text, the caret, the message, the
 * hint state and the number of owner notifications. A refusal comes either from FInvalidChars or
 * from FCustomValidate, and FOnChange reports the changes that passed. Where another kind of
 * control is needed, the test attaches the validator itself.
 */
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtTest>
#include <stdexcept>

#include "directory/ui/Misc.h"
#include "directory/ui/Validator.h"

// A window with one edit under a validator, shown and active, so that typing
// behaves as it does for a person.
struct Form {
  // Has to stay the first member: edit is created as its child, and reverse destruction removes
  // the validator before the window deletes the edit.
  QWidget window;
  QLineEdit* edit = new QLineEdit(&window);
  TValidateInput validator;
  // Counts the FOnChange calls, which come only for text the validator let through.
  int ownChanges = 0;

  explicit Form(const QString& invalid = "<>\\", const QString& caption = "Connection name:") {
    (new QVBoxLayout(&window))->addWidget(edit);
    validator.Attach(edit);
    validator.SetCaption(caption);
    validator.FInvalidChars = invalid;
    validator.FOnChange = [this] { ++ownChanges; };
    window.show();
    window.activateWindow();
    edit->setFocus();
  }
  // Activation may arrive some time after activateWindow returns, so tests that look at the
  // balloon wait for it here.
  bool ready() { return QTest::qWaitForWindowActive(&window); }
};

class InputValidation : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { QToolTip::hideText(); }

  void typedForbiddenCharacterIsRefusedAndExplained() {
    Form f;
    QVERIFY(f.ready());
    QTest::keyClicks(f.edit, "a<");
    QCOMPARE(f.edit->text(), QString("a"));
    QCOMPARE(f.edit->cursorPosition(), 1);
    QVERIFY(f.validator.HintShowing());
    // The caption enters the message without its colon. The 5 asks for a margin of five spaces
    // beside the longest line, which the startsWith check below spells out.
    const QString expected = CenterTextLines(
        f.edit->font(), "Connection name may not contain any of the following characters:\n<>\\",
        5);
    QCOMPARE(f.validator.LastMessage(), expected);
    QVERIFY(f.validator.LastMessage().startsWith("     Connection name may not contain"));
    // The forbidden characters are shown as text, not taken for markup.
    QVERIFY(QToolTip::text().contains("&lt;&gt;\\"));
    // The caret stayed after "a", so "b" follows it; a valid change hides the hint.
    QTest::keyClicks(f.edit, "b");
    QCOMPARE(f.edit->text(), QString("ab"));
    QVERIFY(!f.validator.HintShowing());
  }

  void caretStaysWhereTheCharacterWas() {
    Form f;
    f.edit->setText("ab");
    f.edit->setCursorPosition(1);
    // The insertion moves the caret to 2, and it has to come back to 1; replacing the text with a
    // plain setText would leave it at the end.
    QTest::keyClicks(f.edit, "<");
    QCOMPARE(f.edit->text(), QString("ab"));
    QCOMPARE(f.edit->cursorPosition(), 1);
  }

  void messages_data() {
    QTest::addColumn<QString>("invalid");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    // The wording depends on how many characters are forbidden, not on how many were typed: a
    // single one is quoted in the sentence, several are listed on a second line.
    QTest::newRow("one character") << "/"
                                   << "Name"
                                   << "x/"
                                   << "Name may not contain the character \"/\"";
    QTest::newRow("several, all named")
        << "<>\\"
        << "Host:"
        << ">"
        << "Host may not contain any of the following characters:\n<>\\";
  }
  void messages() {
    QFETCH(QString, invalid);
    QFETCH(QString, caption);
    QFETCH(QString, typed);
    QFETCH(QString, message);
    Form f(invalid, caption);
    // No wait for activation is needed, because the message is read from the validator and not
    // from the balloon on screen.
    QTest::keyClicks(f.edit, typed);
    QCOMPARE(f.validator.LastMessage(), CenterTextLines(f.edit->font(), message, 5));
  }

  void pasteLosesEveryForbiddenCharacter() {
    Form f("<>");
    // insert delivers the whole text as one change, like a paste, so both characters must go in
    // one correction. In "a<b>c" the ">" has index 3, which in the cleaned "abc" is also the end.
    f.edit->insert("a<b>c");
    QCOMPARE(f.edit->text(), QString("abc"));
    QCOMPARE(f.edit->cursorPosition(), 3);  // where ">" stood
  }

  void ownerHandlerOnlyForValidChanges() {
    Form f;
    QTest::keyClicks(f.edit, "ab");
    QCOMPARE(f.ownChanges, 2);
    QTest::keyClicks(f.edit, "<");
    QCOMPARE(f.ownChanges, 2);  // neither the refused nor the corrected text
    QTest::keyClicks(f.edit, "c");
    QCOMPARE(f.ownChanges, 3);
  }

  void hintHidesOnValidChangeAndOnRequest() {
    Form f;
    QVERIFY(f.ready());
    QTest::keyClicks(f.edit, "<");
    QVERIFY(f.validator.HintShowing());
    QTest::keyClicks(f.edit, "a");
    QVERIFY(!f.validator.HintShowing());
    QVERIFY(!QToolTip::isVisible());
    QTest::keyClicks(f.edit, ">");
    QVERIFY(f.validator.HintShowing());
    // Shown again right after a hide, it stays for its full time.
    QTest::qWait(600);
    QVERIFY(f.validator.HintShowing());
    f.validator.HideHint();
    QVERIFY(!f.validator.HintShowing());
    QVERIFY(!QToolTip::isVisible());
  }

  void hintHidesAfterFiveSeconds() {
    Form f;
    QVERIFY(f.ready());
    QTest::keyClicks(f.edit, "<");
    QVERIFY(f.validator.HintShowing());
    // Three seconds lie inside the hint's five, so it must still be up. The polling after that
    // allows four more, seven in all, which leaves about two seconds to spare on a slow machine.
    QTest::qWait(3000);
    QVERIFY(f.validator.HintShowing());
    QTRY_VERIFY_WITH_TIMEOUT(!QToolTip::isVisible(), 4000);
  }

  void customMessageReplacesTheStandardOne() {
    Form f;
    f.validator.FCustomMessage = "Only letters, please";
    QTest::keyClicks(f.edit, "\\");
    // The custom text gets the same five-space margin, but neither the caption nor the forbidden
    // characters are added to it.
    QCOMPARE(f.validator.LastMessage(), QString("     Only letters, please     "));
  }

  void customCheckMayChangeTheTextWithoutRevalidation() {
    Form f("");
    int calls = 0;
    // Returning 0 accepts the text. The 1 returned after a removal makes the validator build its
    // message and keeps the owner handler from being called for that change.
    f.validator.FCustomValidate = [&](QWidget* w) {
      ++calls;
      auto* e = static_cast<QLineEdit*>(w);
      QString t = e->text();
      const qsizetype before = t.size();
      t.remove(QRegularExpression("[^A-Za-z0-9.-]"));
      if (t.size() == before) return 0;
      // The message is built after the check returns, so setting the character here is what lets
      // it name the underscore.
      f.validator.FInvalidChars = "_";
      e->setText(t);  // must not call the check again
      return 1;
    };
    QTest::keyClicks(f.edit, "a_");
    // One call for "a" and one for "_"; a third would mean that the setText inside the check had
    // started it again.
    QCOMPARE(calls, 2);
    QCOMPARE(f.edit->text(), QString("a"));
    QCOMPARE(f.ownChanges, 1);
    QCOMPARE(
        f.validator.LastMessage(),
        CenterTextLines(f.edit->font(), "Connection name may not contain the character \"_\"", 5));
  }

  void exceptionOfCustomCheckPropagatesAndValidatorRecovers() {
    Form f("");
    bool fail = true;
    f.validator.FCustomValidate = [&](QWidget*) -> int {
      if (fail) throw std::runtime_error("check failed");
      return 0;
    };
    // The check runs inside setText, so its exception comes out of this very call.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, f.edit->setText("x"));
    fail = false;
    f.edit->setText("y");  // not stuck in its updating state
    // Only "y" is counted: the change whose check threw did not reach the owner handler.
    QCOMPARE(f.ownChanges, 1);
  }

  void setCaptionDropsOneColon_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("stored");
    QTest::newRow("one") << "Host Name:"
                         << "Host Name";
    // Just one colon is dropped, so "Name::" keeps the other.
    QTest::newRow("two") << "Name::"
                         << "Name:";
    QTest::newRow("none") << "Name"
                          << "Name";
  }
  void setCaptionDropsOneColon() {
    QFETCH(QString, caption);
    QFETCH(QString, stored);
    TValidateInput v;
    v.SetCaption(caption);
    QCOMPARE(v.Caption(), stored);
  }

  void controlWithoutParentGetsNoBalloon() {
    QLineEdit lone;
    TValidateInput v;
    v.Attach(&lone);
    v.FInvalidChars = "<";
    // Without a parent the text is still corrected; only the balloon is left out.
    lone.setText("a<");
    QCOMPARE(lone.text(), QString("a"));
    QVERIFY(!v.HintShowing());
    QVERIFY(!QToolTip::isVisible());
  }

  void memoIsCheckedToo() {
    QWidget window;
    auto* memo = new QPlainTextEdit(&window);
    TValidateInput v;
    v.Attach(memo);
    v.FInvalidChars = "<>";
    v.SetCaption("Description");
    window.show();
    // Position 3 at the end shows that the caret stayed behind "ab" when "<" was taken out, so
    // that "c" landed after "b".
    QTest::keyClicks(memo, "ab<c");
    QCOMPARE(memo->toPlainText(), QString("abc"));
    QCOMPARE(memo->textCursor().position(), 3);
  }

  // A widget that is no edit is recorded but not hooked, nor is the text box
  // inside it; attached itself, the box is checked.
  void otherWidgetsAreNotHooked() {
    QWidget window;
    auto* plain = new QWidget(&window);
    auto* box = new QPlainTextEdit(plain);
    TValidateInput v;
    v.FInvalidChars = "<";
    v.Attach(plain);
    QCOMPARE(v.Control(), plain);
    v.Attach(nullptr);  // nothing happens
    QCOMPARE(v.Control(), plain);
    window.show();
    QTest::keyClicks(box, "a<");
    QCOMPARE(box->toPlainText(), QString("a<"));
    QVERIFY(!v.HintShowing());
    // Emptied while still unhooked, so that the final comparison sees only what is typed under the
    // validator. The same validator then moves to the box with a second Attach.
    box->clear();
    v.Attach(box);
    QTest::keyClicks(box, "b<");
    QCOMPARE(box->toPlainText(), QString("b"));
  }
};

QTEST_MAIN(InputValidation)
#include "InputValidation.moc"
