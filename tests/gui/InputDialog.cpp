/*
 * Checks the one-line input dialog in two ways. Some tests build a TInputDlg, fill it through
 * Setup and inspect its widgets directly. The others call the function InputDlg, which runs the
 * dialog modally, so a vxtest::whenModal callback has to be registered before the call to type and
 * to press a button. The returned bool and the caller's string are then compared after the dialog
 * has closed.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolTip>
#include <QtTest>

#include "directory/ui/InputDlg.h"
#include "tests/gui/ModalDriver.h"

class InputDialog : public QObject {
  Q_OBJECT

 private slots:
  // The tooltip is shared by the whole application, so one left over from a test could spoil a
  // visibility check in the next.
  void cleanup() { QToolTip::hideText(); }

  void promptGetsOneColon_data() {
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("shown");
    QTest::newRow("appended") << "Password for : admin"
                              << "Password for : admin:";
    // Only a colon at the end counts: this prompt is left alone, while the row above gets one
    // although it has a colon in the middle.
    QTest::newRow("kept") << "User name:"
                          << "User name:";
  }
  void promptGetsOneColon() {
    QFETCH(QString, prompt);
    QFETCH(QString, shown);
    TInputDlg dlg;
    // After caption and prompt come the start value, the mask character (null for plain text),
    // whether an empty text may be confirmed, and the forbidden characters.
    dlg.Setup("Login", prompt, "", QChar(), true, "");
    QCOMPARE(dlg.Prompt->text(), shown);
    QCOMPARE(dlg.windowTitle(), QString("Login"));
    QCOMPARE(dlg.OKBtn->text(), QString("OK"));
    QCOMPARE(dlg.CancelBtn->text(), QString("Cancel"));
    QVERIFY(dlg.OKBtn->isDefault());
  }

  void okNeedsTextWhenEmptyIsNotAllowed() {
    TInputDlg dlg;
    dlg.Setup("c", "Name", "", QChar(), false, "");
    dlg.show();
    QVERIFY(!dlg.OKBtn->isEnabled());
    QTest::keyClicks(dlg.Edit, "x");
    QVERIFY(dlg.OKBtn->isEnabled());
    QTest::keyClick(dlg.Edit, Qt::Key_Backspace);
    QVERIFY(!dlg.OKBtn->isEnabled());
    // Enter on an empty edit does not confirm either.
    QTest::keyClick(dlg.Edit, Qt::Key_Return);
    QVERIFY(dlg.isVisible());
  }

  void okFollowsAStartValue() {
    TInputDlg dlg;
    dlg.Setup("c", "Name", "preset", QChar(), false, "");
    QVERIFY(dlg.OKBtn->isEnabled());
    TInputDlg any;
    any.Setup("c", "Name", "", QChar(), true, "");
    QVERIFY(any.OKBtn->isEnabled());
  }

  void okDisabledWhenARefusedCharacterEmptiesTheEdit() {
    TInputDlg dlg;
    dlg.Setup("c", "Name", "ab", QChar(), false, "<>");
    dlg.show();
    // Typing over the selection deletes "ab" before "<" is stripped, so the edit ends up empty
    // through a correction and not through a valid change; the OK button has to follow on that
    // path too.
    dlg.Edit->selectAll();
    QTest::keyClicks(dlg.Edit, "<");  // replaces the selection, then is refused
    QCOMPARE(dlg.Edit->text(), QString());
    QVERIFY(!dlg.OKBtn->isEnabled());
  }

  void typedForbiddenCharactersAreRefusedAndExplained() {
    TInputDlg dlg;
    dlg.Setup("New entry", "Name:", "", QChar(), false, "=,+");
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QTest::keyClicks(dlg.Edit, "cn=x");
    QCOMPARE(dlg.Edit->text(), QString("cnx"));
    // The prompt doubles as the validator's caption, and its colon is dropped in the message.
    QVERIFY(dlg.FValidator.LastMessage().contains(
        "Name may not contain any of the following characters:"));
    QVERIFY(dlg.FValidator.LastMessage().contains("=,+"));
    // The valid "x" typed after "=" has already hidden the first hint, so another refused
    // character is needed to bring one up.
    QTest::keyClicks(dlg.Edit, "+");
    QVERIFY(dlg.FValidator.HintShowing());
    // Moving the dialog takes the balloon away.
    dlg.move(dlg.pos() + QPoint(30, 20));
    QCoreApplication::processEvents();
    QVERIFY(!dlg.FValidator.HintShowing());
    QVERIFY(!QToolTip::isVisible());
  }

  void passwordIsMaskedAndReturnedInClear() {
    QString shown;
    bool masked = false;
    vxtest::whenModal([&](QWidget* w) {
      auto* dlg = qobject_cast<TInputDlg*>(w);
      QVERIFY(dlg);
      QTest::keyClicks(dlg->Edit, "s3cret");
      masked = dlg->Edit->echoMode() == QLineEdit::Password;
      // displayText gives what the edit paints, one mask character for each of the six typed,
      // whereas text() would give the password itself.
      shown = dlg->Edit->displayText();
      dlg->OKBtn->click();
    });
    QString value;
    QVERIFY(InputDlg("Bind", "Password for : admin", value, QChar('*'), false));
    QVERIFY(masked);
    QCOMPARE(shown, QString("******"));
    QCOMPARE(value, QString("s3cret"));
  }

  void okReturnsTheEditedValue() {
    vxtest::whenModal([](QWidget* w) {
      auto* dlg = qobject_cast<TInputDlg*>(w);
      QCOMPARE(dlg->Edit->text(), QString("old"));
      QCOMPARE(dlg->Edit->echoMode(), QLineEdit::Normal);
      // The caret has to stand behind the preset text with nothing selected, or "er" would not
      // turn "old" into "older".
      QTest::keyClicks(dlg->Edit, "er");
      QTest::keyClick(dlg->Edit, Qt::Key_Return);  // the default button
    });
    QString value = "old";
    QVERIFY(InputDlg("Rename", "New name", value));
    QCOMPARE(value, QString("older"));
  }

  void cancelLeavesTheValue_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("button") << false;
    QTest::newRow("escape") << true;
  }
  void cancelLeavesTheValue() {
    QFETCH(bool, escape);
    vxtest::whenModal([escape](QWidget* w) {
      auto* dlg = qobject_cast<TInputDlg*>(w);
      QTest::keyClicks(dlg->Edit, "changed");
      if (escape)
        QTest::keyClick(dlg, Qt::Key_Escape);
      else
        dlg->CancelBtn->click();
    });
    QString value = "kept";
    // The edit holds more than "kept" by the time it is cancelled, so this shows that the caller's
    // string is written only on OK.
    QVERIFY(!InputDlg("c", "p", value));
    QCOMPARE(value, QString("kept"));
  }
};

QTEST_MAIN(InputDialog)
#include "InputDialog.moc"
