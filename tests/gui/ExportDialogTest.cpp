/*
 * Runs the export dialog against a live directory server and reads back what it wrote. The first
 * slot seeds a unit of four entries. The tests then open a dialog on that unit or a related DN,
 * press OK and compare the file, read by the LDIF reader or an XML parser, with the seeded DNs.
 * Questions and messages of the application go to a scripted object, so a test queues its answers
 * beforehand and checks afterwards what was asked. The session, the temporary directory and the
 * entries are shared by the slots, so file names must differ between tests.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>
#include <deque>

#include "directory/LDAPClasses.h"
#include "directory/Ldif.h"
#include "directory/ui/Export.h"
#include "directory/ui/SaveDialogWrapper.h"
#include "platform/Interaction.h"
#include "tests/support/TestServers.h"

using vxtest::TestServers;

namespace {

// Answers questions from a script (No when it runs out) and records what was
// asked and shown.
class Answers : public vx::IInteraction {
 public:
  // Taken from the front, one per question. An empty queue means No, so a question that a test did
  // not expect declines instead of blocking the run.
  std::deque<vx::ModalResult> answers;
  QStringList questions;
  QStringList messages;
  bool inputText(const QString&, const QString&, QString&, bool, bool) override { return false; }
  vx::ModalResult question(vx::MessageKind, const QString&, const QString& text, unsigned,
                           vx::ModalResult) override {
    // Recorded before the queue is looked at, so a question that gets the default No is counted
    // too.
    questions << text;
    if (answers.empty()) return vx::ModalResult::No;
    const vx::ModalResult a = answers.front();
    answers.pop_front();
    return a;
  }
  void message(vx::MessageKind, const QString&, const QString& text) override { messages << text; }
  bool acceptCertificate(const QString&, const QStringList&, const QByteArray&) override {
    return false;
  }
  bool unattended() const override { return false; }
};

// A file that cannot be opened gives the same empty result as an empty file, so compare with
// content that is not empty.
QByteArray bytesOf(const QString& file) {
  QFile f(file);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The DNs and the attribute names of the records of an LDIF file.
QStringList ldifRecords(const QString& file, QStringList* names = nullptr) {
  // The entries are filled from the file alone, so the session they are given is never connected.
  TLDAPSession none;
  TLDIFFile ldif(file, fmRead);
  QStringList dns;
  while (!ldif.Eof()) {
    TLdapEntry e(&none, QString());
    ldif.ReadRecord(&e);
    // A read that leaves the entry without a DN is not counted as a record.
    if (e.dn().isEmpty()) continue;
    dns << e.dn();
    if (names)
      for (const TLdapAttribute* a : *e.Attributes()) *names << a->Name();
  }
  // Sorted so that the order in which the server returned the entries does not matter; the
  // expected list has to be sorted as well.
  dns.sort();
  return dns;
}

}  // namespace

class ExportDialog : public QObject {
  Q_OBJECT

  Answers ui_;
  // Dialogs keep working on this session through a pointer, so it stays connected until the last
  // test is over.
  TLDAPSession session_;
  QTemporaryDir dir_;
  QString unit_;
  QStringList subtree_;

  // Gives a guarded pointer because a dialog that is closed deletes itself; a test that does not
  // close its dialog deletes it. The dialog is shown here since isVisible() of its controls is
  // false under a hidden parent.
  QPointer<TExportDlg> open(const QString& dn, bool canSubDirs, const QString& file) {
    QPointer<TExportDlg> dlg = new TExportDlg(dn, &session_, {}, canSubDirs);
    dlg->show();
    dlg->edFileName->setText(file);
    return dlg;
  }

 private slots:
  void initTestCase() {
    const TestServers& srv = TestServers::instance();
    QVERIFY2(srv.isValid(), "servers.env missing");
    vx::setInteraction(&ui_);
    // Eight hex digits padded with zeros, so 42 would give export-0000002a. The random part keeps
    // runs on the same server apart.
    const QString ou =
        QString("export-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
    unit_ = "ou=" + ou + "," + srv.baseDn();
    subtree_ = QStringList{unit_, "ou=Sub," + unit_, "cn=A,ou=Sub," + unit_, "cn=B," + unit_};
    subtree_.sort();
    // Parents stand before their children, since a server refuses an entry whose parent does not
    // exist. One sn has letters outside ASCII and one is given in base64, so the export has to
    // cope with both.
    const QString ldif = "dn: " + unit_ + "\nobjectClass: organizationalUnit\nou: " + ou +
                         "\n\ndn: ou=Sub," + unit_ +
                         "\nobjectClass: organizationalUnit\nou: Sub\n\n"
                         "dn: cn=A,ou=Sub," + unit_ +
                         "\nobjectClass: person\ncn: A\nsn: Jérôme\n\n"
                         "dn: cn=B," + unit_ + "\nobjectClass: person\ncn: B\nsn:: PGI+\n\n";
    QString out;
    QVERIFY2(vxtest::ldapModify(srv, ldif, &out), qPrintable(out));
    session_.SetServer(srv.ldapHost());
    session_.SetPort(srv.ldapPort());
    session_.SetUser(srv.adminDn());
    session_.SetPassword(srv.adminPassword());
    session_.Connect();
  }

  void cleanupTestCase() {
    session_.Disconnect();
    // The fixture owns the object that was installed, so the pointer is withdrawn before the
    // fixture goes.
    vx::setInteraction(nullptr);
  }

  // Runs before each data row too. An answer left over from an earlier test would otherwise be
  // given to the next one's first question.
  void init() {
    ui_.answers.clear();
    ui_.questions.clear();
    ui_.messages.clear();
  }

  void ldifWithEachLineEndAndEncoding_data() {
    // Filter index 1 means CR LF and 2 means LF; encoding index 1 is UTF-8 without a mark, 2 is
    // UTF-16 LE and 3 is UTF-16 BE.
    QTest::addColumn<int>("filterIndex");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QByteArray>("mark");
    QTest::newRow("CR LF, UTF-8 without mark") << 1 << 1 << QByteArray();
    QTest::newRow("LF, UTF-16 BE") << 2 << 3 << QByteArray("\xfe\xff");
    QTest::newRow("CR LF, UTF-16 LE") << 1 << 2 << QByteArray("\xff\xfe");
  }
  void ldifWithEachLineEndAndEncoding() {
    QFETCH(int, filterIndex);
    QFETCH(int, encoding);
    QFETCH(QByteArray, mark);
    // Both indexes are in the name, so no row finds the file of another and gets the overwrite
    // question.
    const QString file = dir_.filePath(QString("out-%1-%2.ldif").arg(filterIndex).arg(encoding));
    QPointer<TExportDlg> dlg = open(unit_, true, file);
    QVERIFY(dlg->SubDirsCbk->isVisible() && dlg->SubDirsCbk->isChecked());
    QCOMPARE(dlg->cbEncoding->currentText(), QString("UTF-8"));
    dlg->SaveDialog->SetFilterIndex(filterIndex);
    dlg->cbEncoding->setCurrentIndex(encoding);
    dlg->cbGenerateComments->setChecked(true);
    QVERIFY(dlg->OKBtn->isEnabled());
    // The export runs inside the click, so its result can be checked right after it.
    dlg->OKBtn->click();
    QCOMPARE(ui_.messages, QStringList());
    // The text is compared letter by letter, with the dialog's own spelling.
    QCOMPARE(dlg->ResultLabel->text(), QString("Success: 4 Object(s) succesfully exported!"));
    QCOMPARE(dlg->Notebook->currentWidget(), dlg->ProgressPage);
    QVERIFY(dlg->OKBtn->isHidden());
    QCOMPARE(dlg->CancelBtn->text(), QString("&Close"));
    QVERIFY(dlg->CancelBtn->isDefault());

    const QByteArray bytes = bytesOf(file);
    // Every array starts with an empty one, so for the row without a mark the check is turned
    // round: the UTF-8 mark must be absent.
    QVERIFY(mark.isEmpty() ? !bytes.startsWith("\xef\xbb\xbf") : bytes.startsWith(mark));
    // The mark is skipped by its length, 0 or 2 bytes, before decoding.
    const QString text =
        TTextStream::Decode(bytes.constData() + mark.size(), bytes.size() - mark.size(),
                            encoding == 3 ? feUnicode_BE : encoding == 2 ? feUnicode_LE : feUTF8);
    QCOMPARE(text.contains("\r\n"), filterIndex == 1);
    QVERIFY(text.startsWith("# dn: "));
    // The reader is told only the file name, so it has to find out the encoding by itself.
    QCOMPARE(ldifRecords(file), subtree_);

    dlg->CancelBtn->click();
    // The dialog is deleted through the event loop, hence a check that waits.
    QTRY_VERIFY(dlg.isNull());
  }

  void xmlSuffixGivesDsml() {
    // The suffix is in capitals on purpose: the dialog must recognise it in any case and switch to
    // filter 3 without being told.
    const QString file = dir_.filePath("out.XML");
    QPointer<TExportDlg> dlg = open(unit_, true, file);
    dlg->OKBtn->click();
    QCOMPARE(dlg->ResultLabel->text(), QString("Success: 4 Object(s) succesfully exported!"));
    QCOMPARE(dlg->SaveDialog->FilterIndex(), 3);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&f);
    QStringList dns;
    while (!xml.atEnd())
      if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("entry"))
        dns << xml.attributes().value("dn").toString();
    // atEnd() is also true after a parse error, so without this check a broken document would look
    // like a short one.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    dns.sort();
    QCOMPARE(dns, subtree_);
    delete dlg;
  }

  void onlyTheEntryWithoutSubDirs() {
    const QString file = dir_.filePath("one.ldif");
    QPointer<TExportDlg> dlg = open(unit_, false, file);
    QVERIFY(!dlg->SubDirsCbk->isVisible() && !dlg->SubDirsCbk->isChecked());
    dlg->OKBtn->click();
    // The unit has entries below it, so a single record shows that the search did not descend.
    QCOMPARE(ldifRecords(file), QStringList{unit_});
    delete dlg;
  }

  // Several DNs whose subtrees overlap: each entry once, so the file loads back.
  void overlappingSubtreesOnce() {
    const QString file = dir_.filePath("overlap.ldif");
    QPointer<TExportDlg> dlg = new TExportDlg(&session_, true);
    dlg->AddDn(unit_);
    // The same unit as in the seeded data, but in other letter case and with a space after the
    // comma, so comparing DNs as plain text would export it twice.
    dlg->AddDn("OU=Sub, " + unit_);
    dlg->AddDn("cn=B," + unit_);
    dlg->show();
    // The label counts the DNs that were added, 3, while the result below counts the entries
    // written, 4.
    QCOMPARE(dlg->Label4->text(), QString("Export: 3 objects"));
    dlg->edFileName->setText(file);
    dlg->OKBtn->click();
    QCOMPARE(dlg->ResultLabel->text(), QString("Success: 4 Object(s) succesfully exported!"));
    QCOMPARE(ldifRecords(file), subtree_);
    delete dlg;
  }

  void schemaEntryGivesOneRecord() {
    const QString file = dir_.filePath("schema.ldif");
    const QStringList attrs{"ldapSyntaxes", "attributeTypes", "objectclasses", "matchingRules",
                            "matchingRuleUse"};
    // The root DSE, the entry with the empty DN, names the schema entry; the attribute is
    // operational and so has to be asked for by name.
    const QString subschema =
        session_.Lookup("", "(objectClass=*)", "subschemaSubentry", LDAP_SCOPE_BASE);
    QVERIFY(!subschema.isEmpty());
    QPointer<TExportDlg> dlg = new TExportDlg(subschema, &session_, attrs, false);
    dlg->show();
    dlg->edFileName->setText(file);
    dlg->OKBtn->click();
    QCOMPARE(dlg->ResultLabel->text(), QString("Success: 1 Object(s) succesfully exported!"));
    QStringList names;
    QCOMPARE(ldifRecords(file, &names), QStringList{subschema});
    names.sort();
    // As the server spells them.
    QCOMPARE(names, (QStringList{"attributeTypes", "ldapSyntaxes", "matchingRuleUse",
                                 "matchingRules", "objectClasses"}));
    delete dlg;
  }

  void noToOverwriteStaysOnSettings() {
    const QString file = dir_.filePath("keep.ldif");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("old\n");
    f.close();
    QPointer<TExportDlg> dlg = open(unit_, true, file);
    // No answer is queued, so the overwrite question gets No.
    dlg->OKBtn->click();
    QCOMPARE(ui_.questions, QStringList{"File '" + file + "' exists, overwrite?"});
    QCOMPARE(dlg->Notebook->currentWidget(), dlg->SettingsPage);
    QCOMPARE(bytesOf(file), QByteArray("old\n"));
    delete dlg;
  }

  // A failed search: Retry, the message shown, the old file as it was.
  void badBaseOffersRetryAndKeepsTheFile() {
    const QString file = dir_.filePath("old.ldif");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("dn: old\n");
    f.close();
    QPointer<TExportDlg> dlg = open("ou=missing," + unit_, true, file);
    // Yes is for the first click, No for the retry.
    ui_.answers = {vx::ModalResult::Yes, vx::ModalResult::No};
    dlg->OKBtn->click();
    QCOMPARE(ui_.messages.size(), 1);
    QVERIFY2(ui_.messages[0].contains("No such object"), qPrintable(ui_.messages[0]));
    QCOMPARE(dlg->OKBtn->text(), QString("&Retry"));
    QVERIFY(dlg->OKBtn->isEnabled() && dlg->CancelBtn->isEnabled());
    QCOMPARE(dlg->Notebook->currentWidget(), dlg->ProgressPage);
    // Overwriting was agreed to, yet the old bytes must survive because the search failed.
    QCOMPARE(bytesOf(file), QByteArray("dn: old\n"));
    // Retry runs the whole handler again, the question included.
    dlg->OKBtn->click();
    QCOMPARE(ui_.questions.size(), 2);
    QCOMPARE(bytesOf(file), QByteArray("dn: old\n"));
    dlg->CancelBtn->click();
    QTRY_VERIFY(dlg.isNull());
  }

  // Window events reach the dialog while it works: its close and Cancel are refused.
  void closeRefusedWhileRunning() {
    const QString file = dir_.filePath("running.ldif");
    QPointer<TExportDlg> dlg = open(unit_, true, file);
    bool tried = false;
    // The timer fires when the export handles events inside the click below, so the lambda runs in
    // the middle of the work.
    QTimer::singleShot(0, dlg, [&] {
      tried = dlg->Running();
      dlg->reject();
      dlg->close();
    });
    dlg->OKBtn->click();
    // Without this the test would also pass if the lambda had run before or after the export.
    QVERIFY(tried);
    QVERIFY(!dlg.isNull() && dlg->isVisible());
    QCOMPARE(dlg->ResultLabel->text(), QString("Success: 4 Object(s) succesfully exported!"));
    // The work is over, so the same close is now accepted.
    dlg->close();
    QTRY_VERIFY(dlg.isNull());
  }

  void shortenDn_data() {
    QTest::addColumn<QString>("dn");
    QTest::addColumn<QString>("shown");
    const QString forty = "cn=abcdefghij,ou=klmnopqrstuvw,dc=xyz,o=";  // 40 characters
    // In the string of 40 the last comma is character 38. One character more and the text is cut
    // there, leaving 38 characters and two dots.
    QTest::newRow("40 characters whole") << forty << forty;
    QTest::newRow("41 characters cut after the last comma")
        << forty + "x" << "cn=abcdefghij,ou=klmnopqrstuvw,dc=xyz,..";
    QTest::newRow("comma at 40 kept") << "cn=abcdefghij,ou=klmnopqrstuvw,dc=xyzab,x"
                                      << "cn=abcdefghij,ou=klmnopqrstuvw,dc=xyzab,..";
    // Without a comma to cut at, 45 letters become the first 40 and two dots.
    QTest::newRow("no comma in the first 40") << QString(45, 'a') << QString(40, 'a') + "..";
  }
  void shortenDn() {
    QFETCH(QString, dn);
    QFETCH(QString, shown);
    QCOMPARE(TExportDlg::ShortenDn(dn), shown);
    QPointer<TExportDlg> dlg = new TExportDlg(dn, &session_, {}, true);
    dlg->show();
    QCOMPARE(dlg->ExportingLabel->text(), shown);
    QCOMPARE(dlg->Label4->text(), "Export: " + shown);
    QCOMPARE(dlg->Label4->toolTip(), shown);
    // No file name has been entered yet.
    QVERIFY(!dlg->OKBtn->isEnabled());
    delete dlg;
  }
};

// The class with Q_OBJECT is defined in a .cpp, so its moc output has to be included after it.
QTEST_MAIN(ExportDialog)
#include "ExportDialogTest.moc"
