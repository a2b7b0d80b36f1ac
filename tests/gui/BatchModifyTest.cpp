// Batch modify as a user drives it: the main window connects the start-up
// account on the fixture's slapd, "Поиск" opens the search window on a unit,
// the Modify button shows the batch box; panels are filled, Enter asks before
// anything is written, the run's protocol agrees with what the server reads
// back, batches are saved and loaded, and a run can be stopped by its close
// button or by a disconnect in the main window (under AddressSanitizer).
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>
#include <functional>
#include <memory>

#include "browser/BatchModify.h"
#include "browser/ui/ModifyBox.h"
#include "browser/ui/ParseErrDlg.h"
#include "browser/ui/SearchFrm.h"
#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "directory/TextFile.h"
#include "directory/ui/Misc.h"
#include "platform/Interaction.h"
#include "sync/ui/LdapTreeView.h"
#include "sync/ui/Main.h"
#include "tests/gui/MainWindowEnv.h"
#include "tests/gui/ModalDriver.h"
#include "tests/gui/SearchWindow.h"
#include "tests/support/AdLdif.h"
#include "tests/support/TestServers.h"
#include "tests/support/VexmoraTestDb.h"

using vxtest::TestServers;

namespace {

constexpr int kBulk = 200;
// More than the server's size limit (500) lets the window's account read.
constexpr int kBig = 600;

// Calls the action once the active modal widget has that object name.
void whenModalNamed(const QString& name, std::function<void(QWidget*)> action) {
  auto* timer = new QTimer(qApp);
  auto* clock = new QElapsedTimer;
  clock->start();
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [=] {
    QWidget* w = QApplication::activeModalWidget();
    const bool found = w && w->isVisible() && w->objectName() == name;
    if (found || clock->elapsed() > 10000) {
      timer->stop();
      timer->deleteLater();
      delete clock;
      if (found) action(w);
    }
  });
  timer->start();
}

// Types the file name into the open or save dialog and accepts it; for a
// save dialog with an encoding, chooses that encoding first.
void chooseFile(const QString& dialogName, const QString& path, const QString& encoding = {}) {
  vxtest::whenModalOf<QFileDialog>([=](QFileDialog* dlg) {
    if (!dialogName.isEmpty()) QCOMPARE(dlg->objectName(), dialogName);
    if (!encoding.isEmpty()) dlg->findChild<QComboBox*>("EncodingCombo")->setCurrentText(encoding);
    dlg->findChild<QLineEdit*>("fileNameEdit")->setText(path);
    QMetaObject::invokeMethod(dlg, "accept");
  });
}

}  // namespace

class BatchModifyTest : public QObject {
  Q_OBJECT

  QTemporaryDir home_;
  QTemporaryDir files_;
  vxtest::VexmoraTestDb db_;
  std::unique_ptr<vx::UnattendedInteraction> interaction_;
  QStringList messages_;
  TMainFrm* main_ = nullptr;
  QString base_;
  QPointer<TSearchFrm> frm_;
  TLDAPSession session_;

  TLdapTreeView* tree() const { return main_->DirectoryTree(); }
  TModifyBox* box() const { return frm_->ModifyBox; }
  TModifyPanel* panel(int i) const { return box()->Panels().at(size_t(i)); }

  // Fills a panel as a user does: the operation, the attribute, the values.
  void fill(int index, const TModifyOp& op) {
    TModifyPanel* p = panel(index);
    p->cbOperation->setCurrentIndex(op.LdapOperation);
    p->cbAttribute->setEditText(op.AttributeName);
    QTest::keyClicks(p->edValue1, op.Value1);
    if (p->edValue2) QTest::keyClicks(p->edValue2, op.Value2);
  }

