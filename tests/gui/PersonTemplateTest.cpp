// The shipped Person template in the entry editor's templates tab, as the
// program finds it beside itself, over people of slapd: what a save writes
// after one control was changed, a manager who is no longer there, and a walk
// through the controls with Tab.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "browser/Templates.h"
#include "browser/ui/EditEntryFrm.h"
#include "browser/ui/ParseErrDlg.h"
#include "browser/ui/TemplatePanel.h"
#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "sync/ui/LdapTreeView.h"
#include "sync/ui/Main.h"
#include "tests/directory/ScriptedInteraction.h"
#include "tests/gui/EditorTree.h"
#include "tests/gui/MainWindowEnv.h"
#include "tests/gui/ModalDriver.h"
#include "tests/support/TestServers.h"
#include "tests/support/VexmoraTestDb.h"

class PersonTemplateTest : public QObject {
  Q_OBJECT

  QTemporaryDir home_;
  vxtest::VexmoraTestDb db_;
  std::unique_ptr<ScriptedInteraction> answers_;
  TMainFrm* main_ = nullptr;
  QString base_;
  QString boss_;
  QString tom_;              // title Engineer, room "1,5", no initials
  QString lost_;             // whose manager is no longer in the directory
  QStringList parseErrors_;  // the script error boxes closed

  TConnection* connection() const { return main_->DirectoryTree()->CurrentConnection(); }

  // The editor on its templates tab, with the Person panel; a script error
  // box, should one come, is closed and its text kept in *error.
  TTemplatePanel* openPerson(const QString& dn, TEditEntryFrm*& f, QString* error = nullptr) {
    f = new TEditEntryFrm(main_, dn, connection(), EM_MODIFY);
    f->show();
    f->activateWindow();
    if (!QTest::qWaitForWindowActive(f)) qWarning("editor not active");
    parseErrors_.clear();
    vxtest::whenModalOf<TParseErrDlg>(
        [this](TParseErrDlg* d) {
          parseErrors_ << d->Label1->text();
          QMetaObject::invokeMethod(d->btnClose, "click", Qt::QueuedConnection);
        },
        2000);
    f->PageControl->setCurrentWidget(f->TemplateSheet);
    if (error) *error = parseErrors_.join(" | ");
    TTemplateBox* box = f->TemplateBox();
    for (int i = 0; box && i < box->TemplateCount(); ++i)
      if (box->Templates(i)->Template()->Name() == "Person") return box->Templates(i);
    return nullptr;
  }

