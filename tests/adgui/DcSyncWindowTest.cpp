// The main window against the Samba domain controller, with the start-up
// account's shipped defaults ("Chase referrals" on) over LDAPS trusted as
// OpenLDAP's tools are told to (LDAPTLS_CACERT).
#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include "directory/Config.h"
#include "directory/LDAPClasses.h"
#include "directory/ScriptedInteraction.h"
#include "support/DcUnit.h"
#include "support/ProgramSetup.h"
#include "support/ServiceDouble.h"
#include "support/TestServers.h"
#include "support/VexmoraTestDb.h"
#include "sync/ui/LdapTreeView.h"
#include "sync/ui/Main.h"
#include "sync/ui/MappingGrid.h"

using vxtest::TestServers;

class DcSyncWindowTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  vxtest::VexmoraTestDb db_;
  std::unique_ptr<vxtest::ServiceDouble> service_;
  std::unique_ptr<vxtest::DcUnit> unit_;
  std::unique_ptr<ScriptedInteraction> ui_;

  QString dcValue(const QString& dn, const QString& attr) {
    const TestServers& dc = TestServers::addc();
    TLDAPSession l;
    l.SetServer(dc.ldapHost());
    l.SetPort(dc.ldapsPort());
    l.SetSSL(true);
    l.SetUser(dc.adminDn());
    l.SetPassword(dc.adminPassword());
    l.Connect();
    return l.Lookup(dn, "(objectClass=*)", attr, LDAP_SCOPE_BASE);
  }

 private slots:
  void initTestCase() {
    const QString why = TestServers::addcUnavailable();
    if (!why.isEmpty()) QSKIP(qPrintable(why));
    const TestServers& dc = TestServers::addc();
    QVERIFY2(dc.isValid(), "no addc.env in the namespace: the domain controller did not start");
    // libldap reads it when it is first used.
    qputenv("LDAPTLS_CACERT", dc.caFile().toUtf8());
    for (const char* d : {"common", "config", "data", "state"}) QDir().mkpath(dir_.filePath(d));
    qputenv("VX_COMMON_APPDATA", dir_.filePath("common").toUtf8());
    qputenv("XDG_CONFIG_HOME", dir_.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", dir_.filePath("data").toUtf8());
    qputenv("XDG_STATE_HOME", dir_.filePath("state").toUtf8());
    QVERIFY2(db_.create("vxadwin"), qPrintable(db_.error()));
    QVERIFY(db_.writeServerConfig(dir_.filePath("common")));
    service_ = std::make_unique<vxtest::ServiceDouble>();
    QVERIFY(service_->start());
    qputenv("VX_SERVICE_ADDRESS", service_->address().toUtf8());
    qputenv("VX_SERVICE_CA", service_->caFile().toUtf8());

    unit_ = std::make_unique<vxtest::DcUnit>("Окно");
    QString out;
    QVERIFY2(unit_->create(&out), qPrintable(out));
    QString ldif;
    for (int i = 1; i <= 3; ++i)
      ldif += vxtest::DcUnit::userLdif(
          QString("CN=Сотрудник %1,").arg(i) + unit_->dn(), QString("w%1").arg(i) + unit_->tag(),
          {{"givenName", "Сотрудник"}, {"sn", QString("Номер%1").arg(i)},
           {"employeeNumber", QString::number(9000 + i)}});
    QVERIFY2(vxtest::ldapModify(dc, ldif, &out), qPrintable(out));
    QString error;
    QVERIFY2(vxtest::writeProgramSetup(vxtest::adSetup(unit_->rdn(), "msDS-cloudExtensionAttribute1"),
                                       &error),
             qPrintable(error));
    CreateGlobalConfig();
  }

  void cleanupTestCase() {
    unit_.reset();
    if (GlobalConfig) FreeGlobalConfig();
  }

  void init() { ui_ = std::make_unique<ScriptedInteraction>(); }
  void cleanup() { ui_.reset(); }

  // The domain root opens at once with the domain's units, and nothing is
  // asked about its reference to the configuration partition.
  void treeOpensAtOnce() {
    QElapsedTimer clock;
    clock.start();
    TMainFrm w({"VxLdapIntegration"});
    w.show();
    TLdapTreeView* tree = w.DirectoryTree();
    QCOMPARE(tree->ConnectionCount(), 1);
    QStringList units;
    for (int i = 0; i < tree->Root()->childCount(); ++i) units << tree->Root()->child(i)->text(0);
    QVERIFY2(units.contains(unit_->rdn()), qPrintable(units.join(", ") + "\n" +
                                                      ui_->messages.join("\n")));
    // Well below the 60 s a page may take: a reference waited for would show.
    QVERIFY2(clock.elapsed() < 45000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(ui_->certQuestions, 0);
    QVERIFY2(ui_->messages.isEmpty(), qPrintable(ui_->messages.join("\n")));
  }

  // "Перенести данные": the run goes through without an error, every user
  // lands in the database and gets the id in the directory.
  void buttonSynchronises() {
    TMainFrm w({"VxLdapIntegration"});
    w.show();
    QCOMPARE(w.DirectoryTree()->ConnectionCount(), 1);
    w.BtImport->click();  // returns when the run has ended
    const QString log = w.Log()->toPlainText();
    QVERIFY2(log.contains("Создано сотрудников: 3"), qPrintable(log));
    QVERIFY2(!log.contains("Ошибка"), qPrintable(log));
    QCOMPARE(db_.count("employee"), 3);
    for (int i = 1; i <= 3; ++i) {
      const QString dn = QString("CN=Сотрудник %1,").arg(i) + unit_->dn();
      const QString id = db_.scalar(QString("SELECT cast(_id as varchar(50)) FROM employee WHERE "
                                            "tablenumber = %1")
                                        .arg(9000 + i))
                             .toString()
                             .toLower();
      QVERIFY(!id.isEmpty());
      QCOMPARE(dcValue(dn, "msDS-cloudExtensionAttribute1").toLower(), id);
    }
    QVERIFY2(ui_->messages.isEmpty(), qPrintable(ui_->messages.join("\n")));
  }

  // The grid says at once when the id is put on a row whose attribute cannot
  // hold it (employeeID, the fixed row "Id": 16 characters on a domain
  // controller), and nothing for one that can. Last: the window keeps the
  // mapping it closes with.
  void gridSaysWhereTheIdCannotGo() {
    TMainFrm w({"VxLdapIntegration"});
    w.show();
    auto* grid = w.findChild<TMappingGrid*>();
    QVERIFY(grid);
    QCOMPARE(grid->AttrName(3), QString("employeeID"));
    QCOMPARE(grid->AttrName(19), QString("msDS-cloudExtensionAttribute1"));
    const auto choose = [grid](int row, TColEnum field) {
      QVERIFY(grid->OpenTagMenu(row));
      QAction* item = nullptr;
      QStringList offered;
      for (QAction* a : grid->PupSt->actions()) {
        offered << a->text();
        if (a->data().isValid() && a->data().toInt() == int(field)) item = a;
      }
      QStringList rows;
      for (int r = 0; r < grid->RowCount(); ++r)
        rows << QString::number(r) + ":" + grid->AttrName(r) + "=" + grid->FieldCaption(r);
      QVERIFY2(item, qPrintable(offered.join(", ") + " | " + rows.join(", ")));
      item->trigger();
      grid->PupSt->hide();
    };
    QVERIFY(grid->OpenTagMenu(19));
    grid->ClearRowAssignment();
    grid->PupSt->hide();
    choose(3, TColEnum::vxid);
    QCOMPARE(ui_->messages.size(), 1);
    QVERIFY2(ui_->messages.first().contains("атрибут employeeID принимает не более 16 знаков"),
             qPrintable(ui_->messages.first()));
    QVERIFY(grid->OpenTagMenu(3));
    grid->ClearRowAssignment();
    grid->PupSt->hide();
    choose(19, TColEnum::vxid);
    QCOMPARE(ui_->messages.size(), 1);
  }
};

QTEST_MAIN(DcSyncWindowTest)
#include "DcSyncWindowTest.moc"