  // The values of one attribute of an entry on the server, sorted.
  QStringList values(const QString& dn, const QString& attribute) {
    TLdapEntryList list;
    session_.Search("(objectClass=*)", dn, 0, {attribute}, false, &list);
    QStringList v;
    if (list.Count() != 1) return {"<missing>"};
    if (TLdapAttribute* a = list.Items(0)->Attributes()->AttributeOf(attribute))
      for (int i = 0; i < a->ValueCount(); ++i) v << a->Values(i)->AsString();
    v.sort();
    return v;
  }

  int countOf(const QString& filter, const QString& base) {
    TLdapEntryList list;
    session_.Search(filter, base, 1, {"cn"}, false, &list);
    return list.Count();
  }

  // Enter in a panel's field; the question is answered Yes or No.
  QString startWithAnswer(vx::ModalResult answer) {
    QString question;
    whenModalNamed("ApplyBatchDlg", [&question, answer](QWidget* w) {
      auto* dlg = static_cast<TMessageDlg*>(w);
      question = dlg->text();
      if (answer == vx::ModalResult::No) {
        // No is the default button: Enter answers it.
        QCOMPARE(dlg->defaultButton(), dlg->dlgButton(mbNo));
        QTest::keyClick(dlg, Qt::Key_Return);
      } else {
        dlg->dlgButton(mbYes)->click();
      }
    });
    QTest::keyClick(panel(0)->edValue1, Qt::Key_Return);
    return question;
  }

  // Runs the action once, as soon as the run has begun (after its first
  // entry, when it first lets events through).
  void duringTheRun(std::function<void()> action) {
    auto* guard = new QObject(this);
    connect(box(), &TModifyBox::stateChanged, guard, [this, guard, action] {
      if (box()->State() != mbxRunning) return;
      guard->deleteLater();
      QTimer::singleShot(0, this, action);
    });
  }

  QString writeBatch(const QString& name, const TModifyOps& ops) {
    const QString file = files_.filePath(name);
    SaveBatchFile(file, feUTF8, ops);
    return file;
  }

  // A new search window on the unit, in modify mode, searching the persons.
  void openBatch(const QString& unit) {
    frm_ = vxtest::openSearchOn(main_, unit);
    QVERIFY(frm_);
    QTest::mouseClick(frm_->btnModify, Qt::LeftButton);
    QVERIFY(box());
    frm_->PageControl->setCurrentWidget(frm_->CustomSheet);
    frm_->Memo1->setPlainText("(objectClass=inetOrgPerson)");
  }

  // Captures the protocol when the run ends (the window may go right after).
  void keepProtocol(QStringList& protocol) {
    connect(box(), &TModifyBox::stateChanged, this, [this, &protocol] {
      if (box()->State() == mbxDone) protocol = box()->ProtocolLines();
    });
  }

  void load(const QString& file) {
    chooseFile("LoadBatchDlg", file);
    frm_->ActLoad->trigger();
  }