 private slots:
  void initTestCase() {
    const vxtest::TestServers& srv = vxtest::TestServers::instance();
    QVERIFY2(srv.isValid(), "servers.env missing");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    answers_ = std::make_unique<ScriptedInteraction>();
    const QString unit =
        QString("person-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
    base_ = "ou=" + unit + "," + srv.baseDn();
    boss_ = "cn=Boss," + base_;
    tom_ = "cn=Tom Smith," + base_;
    lost_ = "cn=Lea Lost," + base_;
    const QString person =
        "objectClass: person\nobjectClass: organizationalPerson\nobjectClass: inetOrgPerson\n";
    QString ldif = "dn: " + base_ + "\nobjectClass: organizationalUnit\nou: " + unit + "\n\n";
    ldif += "dn: " + boss_ + "\n" + person + "cn: Boss\nsn: Boss\n\n";
    ldif += "dn: " + tom_ + "\n" + person +
            "cn: Tom Smith\ngivenName: Tom\nsn: Smith\ntitle: Engineer\nroomNumber: 1,5\n"
            "employeeNumber: 12\nmanager: " +
            boss_ + "\n\n";
    ldif += "dn: " + lost_ + "\n" + person +
            "cn: Lea Lost\ngivenName: Lea\nsn: Lost\nmanager: cn=Gone," + base_ + "\n\n";
    QString out;
    QVERIFY2(vxtest::ldapModify(srv, ldif, &out), qPrintable(out));
    QString error;
    QVERIFY2(vxtest::prepareMainWindow(home_, db_, "vxperson", &error, base_), qPrintable(error));
    CreateTemplateParser();
    TheTemplateParser->SetPaths(qEnvironmentVariable("VX_BINARY_DIR") + "/templates");
    QVERIFY(TheTemplateParser->IndexOf("Person") >= 0);
    main_ = new TMainFrm({"VxLdapIntegration"});
    main_->show();
    QVERIFY(connection());
  }

  void cleanupTestCase() {
    delete main_;
    FreeTemplateParser();
    FreeGlobalConfig();
    answers_.reset();
  }

  // Changing the title alone writes the title alone: the initials the script
  // makes for a person without them are shown in their edit, greyed, and not
  // written.
  void titleAloneIsWritten() {
    const QMap<QString, QStringList> before = vxtest::readBack(tom_);
    TEditEntryFrm* f = nullptr;
    TTemplatePanel* panel = openPerson(tom_, f);
    QVERIFY(panel);
    auto* initials = panel->findChild<QLineEdit*>("initialsEdit");
    const QString shown = initials ? initials->text() + "|" + initials->placeholderText()
                                   : QString("no initials edit");
    QComboBox* title = nullptr;
    for (QComboBox* c : panel->findChildren<QComboBox*>())
      if (c->isEditable() && c->currentText() == "Engineer") title = c;
    QVERIFY(title);
    QTest::mouseClick(title->lineEdit(), Qt::LeftButton);
    QTest::keyClick(title->lineEdit(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(title->lineEdit(), "Manager");
    QPointer<TEditEntryFrm> w(f);
    answers_->messages.clear();
    f->ActSave->trigger();
    QVERIFY2(answers_->messages.isEmpty(), qPrintable(answers_->messages.join(" | ")));
    QTRY_VERIFY(!w);
    QMap<QString, QStringList> expected = before;
    expected["title"] = QStringList{"Manager"};
    expected["initials"] = QStringList();
    const QMap<QString, QStringList> stored = vxtest::readBack(tom_);
    QVERIFY2(vxtest::differences(stored, expected).isEmpty(),
             qPrintable(vxtest::differences(stored, expected)));
    QCOMPARE(stored.keys(), before.keys());
    // Shown greyed in an empty edit.
    QCOMPARE(shown, QString("|T.S."));
  }

  // A manager DN that names nobody any more shows "-" beside it, with no
  // error, and the Person panel is there.
  void missingManagerShowsAsMissing() {
    TEditEntryFrm* f = nullptr;
    QString error;
    answers_->messages.clear();
    TTemplatePanel* panel = openPerson(lost_, f, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(answers_->messages.isEmpty(), qPrintable(answers_->messages.join(" | ")));
    QVERIFY(panel);
    auto* name = panel->findChild<QLabel*>("managerName");
    QVERIFY(name);
    QCOMPARE(name->text(), QString("-"));
    QPointer<TEditEntryFrm> w(f);
    f->close();
    QTRY_VERIFY(!w);
  }

  // Tab walks the General page over a stored room "1,5", which is no number
  // in the user's locale: nobody changed it, so nothing is said, the focus
  // moves on, and nothing is written.
  void tabWalkOverAStoredNumber() {
    const QMap<QString, QStringList> before = vxtest::readBack(tom_);
    TEditEntryFrm* f = nullptr;
    TTemplatePanel* panel = openPerson(tom_, f);
    QVERIFY(panel);
    QLineEdit* room = nullptr;
    for (QLineEdit* e : panel->findChildren<QLineEdit*>())
      if (e->text() == "1,5") room = e;
    QVERIFY(room);
    QTest::mouseClick(room, Qt::LeftButton);
    QTRY_COMPARE(QApplication::focusWidget(), room);
    answers_->messages.clear();
    QStringList visited;
    for (int i = 0; i < 12; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      visited << (QApplication::focusWidget()
                      ? QApplication::focusWidget()->metaObject()->className()
                      : QString("none"));
    }
    QVERIFY2(answers_->messages.isEmpty(), qPrintable(answers_->messages.join(" | ")));
    QVERIFY2(QApplication::focusWidget() != room, qPrintable(visited.join(", ")));
    QCOMPARE(room->text(), QString("1,5"));
    QPointer<TEditEntryFrm> w(f);
    f->ActSave->trigger();
    QVERIFY2(answers_->messages.isEmpty(), qPrintable(answers_->messages.join(" | ")));
    QTRY_VERIFY(!w);
    QVERIFY2(vxtest::differences(vxtest::readBack(tom_), before).isEmpty(),
             qPrintable(vxtest::differences(vxtest::readBack(tom_), before)));
  }
};

QTEST_MAIN(PersonTemplateTest)
#include "PersonTemplateTest.moc"
