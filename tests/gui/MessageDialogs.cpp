/*
 * Tests the dialogs made by CustomMessageDlg, CheckBoxMessageDlg and CreateCustomDialog: button
 * captions, returned results, click handlers, Escape and the check box. The first two calls block
 * until the dialog closes, so a test first queues an action with vxtest::whenModal and then makes
 * the call. The action runs inside the dialog's event loop, clicks something and thereby lets the
 * call return. What it saw is carried out in captured locals and compared afterwards. Captions and
 * handlers are lists matched to the buttons by position.
 */
#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include "directory/ui/Misc.h"
#include "tests/gui/ModalDriver.h"

// QTest keeps table columns in QVariant, so both types must be known to the meta-type system
// before addColumn and QFETCH can use them. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(TMsgDlgBtn)
Q_DECLARE_METATYPE(vx::ModalResult)

namespace {

// Asks Qt for the caption instead of spelling it out, so the comparisons hold whatever translation
// or mnemonic the platform adds.
QString standardText(QMessageBox::StandardButton b) {
  QMessageBox box;
  return box.addButton(b)->text();
}

// The match is exact, mnemonic ampersands included, and null means that no button carries the
// text.
QAbstractButton* buttonWithText(QWidget* dlg, const QString& text) {
  for (auto* b : dlg->findChildren<QAbstractButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

}  // namespace

class MessageDialogs : public QObject {
  Q_OBJECT

 private slots:
  void customCaptionsKeepStandardResults() {
    QStringList shown;
    vxtest::whenModal([&](QWidget* w) {
      auto* dlg = qobject_cast<TMessageDlg*>(w);
      QVERIFY(dlg);
      for (auto* b : dlg->dlgButtons()) shown << b->text();
      QAbstractButton* rename = buttonWithText(dlg, "Rename");
      QVERIFY(rename);
      rename->click();
    });
    // Two captions for three buttons: Yes becomes "Overwrite", No becomes "Rename" and Cancel
    // keeps its standard text. A click on "Rename" therefore still returns No.
    const vx::ModalResult r = CustomMessageDlg("File exists", mtConfirmation,
                                               mbYes | mbNo | mbCancel, {"Overwrite", "Rename"});
    QCOMPARE(shown, (QStringList{"Overwrite", "Rename", standardText(QMessageBox::Cancel)}));
    QCOMPARE(r, vx::ModalResult::No);
  }

  void emptyCaptionKeepsStandardText() {
    TMessageDlg dlg("text", mtWarning, mbYes | mbNo, {"", "Skip"});
    QCOMPARE(dlg.dlgButton(mbYes)->text(), standardText(QMessageBox::Yes));
    QCOMPARE(dlg.dlgButton(mbNo)->text(), QString("Skip"));
    // Asking for a button that is not in the set gives null.
    QCOMPARE(dlg.dlgButton(mbOK), nullptr);
  }

  void eachButtonGivesItsResult_data() {
    QTest::addColumn<TMsgDlgBtn>("button");
    QTest::addColumn<vx::ModalResult>("result");
    // Help has no row because it does not close the dialog, so the call would not return a result
    // for it.
    QTest::newRow("Yes") << mbYes << vx::ModalResult::Yes;
    QTest::newRow("No") << mbNo << vx::ModalResult::No;
    QTest::newRow("OK") << mbOK << vx::ModalResult::Ok;
    QTest::newRow("Cancel") << mbCancel << vx::ModalResult::Cancel;
    QTest::newRow("Abort") << mbAbort << vx::ModalResult::Abort;
    QTest::newRow("Retry") << mbRetry << vx::ModalResult::Retry;
    QTest::newRow("Ignore") << mbIgnore << vx::ModalResult::Ignore;
    QTest::newRow("All") << mbAll << vx::ModalResult::All;
    QTest::newRow("NoToAll") << mbNoToAll << vx::ModalResult::NoToAll;
    QTest::newRow("YesToAll") << mbYesToAll << vx::ModalResult::YesToAll;
    QTest::newRow("Close") << mbClose << vx::ModalResult::Close;
  }
  void eachButtonGivesItsResult() {
    QFETCH(TMsgDlgBtn, button);
    QFETCH(vx::ModalResult, result);
    // Every button of the set, so that the chosen one must be told apart.
    const TMsgDlgButtons all = mbYes | mbNo | mbOK | mbCancel | mbAbort | mbRetry | mbIgnore |
                               mbAll | mbNoToAll | mbYesToAll | mbClose;
    vxtest::whenModal([&](QWidget* w) {
      auto* dlg = qobject_cast<TMessageDlg*>(w);
      QVERIFY(dlg);
      // The count must follow the mask above: eleven kinds are combined there, and a kind added to
      // it changes this number.
      QCOMPARE(dlg->dlgButtons().size(), 11);
      dlg->dlgButton(button)->click();
    });
    QCOMPARE(CustomMessageDlg("Choose", mtCustom, all), result);
  }

  void escapeAndCloseChooseTheSafeAnswer_data() {
    QTest::addColumn<unsigned>("buttons");
    QTest::addColumn<vx::ModalResult>("result");
    QTest::newRow("yes-no-cancel") << unsigned(mbYes | mbNo | mbCancel) << vx::ModalResult::Cancel;
    QTest::newRow("yes-no") << unsigned(mbYes | mbNo) << vx::ModalResult::No;
    // With OK as the only button, dismissing the dialog counts as OK.
    QTest::newRow("ok") << unsigned(mbOK) << vx::ModalResult::Ok;
  }
  void escapeAndCloseChooseTheSafeAnswer() {
    QFETCH(unsigned, buttons);
    QFETCH(vx::ModalResult, result);
    vxtest::whenModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    QCOMPARE(CustomMessageDlg("Esc", mtWarning, buttons), result);
    // A queued action serves one dialog and then its timer is gone, so the second call needs an
    // action of its own. It covers closing the window, where the first covered the Escape key.
    vxtest::whenModal([](QWidget* w) { w->close(); });
    QCOMPARE(CustomMessageDlg("Close box", mtWarning, buttons), result);
  }

  void handlerRunsAndResultStays() {
    QAbstractButton* sender = nullptr;
    // Both pointers outlive the dialog they point into, so after the call they may be compared but
    // not dereferenced.
    QAbstractButton* expected = nullptr;
    bool stillVisible = false;
    vxtest::whenModal([&](QWidget* w) {
      auto* dlg = qobject_cast<TMessageDlg*>(w);
      expected = dlg->dlgButton(mbNo);
      expected->click();
    });
    // The empty first handler holds the place of Yes, which puts the lambda on No.
    const vx::ModalResult r = CustomMessageDlg("q", mtConfirmation, mbYes | mbNo, {},
                                               {TButtonHandler(), [&](QAbstractButton* b) {
                                                  sender = b;
                                                  stillVisible = b->window()->isVisible();
                                                }});
    QCOMPARE(r, vx::ModalResult::No);
    QCOMPARE(sender, expected);
    QVERIFY(stillVisible);  // the handler runs before the dialog closes
  }

  void helpKeepsTheDialogOpen() {
    int helpClicks = 0;
    bool openAfterHelp = false;
    vxtest::whenModal([&](QWidget* w) {
      auto* dlg = qobject_cast<TMessageDlg*>(w);
      dlg->dlgButton(mbHelp)->click();
      // Lets any close that the click may have queued take effect, so that the check on the next
      // line would notice it.
      QCoreApplication::processEvents();
      openAfterHelp = dlg->isVisible() && QApplication::activeModalWidget() == dlg;
      // Help left the dialog running, so a closing button must be clicked or CustomMessageDlg
      // would never return.
      dlg->dlgButton(mbOK)->click();
    });
    // Handlers by position: OK comes before Help in the fixed order.
    const vx::ModalResult r =
        CustomMessageDlg("h", mtInformation, mbOK | mbHelp, {},
                         {TButtonHandler(), [&](QAbstractButton*) { ++helpClicks; }});
    QCOMPARE(helpClicks, 1);
    QVERIFY(openAfterHelp);
    QCOMPARE(r, vx::ModalResult::Ok);
  }

  void checkBoxStateComesBackAlsoOnCancel() {
    QString caption;
    vxtest::whenModal([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w)->checkBox();
      QVERIFY(box);
      caption = box->text();
      QVERIFY(!box->isChecked());
      box->click();
      qobject_cast<TMessageDlg*>(w)->dlgButton(mbCancel)->click();
    });
    // The flag works both ways: its value sets the box at the start, and the final state is
    // written back. It goes in as false, the click turns the box on, and true comes back although
    // the answer is Cancel.
    bool checked = false;
    const vx::ModalResult r =
        CheckBoxMessageDlg("Delete?", mtConfirmation, mbOK | mbCancel, "Do not ask again", checked);
    QCOMPARE(r, vx::ModalResult::Cancel);
    QCOMPARE(caption, QString("Do not ask again"));
    QVERIFY(checked);
  }

  void checkBoxWithCustomCaptions() {
    vxtest::whenModal([](QWidget* w) {
      auto* dlg = qobject_cast<TMessageDlg*>(w);
      QCOMPARE(dlg->dlgButton(mbYes)->text(), QString("Replace"));
      QVERIFY(dlg->checkBox()->isChecked());
      dlg->dlgButton(mbYes)->click();
    });
    // Goes in as true and nobody touches the box, so it must come back as true.
    bool checked = true;
    QCOMPARE(CheckBoxMessageDlg("x", mtWarning, mbYes | mbNo, {"Replace"}, {}, "For all", checked),
             vx::ModalResult::Yes);
    QVERIFY(checked);
  }

  void messageShownAsPlainTextWithTypeTitle() {
    // The angle brackets matter: read as rich text, "<a>" could be taken for a tag and vanish from
    // the message.
    auto dlg = CreateCustomDialog("cn=<a>,dc=x", mtError, mbOK);
    QCOMPARE(dlg->text(), QString("cn=<a>,dc=x"));
    QCOMPARE(dlg->textFormat(), Qt::PlainText);
    QCOMPARE(dlg->windowTitle(), QString("Error"));
    QCOMPARE(dlg->icon(), QMessageBox::Critical);
    // The non-blocking way: open() and the closed signal.
    vx::ModalResult got = vx::ModalResult::None;
    // open() returns at once, so the result arrives through the signal and the connection must be
    // made before the click.
    connect(dlg.get(), &TMessageDlg::closed, this, [&](vx::ModalResult r) { got = r; });
    dlg->open();
    dlg->dlgButton(mbOK)->click();
    // No events are processed between the click and this check, so closed must be emitted during
    // the click itself.
    QCOMPARE(got, vx::ModalResult::Ok);
    QCOMPARE(dlg->modalResult(), vx::ModalResult::Ok);
  }
};

QTEST_MAIN(MessageDialogs)
#include "MessageDialogs.moc"
