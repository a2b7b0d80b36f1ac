// The entry editor's templates tab over a template folder of the test's own:
// two templates that match inetOrgPerson and one that brings shadowAccount.
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <memory>

#include "browser/EditEntry.h"
#include "browser/Templates.h"
#include "browser/ui/EditEntryFrm.h"
#include "browser/ui/InplaceEditors.h"
#include "browser/ui/TemplatePanel.h"
#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "platform/Interaction.h"
#include "sync/ui/LdapTreeView.h"
#include "sync/ui/Main.h"
#include "tests/gui/MainWindowEnv.h"
#include "tests/support/TestServers.h"
#include "tests/support/VexmoraTestDb.h"

namespace {

// Joins its arguments into the XML without escaping, so names and classes must hold no markup
// characters. The classes become the values of an objectclass attribute, and each further
// attribute becomes a text field in the order given.
QByteArray templateText(const QString& name, const QString& rdn, const QStringList& classes,
                        const QStringList& attributes) {
  QString t = "<template>\n<name>" + name + "</name>\n<rdn>" + rdn + "</rdn>\n";
  t += "<attribute>\n<name>objectclass</name>\n";
  for (const QString& c : classes) t += "<value>" + c + "</value>\n";
  t += "</attribute>\n";
  for (const QString& a : attributes)
    t += "<attribute type=\"text\">\n<name>" + a + "</name>\n</attribute>\n";
  return (t + "</template>\n").toUtf8();
}

QStringList listed(const QListWidget* l) {
  QStringList s;
  for (int i = 0; i < l->count(); ++i) s << l->item(i)->text();
  return s;
}

// Leaves out the grid's last row, so a grid of two rows yields one name. Sorting lets the cases
// compare classes whatever order the grid shows them in. Column 0 of each row read must hold an
// item, since it is used without a null check.
QStringList classRows(TEditEntryFrm* f) {
  QStringList s;
  for (int r = 0; r + 1 < f->objStringGrid->rowCount(); ++r)
    s << f->objStringGrid->item(r, 0)->text();
  s.sort(Qt::CaseInsensitive);
  return s;
}

// Unlike classRows this keeps the grid's order, so a position in the result is also the row
// number; scriptThatReadsTheEntryAgain relies on that to reach the cell of sn. Names are
// lower-cased, so look them up in lower case.
QStringList attributeRows(TEditEntryFrm* f) {
  QStringList s;
  for (int r = 0; r + 1 < f->attrStringGrid->rowCount(); ++r)
    s << f->attrStringGrid->item(r, 0)->text().toLower();
  return s;
}

// Finds hidden items too, which lets a case check isVisible() on the result. It gives null for an
// unknown name, and callers use the result directly, so the name must match one in a template
// file.
QAction* menuItem(TEditEntryFrm* f, const QString& name) {
  for (QAction* a : f->TemplatePopupMenu->actions())
    if (a->text() == name) return a;
  return nullptr;
}

}  // namespace

// The cases share one window, one connection and the entry of Ann Lee, all set up in initTestCase.
// Each opens its own editor on them and ends by closing or saving it, and the one case that saves
// puts the old value back. A new case must likewise leave Ann with sn Lee and inetOrgPerson alone,
// because the others compare against exactly that.
class EditEntryTemplatesTest : public QObject {
  Q_OBJECT

  QTemporaryDir home_;
  QTemporaryDir templates_;
  vxtest::VexmoraTestDb db_;
  // Registered by raw pointer, so it has to live until cleanupTestCase resets the registration.
  // Its handler drops every message.
  std::unique_ptr<vx::UnattendedInteraction> interaction_;
  TMainFrm* main_ = nullptr;
  QString base_;
  QString ann_;

  TConnection* connection() const { return main_->DirectoryTree()->CurrentConnection(); }

  // The test never deletes the editor: it goes away after closing or saving, and the cases wait
  // for that with a QPointer.
  TEditEntryFrm* open(const QString& dn, TEditMode mode) {
    auto* f = new TEditEntryFrm(main_, dn, connection(), mode);
    f->show();
    return f;
  }

  // The QPointer turns null once the editor is destroyed, and QTRY_VERIFY keeps the event loop
  // running meanwhile. The caller's pointer dangles afterwards. A timeout returns from this helper
  // only, not from the case that called it.
  void closeEditor(TEditEntryFrm* f) {
    QPointer<TEditEntryFrm> p(f);
    // What a case typed is dropped as "Close without saving" drops it.
    f->ActClose->trigger();
    QTRY_VERIFY(!p);
  }