 private slots:
  void initTestCase() {
    const TestServers& srv = TestServers::instance();
    QVERIFY2(srv.isValid(), "servers.env missing");
    interaction_ = std::make_unique<vx::UnattendedInteraction>(
        [this](const QString& s) { messages_ << s; });
    vx::setInteraction(interaction_.get());
    // The main window is closed and shown again below.
    QApplication::setQuitOnLastWindowClosed(false);

    const QString unit =
        QString("batch-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
    base_ = "ou=" + unit + "," + srv.baseDn();
    QString ldif = "dn: " + base_ + "\nobjectClass: organizationalUnit\nou: " + unit + "\n\n";
    // Units as the main tree lists them.
    for (const char* ou : {"People", "Bulk", "Big"})
      ldif += vxtest::adUnitLdif(QString("ou=%1,%2").arg(ou, base_), ou);
    for (int i = 1; i <= 5; ++i) {
      ldif += QString("dn: cn=p%1,ou=People,%2\nobjectClass: inetOrgPerson\ncn: p%1\nsn: S%1\n"
                      "description: old-%1\ndescription: keep\n")
                  .arg(i)
                  .arg(base_);
      // A second displayName is refused: p3 fails.
      if (i == 3) ldif += "displayName: Third\n";
      ldif += "\n";
    }
    for (int i = 0; i < kBulk; ++i)
      ldif += QString("dn: cn=b%1,ou=Bulk,%2\nobjectClass: inetOrgPerson\ncn: b%1\nsn: B%1\n\n")
                  .arg(i, 3, 10, QChar('0'))
                  .arg(base_);
    for (int i = 0; i < kBig; ++i)
      ldif += QString("dn: cn=g%1,ou=Big,%2\nobjectClass: inetOrgPerson\ncn: g%1\nsn: G%1\n\n")
                  .arg(i, 3, 10, QChar('0'))
                  .arg(base_);
    QString out;
    QVERIFY2(vxtest::ldapModify(srv, ldif, &out), qPrintable(out));

    session_.SetServer(srv.ldapHost());
    session_.SetPort(srv.ldapPort());
    session_.SetUser(srv.adminDn());
    session_.SetPassword(srv.adminPassword());
    session_.Connect();

    QString error;
    // An ordinary account, under the server's size limit.
    QVERIFY2(vxtest::prepareMainWindow(home_, db_, "vxbatch", &error, base_, srv, true),
             qPrintable(error));
    main_ = new TMainFrm({"VxLdapIntegration"});
    main_->show();
    QCOMPARE(tree()->ConnectionCount(), 1);
  }

  void cleanupTestCase() {
    delete main_;
    FreeGlobalConfig();
    vx::setInteraction(nullptr);
  }

  void init() {
    // Each step goes on from the one before.
    if (QTest::currentTestFunction() != QByteArray("modifyButtonShowsTheBoxOfPanels"))
      QVERIFY(frm_ && frm_->ModifyBox);
  }

  void modifyButtonShowsTheBoxOfPanels() {
    openBatch("ou=People");
    QVERIFY(frm_->ModifyMode());
    QVERIFY(box() && box()->isVisible());
    QVERIFY(!frm_->ResultPanel->isVisible());
    QCOMPARE(box()->State(), mbxNew);
    QCOMPARE(box()->Panels().size(), size_t(1));
    QVERIFY(!panel(0)->cbAttribute);
    QVERIFY(!frm_->ActStart->isEnabled());
    QVERIFY(frm_->ActLoad->isEnabled());
    QVERIFY(!frm_->ActSave->isEnabled());

    // A first choice appends the next empty panel; a Delete starts empty.
    panel(0)->cbOperation->setCurrentIndex(moDelete);
    QCOMPARE(box()->Panels().size(), size_t(2));
    QCOMPARE(box()->State(), mbxReady);
    QVERIFY(panel(0)->edValue1->text().isEmpty());
    QVERIFY(!panel(0)->edValue2);
    QVERIFY(frm_->ActStart->isEnabled());
    QVERIFY(frm_->ActSave->isEnabled());
    // The schema's attribute types, sorted.
    QComboBox* attributes = panel(0)->cbAttribute;
    QVERIFY(attributes->count() > 100);
    QVERIFY(attributes->findText("description") >= 0);
    QVERIFY(attributes->itemText(0).compare(attributes->itemText(1), Qt::CaseInsensitive) < 0);
    // Another choice on the same panel only changes its fields.
    panel(0)->cbOperation->setCurrentIndex(moReplace);
    QCOMPARE(box()->Panels().size(), size_t(2));
    QVERIFY(panel(0)->edValue2);
    QCOMPARE(panel(0)->lbValue1->text(), QString("Old value"));

    fill(0, {moReplace, "description", "old*", "new %sn%"});
    fill(1, {moAdd, "displayName", "%sn%", ""});
    fill(2, {moDelete, "title", "", ""});
    QCOMPARE(box()->Panels().size(), size_t(4));
    QCOMPARE(box()->Operations(), (TModifyOps{{moReplace, "description", "old*", "new %sn%"},
                                              {moAdd, "displayName", "%sn%", ""},
                                              {moDelete, "title", "", ""}}));
  }

  void enterAsksAndNoChangesNothing() {
    const QString question = startWithAnswer(vx::ModalResult::No);
    QCOMPARE(question, QString("Apply 3 operation(s) to every entry found?"));
    QCOMPARE(box()->State(), mbxReady);
    QVERIFY(!box()->fSbPanel->isVisible());
    QVERIFY(!box()->SearchList());
    QCOMPARE(values("cn=p1,ou=People," + base_, "description"), QStringList({"keep", "old-1"}));
  }

  void yesRunsAndTheProtocolAgreesWithTheServer() {
    QString asked;
    whenModalNamed("ApplyBatchDlg", [&asked](QWidget* w) {
      static_cast<TMessageDlg*>(w)->dlgButton(mbYes)->click();
      // p3 refuses its second displayName.
      whenModalNamed("SkipRecordDlg", [&asked](QWidget* e) {
        auto* dlg = static_cast<TMessageDlg*>(e);
        asked = dlg->text();
        QCOMPARE(dlg->dlgButton(mbYesToAll)->text(), QString("Skip &all"));
        dlg->dlgButton(mbYesToAll)->click();
      });
    });
    QTest::keyClick(panel(1)->edValue1, Qt::Key_Enter);
    QCOMPARE(box()->State(), mbxDone);
    QVERIFY(box()->fSbPanel->isVisible());
    QCOMPARE(box()->fCloseButton->text(), QString("&OK"));
    QCOMPARE(box()->fProgressBar->value(), 5);
    QVERIFY(asked.endsWith("\nSkip this record?"));

    const QStringList lines = box()->ProtocolLines();
    QCOMPARE(lines.size(), 5);
    const QTextDocument* memo = box()->fMemo->document();
    QCOMPARE(memo->blockCount(), 5);
    for (int i = 1; i <= 5; ++i) {
      const QString dn = QString("cn=p%1,ou=People,%2").arg(i).arg(base_);
      const QString line = lines[i - 1];
      QVERIFY2(line.startsWith(dn + ": "), qPrintable(line));
      const QTextBlock block = memo->findBlockByNumber(i - 1);
      QCOMPARE(block.text(), line);
      const bool red = block.begin().fragment().charFormat().foreground().color() == Qt::red;
      if (i == 3) {
        // Red, with the message the question showed; nothing of it written.
        QVERIFY(red);
        QVERIFY(asked.startsWith(line.mid(dn.size() + 2)));
        QCOMPARE(values(dn, "description"), QStringList({"keep", "old-3"}));
        QCOMPARE(values(dn, "displayName"), QStringList{"Third"});
      } else {
        QVERIFY(!red);
        QCOMPARE(line, dn + ": Ok.");
        QCOMPARE(values(dn, "description"), QStringList({"keep", QString("new S%1").arg(i)}));
        QCOMPARE(values(dn, "displayName"), QStringList{QString("S%1").arg(i)});
      }
    }
    // Only the panels go after a run; the window stays.
    QVERIFY(!frm_->ActStart->isEnabled());
    QVERIFY(!frm_->ActLoad->isEnabled());
    QVERIFY(frm_->ActSave->isEnabled());
  }

  void protocolSavedInTheChosenEncoding() {
    chooseFile(QString(), files_.filePath("protocol"), "Unicode");
    frm_->ActSave->trigger();
    QFile f(files_.filePath("protocol.txt"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    TTextStream text;
    text.LoadFromBytes(f.readAll());
    QVERIFY(text.Bytes().startsWith(TTextStream::Bom(feUnicode_LE)));
    text.ReadHeader();
    QCOMPARE(text.GetText(), box()->ProtocolLines().join('\n') + '\n');
  }

  void closeButtonGivesThePanelsBack() {
    QTest::mouseClick(box()->fCloseButton, Qt::LeftButton);
    QCOMPARE(box()->State(), mbxReady);
    QVERIFY(!box()->fSbPanel->isVisible());
    QVERIFY(panel(0)->isVisible());
    QVERIFY(box()->ProtocolLines().isEmpty());
    QVERIFY(!box()->SearchList());
    QCOMPARE(box()->Operations().size(), size_t(3));
    QVERIFY(frm_->ActStart->isEnabled());
  }

  void batchSavedAndLoadedBack() {
    const TModifyOps ops = box()->Operations();
    // The suffix comes with the type: the file shows in Load's filter.
    chooseFile(QString(), files_.filePath("batch"));
    frm_->ActSave->trigger();
    QFile f(files_.filePath("batch.dwb"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll().count("<ldapop "), 3);

    panel(0)->cbOperation->setCurrentIndex(moAdd);
    load(files_.filePath("batch.dwb"));
    QCOMPARE(box()->Operations(), ops);
    QCOMPARE(box()->Panels().size(), size_t(4));
    QCOMPARE(box()->Panels().back()->Operation(), -1);
    QCOMPARE(panel(0)->Operation(), int(moReplace));

    // An XML fault shows in the parse-error box; the panels stay.
    QFile broken(files_.filePath("broken.dwb"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("<changemod>\n<ldapop modop=\"add\">\n</changemod>\n");
    broken.close();
    QString heading;
    vxtest::whenModalOf<TParseErrDlg>([&heading](TParseErrDlg* dlg) {
      heading = dlg->Label1->text();
      dlg->btnClose->click();
    });
    load(broken.fileName());
    QVERIFY2(heading.startsWith("(Error) broken.dwb (Line "), qPrintable(heading));
    QCOMPARE(box()->Operations(), ops);

    // Another file's root is refused, naming the file.
    const QString other = files_.filePath("other.dwb");
    QFile o(other);
    QVERIFY(o.open(QIODevice::WriteOnly));
    o.write("<LDAPAccounts/>");
    o.close();
    messages_.clear();
    load(other);
    QVERIFY(messages_.join('\n').contains(other + " is not Dirwright batch file!"));
    QCOMPARE(box()->Operations(), ops);
  }

  // The batch names the attribute by another of its schema names than the
  // one the server returns (sn).
  void anotherNameOfTheAttribute() {
    load(writeBatch("alias.dwb", {{moReplace, "surname", "S1", "Surname1"}}));
    whenModalNamed("ApplyBatchDlg",
                   [](QWidget* w) { static_cast<TMessageDlg*>(w)->dlgButton(mbYes)->click(); });
    QTest::keyClick(panel(0)->edValue1, Qt::Key_Enter);
    QCOMPARE(box()->State(), mbxDone);
    const QString p1 = "cn=p1,ou=People," + base_;
    QVERIFY2(box()->ProtocolLines().contains(p1 + ": Ok."),
             qPrintable(box()->ProtocolLines().join('\n')));
    QCOMPARE(values(p1, "sn"), QStringList{"Surname1"});
    QTest::mouseClick(box()->fCloseButton, Qt::LeftButton);
    QCOMPARE(box()->State(), mbxReady);
  }

  // The search of a run on more people than the server's size limit lets
  // the account read is cut: the question says so and how many entries the
  // search holds, and the protocol's last line says that only those were
  // changed.
  void cutSearchSaysSoInTheQuestionAndTheProtocol() {
    frm_->cbBasePath->setEditText("ou=Big," + base_);
    load(writeBatch("big.dwb", {{moAdd, "title", "big", ""}}));
    QString asked;
    whenModalNamed("ApplyBatchDlg", [&asked](QWidget* w) {
      auto* dlg = static_cast<TMessageDlg*>(w);
      asked = dlg->informativeText();
      dlg->dlgButton(mbYes)->click();
    });
    QTest::keyClick(panel(0)->edValue1, Qt::Key_Enter);
    QCOMPARE(box()->State(), mbxDone);
    QCOMPARE(asked, QString("The server cut the search short (Size limit exceeded): it holds only "
                            "500 entries."));
    const QStringList lines = box()->ProtocolLines();
    QCOMPARE(lines.size(), 501);
    QVERIFY2(lines[499].endsWith(": Ok."), qPrintable(lines[499]));
    QCOMPARE(lines.last(), QString("The search was cut short (Size limit exceeded): only the 500 "
                                   "entries it holds were changed, none beyond them."));
    QCOMPARE(countOf("(title=big)", "ou=Big," + base_), 500);
    QTest::mouseClick(box()->fCloseButton, Qt::LeftButton);
    QCOMPARE(box()->State(), mbxReady);
  }

  void windowRefusesToCloseDuringARunAndItsButtonStopsIt() {
    frm_->cbBasePath->setEditText("ou=Bulk," + base_);
    load(writeBatch("bulk.dwb", {{moAdd, "title", "%sn%", ""}}));
    bool visible = false, startEnabled = true, searchEnabled = true;
    duringTheRun([&] {
      frm_->close();
      visible = frm_ && frm_->isVisible();
      startEnabled = frm_->ActStart->isEnabled();
      searchEnabled = frm_->btnSearch->isEnabled();
      QTest::mouseClick(box()->fCloseButton, Qt::LeftButton);
    });
    startWithAnswer(vx::ModalResult::Yes);
    QVERIFY(visible);
    QVERIFY(!startEnabled);
    QVERIFY(!searchEnabled);
    QVERIFY(frm_ && frm_->isVisible());
    QCOMPARE(box()->State(), mbxDone);
    // Stopped after the entry during which the button was clicked.
    const int done = int(box()->ProtocolLines().size());
    QVERIFY2(done >= 1 && done < kBulk, qPrintable(QString::number(done)));
    QCOMPARE(countOf("(title=*)", "ou=Bulk," + base_), done);
    QVERIFY(frm_->btnSearch->isEnabled());
    QTest::mouseClick(box()->fCloseButton, Qt::LeftButton);
    QCOMPARE(box()->State(), mbxReady);
  }

  void mainWindowClosingEndsTheRunAndClosesTheWindow() {
    load(writeBatch("bulk3.dwb", {{moAdd, "description", "run3", ""}}));
    QStringList protocol;
    keepProtocol(protocol);
    duringTheRun([&] { main_->close(); });
    startWithAnswer(vx::ModalResult::Yes);
    QTRY_VERIFY(!frm_);
    QVERIFY(!main_->isVisible());
    QVERIFY(!protocol.isEmpty());
    QVERIFY(protocol.size() < kBulk);
    QCOMPARE(countOf("(description=run3)", "ou=Bulk," + base_), int(protocol.size()));
    main_->show();
    openBatch("ou=Bulk");
  }

  // Last: the connection goes.
  void disconnectDuringARunEndsItAndClosesTheWindow() {
    load(writeBatch("bulk2.dwb", {{moAdd, "description", "run2", ""}}));
    TConnection* connection = frm_->Connection();
    QVERIFY(tree()->ShowConnection(connection));
    QStringList protocol;
    keepProtocol(protocol);
    duringTheRun([&] { QTest::mouseClick(main_->DisconnectBtn, Qt::LeftButton); });
    startWithAnswer(vx::ModalResult::Yes);
    QTRY_VERIFY(!frm_);
    QCOMPARE(tree()->ConnectionCount(), 0);
    QVERIFY(!protocol.isEmpty());
    QVERIFY(protocol.size() < kBulk);
    QCOMPARE(countOf("(description=run2)", "ou=Bulk," + base_), int(protocol.size()));
  }
};

QTEST_MAIN(BatchModifyTest)
#include "BatchModifyTest.moc"
