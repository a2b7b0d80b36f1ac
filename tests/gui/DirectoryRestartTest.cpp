// The window over a directory that closed its connection (a restart, an idle
// time-out): Refresh and the editors read again on a connection opened anew,
// and a directory that stays away is reported while the window goes on.
#include <QLineEdit>
#include <QPointer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>
#include <csignal>
#include <memory>

#include "accounts/ui/Editors.h"
#include "accounts/ui/UserDlg.h"
#include "directory/Config.h"
#include "directory/LDAPClasses.h"
#include "sync/ui/LdapTreeView.h"
#include "sync/ui/Main.h"
#include "tests/directory/ScriptedInteraction.h"
#include "tests/gui/EditorsWindow.h"
#include "tests/gui/MainWindowEnv.h"
#include "tests/gui/ModalDriver.h"
#include "tests/support/TestServers.h"
#include "tests/support/VexmoraTestDb.h"

using vxtest::TestServers;

namespace {

QStringList valuesOf(QTreeWidget* list, const QString& name) {
  QStringList values;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(0).compare(name, Qt::CaseInsensitive) == 0)
      values << list->topLevelItem(i)->text(1);
  return values;
}

bool running(qint64 pid) {
  return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

}  // namespace

class DirectoryRestartTest : public vxtest::EditorsWindowTest {
  Q_OBJECT

  QString name_;
  QString user_;

  // The user focused in the tree, its values in the list.
  bool focusUser() {
    QTreeWidgetItem* node = tree()->LocateEntry(user_, true);
    return node && node->text(0) == FirstRdn(user_) &&
           valuesOf(main_->ValueListView, "uid") == QStringList{"restarted"};
  }

  bool killSlapd() {
    const qint64 pid = TestServers::load(name_).value("SLAPD_PID").toLongLong();
    if (!running(pid) || ::kill(pid_t(pid), SIGKILL) != 0) return false;
    for (int i = 0; i < 500 && running(pid); ++i) QTest::qWait(10);
    return !running(pid);
  }

 private slots:
  void initTestCase() {
    name_ = QString("restart-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
    const TestServers own = TestServers::startSlapd(name_);
    QVERIFY2(own.isValid(), "own slapd did not start");
    user_ = "uid=restarted," + own.baseDn();
    QString out;
    QVERIFY2(vxtest::ldapModify(own,
                                "dn: " + user_ +
                                    "\nobjectClass: user\nobjectClass: posixAccount\n"
                                    "objectCategory: person\ncn: restarted\nsn: restarted\n"
                                    "uid: restarted\nuidNumber: 4711\ngidNumber: 100\n"
                                    "homeDirectory: /home/restarted\n\n",
                                &out),
             qPrintable(out));
    const QString error = openWindow("vxrestart", QString(), own);
    QVERIFY2(error.isEmpty(), qPrintable(error));
  }

  void cleanupTestCase() {
    closeWindow();
    TestServers::stopSlapd(name_);
  }

  void init() {
    QVERIFY(running(TestServers::load(name_).value("SLAPD_PID").toLongLong()) ||
            TestServers::restartSlapd(name_));
    answers_->messages.clear();
  }

  // Refresh after the directory restarted: the user's values again, read on
  // a connection opened and bound anew, and nothing to tell.
  void refreshAfterARestartReadsAgain() {
    QVERIFY(focusUser());
    QVERIFY(TestServers::restartSlapd(name_));
    QTest::mouseClick(main_->RefreshBtn, Qt::LeftButton);
    QCOMPARE(answers_->messages, QStringList());
    QCOMPARE(valuesOf(main_->ValueListView, "uid"), QStringList{"restarted"});
    QCOMPARE(main_->LDAPTree->currentItem()->text(0), FirstRdn(user_));
  }

  // Refresh while the directory is away: the operator is told, the window
  // stays, and once it is back the next Refresh reads again.
  void refreshWhileItIsAwayTellsAndGoesOn() {
    QVERIFY(focusUser());
    QVERIFY(killSlapd());
    QTest::mouseClick(main_->RefreshBtn, Qt::LeftButton);
    QCOMPARE(answers_->messages.size(), 1);
    QVERIFY2(answers_->messages.front().contains("Can't contact LDAP server"),
             qPrintable(answers_->messages.front()));
    QCOMPARE(main_->ValueListView->topLevelItemCount(), 0);
    QVERIFY(main_->isVisible());
    QVERIFY(TestServers::restartSlapd(name_));
    answers_->messages.clear();
    QTest::mouseClick(main_->RefreshBtn, Qt::LeftButton);
    QCOMPARE(answers_->messages, QStringList());
    QCOMPARE(valuesOf(main_->ValueListView, "uid"), QStringList{"restarted"});
  }

  // The editor opened from the tree after a restart reads the entry on a
  // connection opened anew.
  void editorAfterARestartReadsTheEntry() {
    QVERIFY(focusUser());
    QVERIFY(TestServers::restartSlapd(name_));
    QString shown;
    vxtest::whenModalOf<TUserDlg>([&](TUserDlg* d) {
      shown = d->uid->text();
      d->reject();
    });
    tree()->PropertiesClick();
    QCOMPARE(answers_->messages, QStringList());
    QCOMPARE(shown, QString("restarted"));
  }
};

QTEST_MAIN(DirectoryRestartTest)
#include "DirectoryRestartTest.moc"
