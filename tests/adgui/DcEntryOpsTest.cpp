// Copy, move and delete of subtrees on the Samba domain controller, as the
// tree and the search window run them, with the account's shipped defaults
// over LDAPS: what the DC then holds is read back by ldapsearch.
#include <QtTest>
#include <memory>

#include "browser/EntryCopy.h"
#include "directory/LDAPClasses.h"
#include "tests/adgui/DcWindowEnv.h"
#include "tests/directory/ScriptedInteraction.h"
#include "tests/support/TestServers.h"

using vxtest::dcValues;
using vxtest::TestServers;

class DcEntryOpsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<ScriptedInteraction> answers_;
  TLDAPSession session_;
  QString src_, dst_;

  static bool held(const QString& dn) { return dcValues(dn, "objectClass") != QStringList{"<no entry>"}; }

  TEntryOpHooks hooks() {
    TEntryOpHooks h;
    h.AskError = [this](const QString& m) {
      answers_->messages << m;
      return TBatchAnswer::Cancel;
    };
    return h;
  }

 private slots:
  void initTestCase() {
    VX_QNEED_ADDC();
    const TestServers& dc = TestServers::addc();
    answers_ = std::make_unique<ScriptedInteraction>();
    const QString unit = QString("ops-%1").arg(QRandomGenerator::global()->generate(), 8, 16,
                                               QChar('0'));
    const QString top = "OU=" + unit + "," + dc.baseDn();
    src_ = "OU=Источник," + top;
    dst_ = "OU=Target," + top;
    QString out;
    QVERIFY2(vxtest::ldapModify(dc,
                                "dn: " + top + "\nobjectClass: organizationalUnit\n\n" +
                                    "dn: " + src_ + "\nobjectClass: organizationalUnit\n\n" +
                                    "dn: OU=Inner," + src_ + "\nobjectClass: organizationalUnit\n\n" +
                                    "dn: CN=Contact One,OU=Inner," + src_ +
                                    "\nobjectClass: contact\nmail: one@vxad.test\n\n" +
                                    "dn: " + dst_ + "\nobjectClass: organizationalUnit\n\n",
                                &out, true),
             qPrintable(out));
    session_.SetServer(dc.ldapHost());
    session_.SetPort(dc.ldapsPort());
    session_.SetSSL(true);
    session_.CaFile = dc.caFile();
    session_.SetUser(dc.adminDn());
    session_.SetPassword(dc.adminPassword());
    session_.Base = dc.baseDn();
    session_.Connect();
  }

  void cleanupTestCase() { answers_.reset(); }

  void init() {
    if (answers_) answers_->messages.clear();
  }

  // Copied below the target: the DC holds the unit, the unit inside and the
  // contact with its mail; the source stays.
  void copyASubtree() {
    const TEntryOpResult r = CopyEntries(&session_, {src_}, &session_, dst_, {}, false, hooks());
    QVERIFY2(answers_->messages.isEmpty(), qPrintable(answers_->messages.join(" || ")));
    QCOMPARE(r.Failed, 0);
    QCOMPARE(r.Written, 3);
    QCOMPARE(dcValues("CN=Contact One,OU=Inner,OU=Источник," + dst_, "mail"),
             QStringList{"one@vxad.test"});
    QVERIFY(held("CN=Contact One,OU=Inner," + src_));
  }

  // Moved with a new name on the same session: the DC holds it under that
  // name, with what was below it, and no longer at the old place.
  void moveASubtreeWithANewName() {
    const QString from = "OU=Inner," + src_;
    const TEntryOpResult r =
        CopyEntries(&session_, {from}, &session_, dst_, "OU=Moved", true, hooks());
    QVERIFY2(answers_->messages.isEmpty(), qPrintable(answers_->messages.join(" || ")));
    QCOMPARE(r.Failed, 0);
    QCOMPARE(dcValues("CN=Contact One,OU=Moved," + dst_, "mail"), QStringList{"one@vxad.test"});
    QVERIFY(!held(from));
  }

  // Deleted after the one question, answered Yes: none of it is left.
  void deleteASubtree() {
    answers_->replies = {{vx::ModalResult::Yes}};
    const TEntryOpResult r = DeleteEntries(&session_, {dst_}, hooks());
    QVERIFY2(answers_->messages.isEmpty(), qPrintable(answers_->messages.join(" || ")));
    QCOMPARE(r.Failed, 0);
    QVERIFY(!r.Cancelled);
    QVERIFY(!held(dst_));
    QVERIFY(held(src_));
  }
};

QTEST_MAIN(DcEntryOpsTest)
#include "DcEntryOpsTest.moc"