 private slots:
  void initTestCase() {
    const vxtest::TestServers& srv = vxtest::TestServers::instance();
    QVERIFY2(srv.isValid(), "servers.env missing");
    interaction_ = std::make_unique<vx::UnattendedInteraction>([](const QString&) {});
    vx::setInteraction(interaction_.get());
    // Eight hex digits padded with zeros, so 0x1a2b gives "tpl-00001a2b". The random part keeps
    // runs against the same server from colliding.
    const QString unit =
        QString("tpl-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
    base_ = "ou=" + unit + "," + srv.baseDn();
    ann_ = "cn=Ann Lee," + base_;
    // The unit comes before Ann because a parent must exist when its child is added; the blank
    // line ends each record.
    QString ldif = "dn: " + base_ + "\nobjectClass: organizationalUnit\nou: " + unit + "\n\n";
    ldif += "dn: " + ann_ + "\nobjectClass: inetOrgPerson\ncn: Ann Lee\nsn: Lee\n\n";
    QString out;
    QVERIFY2(vxtest::ldapModify(srv, ldif, &out), qPrintable(out));

    // The first three files differ in the classes they ask for, which decides whether they match
    // Ann. The fourth is written out by hand because it needs a button and a script, which
    // templateText does not produce.
    for (auto [file, text] :
         {std::pair{"a.dwt", templateText("Person card", "cn", {"inetOrgPerson"}, {"cn", "sn"})},
          std::pair{"b.dwt", templateText("Mail card", "mail", {"inetOrgPerson"}, {"mail"})},
          std::pair{"c.dwt", templateText("Shadow card", "uid", {"inetOrgPerson", "shadowAccount"},
                                          {"uid", "shadowLastChange"})},
          std::pair{"d.dwt", QByteArray("<template><name>Reread card</name>"
                                        "<attribute><name>objectclass</name>"
                                        "<value>extensibleObject</value></attribute>"
                                        "<control type=\"button\"><name>reread</name>"
                                        "<event type=\"onclick\">entry.read();</event>"
                                        "</control><script>var shown = 1;</script>"
                                        "</template>")}}) {
      // Declared inside the loop so that each file is flushed and closed before the parser reads
      // the folder.
      QFile f(templates_.filePath(file));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(text);
    }
    QString error;
    QVERIFY2(vxtest::prepareMainWindow(home_, db_, "vxtpltab", &error, base_), qPrintable(error));
    CreateTemplateParser();
    // The count below shows that all four files were accepted; a template lost here would
    // otherwise surface later as a puzzling list mismatch.
    TheTemplateParser->SetPaths(templates_.path());
    QCOMPARE(TheTemplateParser->Count(), 4);
    main_ = new TMainFrm({"VxLdapIntegration"});
    main_->show();
    QVERIFY(connection());
  }

  // The window goes first, while the parser, the configuration and the interaction still exist.
  void cleanupTestCase() {
    delete main_;
    FreeTemplateParser();
    FreeGlobalConfig();
    vx::setInteraction(nullptr);
  }

  // Neither row expects Shadow card or Reread card: they bring shadowAccount and extensibleObject,
  // which Ann lacks.
  void firstVisitLoadsTheMatchingTemplates_data() {
    QTest::addColumn<bool>("autoload");
    QTest::addColumn<QStringList>("list");
    QTest::newRow("autoload") << true << QStringList{"All", "Person card", "Mail card"};
    QTest::newRow("autoload off") << false << QStringList{"All"};
  }

  void firstVisitLoadsTheMatchingTemplates() {
    QFETCH(bool, autoload);
    QFETCH(QStringList, list);
    // Set before the editor opens and deleted at the end, so that later cases run with the
    // default, under which addingAndRemovingATemplate expects the matching templates to be loaded.
    GlobalConfig->WriteBool("TemplateAutoload", autoload);
    TEditEntryFrm* f = open(ann_, EM_MODIFY);
    QVERIFY(f->PageControl->isTabVisible(1));
    f->PageControl->setCurrentWidget(f->TemplateSheet);
    QCOMPARE(listed(f->TemplateListBox), list);
    // "All" is a row without a template, so three rows stand for two templates. List row n is
    // template n - 1: row 0 gives -1, row 2 gives 1.
    QCOMPARE(f->TemplateBox()->TemplateCount(), list.size() - 1);
    if (autoload) {
      QCOMPARE(f->TemplateListBox->currentRow(), 0);
      QCOMPARE(f->TemplateBox()->TemplateIndex(), -1);
      f->TemplateListBox->setCurrentRow(2);
      QCOMPARE(f->TemplateBox()->TemplateIndex(), 1);
    }
    // The menu offers the templates not in the list.
    emit f->TemplatePopupMenu->aboutToShow();
    QCOMPARE(menuItem(f, "Person card")->isVisible(), !autoload);
    QVERIFY(menuItem(f, "Shadow card")->isVisible());
    closeEditor(f);
    GlobalConfig->Delete("TemplateAutoload");
  }

  // Added classes go in the class grid; removing the template takes back only
  // those, and the attributes that no remaining class lists.
  void addingAndRemovingATemplate() {
    TEditEntryFrm* f = open(ann_, EM_MODIFY);
    f->PageControl->setCurrentWidget(f->TemplateSheet);
    menuItem(f, "Shadow card")->trigger();
    // The list held All, Person card and Mail card in rows 0 to 2, so the added template lands in
    // row 3 and becomes the current one.
    QCOMPARE(f->TemplateListBox->currentRow(), 3);
    QCOMPARE(classRows(f), (QStringList{"inetOrgPerson", "shadowAccount"}));
    // The attribute gets a value so that the removal below is tested on one that is filled, not
    // merely offered.
    TLdapAttribute* change = f->Entry()->GetNamedAttribute("shadowLastChange");
    EditableValue(change)->SetAsString("100");
    f->PageControl->setCurrentWidget(f->OcSheet);
    QVERIFY(attributeRows(f).contains("shadowlastchange"));

    f->PageControl->setCurrentWidget(f->TemplateSheet);
    f->TemplateListBox->setCurrentRow(3);
    f->TemplateBtnDel->click();
    QCOMPARE(listed(f->TemplateListBox), (QStringList{"All", "Person card", "Mail card"}));
    // Removing the last row, 3, moves the selection to the row before it.
    QCOMPARE(f->TemplateListBox->currentRow(), 2);
    QCOMPARE(classRows(f), QStringList{"inetOrgPerson"});
    // Both the removed template and the entry name inetOrgPerson. The entry itself is checked
    // besides the grid, since losing the class there would spoil a later save.
    QVERIFY(f->Entry()->ObjectClass()->IndexOf(QString("inetOrgPerson")) >= 0);
    f->PageControl->setCurrentWidget(f->OcSheet);
    QVERIFY(!attributeRows(f).contains("shadowlastchange"));
    QVERIFY(attributeRows(f).contains("sn"));
    closeEditor(f);
  }

  // A template's script that reads the entry again frees the values the
  // rows edit: both grids show what the entry holds now, and an edit in them
  // is saved.
  void scriptThatReadsTheEntryAgain() {
    TEditEntryFrm* f = open(ann_, EM_MODIFY);
    f->PageControl->setCurrentWidget(f->TemplateSheet);
    menuItem(f, "Reread card")->trigger();
    // extensibleObject is so far only in the unsaved entry. The click runs entry.read(), which
    // brings back the server's state, so the class is gone again in the next comparison.
    QCOMPARE(classRows(f), (QStringList{"extensibleObject", "inetOrgPerson"}));
    auto* reread = f->TemplateBox()->findChild<QPushButton*>("reread");
    QVERIFY(reread);
    QTest::mouseClick(reread, Qt::LeftButton);
    QCOMPARE(classRows(f), QStringList{"inetOrgPerson"});
    f->PageControl->setCurrentWidget(f->OcSheet);
    const int sn = attributeRows(f).indexOf("sn");
    QVERIFY(sn >= 0);
    QCOMPARE(f->attrStringGrid->item(sn, 1)->text(), QString("Lee"));
    // The editor is fetched after the reread, because one obtained earlier could point at a freed
    // value.
    TInplaceAttribute* e = TEditEntryFrm::EditorAt(f->attrStringGrid, sn, 1);
    QVERIFY(e && e->Value());
    e->Value()->SetAsString("Lee-Read");
    // Taken before saving, since a successful save destroys the editor; its disappearance is the
    // sign that the save went through.
    QPointer<TEditEntryFrm> p(f);
    f->ActSave->trigger();
    QTRY_VERIFY(!p);
    // A separate entry object reads from the server, so the checks see what was stored and not
    // what the editor holds. A single class value shows that extensibleObject was not saved.
    TLdapEntry back(connection(), ann_);
    back.Read();
    QCOMPARE(back.Attributes()->AttributeOf("sn")->AsString(), QString("Lee-Read"));
    QCOMPARE(back.ObjectClass()->ValueCount(), 1);
    // The next test sees Ann as she was.
    back.Attributes()->AttributeOf("sn")->Values(0)->SetAsString("Lee");
    back.Write();
  }

  // In add mode the DN passed is that of the parent. Person card names cn as its rdn, so typing
  // "Jo" into the cn field must carry through to "cn=Jo" in the RDN box. Nothing is saved, so no
  // entry is left behind.
  void newEntryTakesTheRdnFromATemplate() {
    TEditEntryFrm* f = open(base_, EM_ADD);
    f->PageControl->setCurrentWidget(f->TemplateSheet);
    // A new entry matches nothing yet.
    QCOMPARE(listed(f->TemplateListBox), QStringList{"All"});
    menuItem(f, "Person card")->trigger();
    QCOMPARE(classRows(f), QStringList{"inetOrgPerson"});
    // The panel's first edit is that of cn.
    const QList<QLineEdit*> edits = f->TemplateBox()->findChildren<QLineEdit*>();
    QVERIFY(!edits.isEmpty());
    QLineEdit* cn = edits.first();
    QTest::keyClicks(cn, "Jo");
    QCOMPARE(f->cbRdn->currentText(), QString("cn=Jo"));
    closeEditor(f);
  }
};

QTEST_MAIN(EditEntryTemplatesTest)
#include "EditEntryTemplatesTest.moc"
