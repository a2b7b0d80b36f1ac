// The schema browser as a user drives it: the main window connects the
// start-up account on the fixture's slapd and opens the browser for it; the
// search runs over a small schema of the test's own.
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "browser/ui/SchemaDlg.h"
#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "directory/Ldif.h"
#include "directory/Schema.h"
#include "directory/ui/Export.h"
#include "sync/ui/LdapTreeView.h"
#include "sync/ui/Main.h"
#include "sync/ui/MessDlgs.h"
#include "tests/gui/MainWindowEnv.h"
#include "tests/gui/TreeItems.h"
#include "tests/support/TestServers.h"
#include "tests/support/VexmoraTestDb.h"

using vxtest::TestServers;

using vxtest::childByText;

namespace {

// Compares the whole text of column 0 and looks at top-level rows only, so rows nested under a
// heading such as Must are not found. Returns the first match, or null.
QTreeWidgetItem* rowByText(QTreeWidget* view, const QString& text) {
  for (int i = 0; i < view->topLevelItemCount(); ++i)
    if (view->topLevelItem(i)->text(0) == text) return view->topLevelItem(i);
  return nullptr;
}

// Sent straight to the widget: moves through the offscreen window did not
// always arrive.
void moveMouse(QWidget* widget, const QPoint& pos) {
  // No button is held, so this is a plain hover. sendEvent delivers it before returning, and the
  // cursor can be checked straight afterwards.
  QMouseEvent move(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(widget, &move);
}

// The rows of View as indented lines.
QStringList viewLines(QTreeWidget* view) {
  QStringList lines;
  // A std::function because the lambda has to call itself. Parents come before their children,
  // with two spaces for each level: an attribute below "Inherited from: person" below Must is at
  // depth 2 and starts with four spaces.
  std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
    lines << QString(depth * 2, ' ') + item->text(0);
    for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), depth + 1);
  };
  for (int i = 0; i < view->topLevelItemCount(); ++i) walk(view->topLevelItem(i), 0);
  return lines;
}

}  // namespace

// The tests share one main window and its connection, and Qt Test runs the slots in the order they
// are declared. That order matters: disconnectClosesTheBrowser leaves no connection behind, so
// tests that need one must stand before it. The search test after it brings a schema of its own.
class SchemaBrowserTest : public QObject {
  Q_OBJECT

  QTemporaryDir home_;
  vxtest::VexmoraTestDb db_;
  TMainFrm* main_ = nullptr;

  // Asked of the tree on each call rather than kept, so it follows what the tests do to the
  // connection.
  TConnection* connection() const { return main_->DirectoryTree()->CurrentConnection(); }

  // Clicks the middle of the row's link. LinkRect is in viewport coordinates, and the viewport is
  // the widget that receives a tree view's mouse events. A failed QVERIFY here marks the test as
  // failed but returns only from this helper, so the caller carries on.
  void clickLink(TSchemaDlg* dlg, QTreeWidgetItem* row, Qt::MouseButton button) {
    const QRect r = dlg->LinkRect(row);
    QVERIFY(!r.isEmpty());
    QTest::mouseClick(dlg->View->viewport(), button, {}, r.center());
  }

 private slots:
  // The environment is prepared before the window is created, because the window connects the
  // start-up account by itself. A failure here makes Qt Test skip all the test slots.
  void initTestCase() {
    QString error;
    QVERIFY2(vxtest::prepareMainWindow(home_, db_, "vxschema", &error), qPrintable(error));
    main_ = new TMainFrm({"VxLdapIntegration"});
    main_->show();
    QCOMPARE(main_->DirectoryTree()->ConnectionCount(), 1);
  }

  // The window is deleted first, so nothing of it is left when the global configuration is freed.
  // If initTestCase stopped early, main_ is still null and the delete does nothing.
  void cleanupTestCase() {
    delete main_;
    FreeGlobalConfig();
  }

  void opensOnTheConnectionsSchema() {
    QPointer<TSchemaDlg> dlg = main_->ShowSchema();
    QVERIFY(dlg);
    QCOMPARE(dlg->windowTitle(), QString("Schema Viewer"));
    QCOMPARE(dlg->parentWidget(), main_);
    QCOMPARE(dlg->StatusPanels[0]->text(), "Server: " + TestServers::instance().ldapHost());
    TLDAPSchema* schema = connection()->Schema();
    QVERIFY(schema->Loaded());
    // In the same order as the roots below, since one index is used for both.
    const int counts[] = {schema->ObjectClasses()->Count(), schema->Attributes()->Count(),
                          schema->Syntaxes()->Count(), schema->MatchingRules()->Count(),
                          schema->MatchingRuleUses()->Count()};
    const QStringList roots = {"Object Classes", "Attribute Types", "Syntaxes", "Matching Rules",
                               "Matching Rule Use"};
    QCOMPARE(dlg->Tree->topLevelItemCount(), 5);
    for (int i = 0; i < 5; ++i) {
      QTreeWidgetItem* root = dlg->Tree->topLevelItem(i);
      QCOMPARE(root->text(0), roots[i]);
      // Without this, an empty schema would pass the next comparison as 0 equal to 0.
      QVERIFY(counts[i] > 0);
      QCOMPARE(root->childCount(), counts[i]);
    }
    // The first root is shown at start: an empty view and its count.
    QCOMPARE(dlg->Tree->currentItem(), dlg->Tree->topLevelItem(0));
    QCOMPARE(dlg->View->topLevelItemCount(), 0);
    QCOMPARE(dlg->StatusPanels[2]->text(), QString(" %1 items").arg(counts[0]));
    // A second call brings the same window back.
    QCOMPARE(main_->ShowSchema(), dlg.data());
  }

  void inetOrgPersonDetailsAndLinks() {
    TSchemaDlg* dlg = main_->ShowSchema();
    QVERIFY(dlg);
    QTreeWidgetItem* classes = dlg->Tree->topLevelItem(0);
    QTreeWidgetItem* node = childByText(classes, "inetOrgPerson");
    QVERIFY(node);
    dlg->Tree->setCurrentItem(node);
    // Selecting a node in the tree renames the current tab and fills the view and the status
    // panels.
    QCOMPARE(dlg->Tabs->tabText(dlg->Tabs->currentIndex()), QString("inetOrgPerson"));
    QCOMPARE(dlg->StatusPanels[1]->text(), QString(" Object Classes"));
    QCOMPARE(dlg->StatusPanels[2]->text(), QString(" inetOrgPerson"));
    const QStringList lines = viewLines(dlg->View);
    QCOMPARE(lines.mid(0, 5), (QStringList{"Name: inetOrgPerson",
                                           "Description: RFC2798: Internet Organizational Person",
                                           "Oid: 2.16.840.1.113730.3.2.2", "Kind: Structural",
                                           "Superior: organizationalPerson"}));
    // Only the name row is bold.
    QVERIFY(dlg->View->topLevelItem(0)->font(0).bold());
    QVERIFY(!dlg->View->topLevelItem(1)->font(0).bold());
    // Its own class has no required attributes: all come from ancestors.
    const int must = lines.indexOf("Must");
    const int may = lines.indexOf("May");
    // indexOf gives -1 for a missing heading. Both positions must be valid and in this order for
    // the slice below, which runs from Must up to but not including May.
    QVERIFY(must > 0 && may > must);
    // Groups run from the nearest ancestor to the farthest. An ancestor that requires nothing gets
    // no group: organizationalPerson lies between inetOrgPerson and person but is not listed here.
    QCOMPARE(lines.mid(must, may - must),
             (QStringList{"Must", "  Inherited from: person", "    cn,commonName", "    sn,surname",
                          "  Inherited from: top", "    objectClass"}));
    QVERIFY(lines.contains("  Inherited from: organizationalPerson"));  // under May
    QVERIFY(lines.contains("  mail,rfc822Mailbox"));

    // Rows open their target as links; plain rows have none.
    QTreeWidgetItem* superior = rowByText(dlg->View, "Superior: organizationalPerson");
    QVERIFY(superior);
    QTreeWidgetItem* kind = rowByText(dlg->View, "Kind: Structural");
    QVERIFY(dlg->LinkRect(kind).isEmpty());
    // The hand shows over the link, not over its label.
    QWidget* viewport = dlg->View->viewport();
    moveMouse(viewport, dlg->LinkRect(superior).center());
    QCOMPARE(viewport->cursor().shape(), Qt::PointingHandCursor);
    // Four pixels in from the row's top left corner is on the label, outside the link.
    moveMouse(viewport, dlg->View->visualItemRect(superior).topLeft() + QPoint(4, 4));
    QCOMPARE(viewport->cursor().shape(), Qt::ArrowCursor);
    // The menu opens links only from link rows; any row can be copied.
    dlg->View->setCurrentItem(kind);
    QVERIFY(!dlg->pmOpen->isEnabled() && !dlg->pmOpenNewTab->isEnabled());
    dlg->pmCopy->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QString("Kind: Structural"));
    dlg->View->setCurrentItem(superior);
    QVERIFY(dlg->pmOpen->isEnabled() && dlg->pmOpenNewTab->isEnabled());
    clickLink(dlg, superior, Qt::LeftButton);
    // A left click follows the link within the current tab, so the tab count stays at 1 and the
    // step goes into that tab's history.
    QCOMPARE(dlg->Tree->currentItem()->text(0), QString("organizationalPerson"));
    QCOMPARE(dlg->Tabs->count(), 1);
    QCOMPARE(dlg->Tabs->tabText(0), QString("organizationalPerson"));
    QVERIFY(dlg->UndoBtn->isEnabled());
    QVERIFY(!dlg->RedoBtn->isEnabled());

    dlg->UndoBtn->click();
    // Compares the item itself, not just its text: going back selects the very node that was left.
    QCOMPARE(dlg->Tree->currentItem(), node);
    QVERIFY(dlg->RedoBtn->isEnabled());
    dlg->RedoBtn->click();
    QCOMPARE(dlg->Tree->currentItem()->text(0), QString("organizationalPerson"));
    // Backspace in the view steps back too.
    dlg->activateWindow();
    // The key press needs an active window and the focus on the view.
    QVERIFY(QTest::qWaitForWindowActive(dlg));
    dlg->View->setFocus();
    QTest::keyClick(dlg->View, Qt::Key_Backspace);
    QCOMPARE(dlg->Tree->currentItem(), node);

    // A middle click opens the target in a tab of its own; the first tab
    // keeps its history.
    clickLink(dlg, rowByText(dlg->View, "Superior: organizationalPerson"), Qt::MiddleButton);
    QCOMPARE(dlg->Tabs->count(), 2);
    QCOMPARE(dlg->Tabs->currentIndex(), 1);
    QCOMPARE(dlg->Tabs->tabText(1), QString("organizationalPerson"));
    // The new tab starts with no history, so there is nothing to go back to.
    QVERIFY(!dlg->UndoBtn->isEnabled());
    // Changing tabs also brings back that tab's tree item and the state of its buttons.
    dlg->Tabs->setCurrentIndex(0);
    QCOMPARE(dlg->Tree->currentItem(), node);
    QVERIFY(dlg->UndoBtn->isEnabled());

    // An attribute's classes link back.
    QTreeWidgetItem* cn = childByText(dlg->Tree->topLevelItem(1), "cn,commonName");
    // Attributes are under the second root, and their node text joins all names with commas, so
    // "cn" alone would not match.
    QVERIFY(cn);
    dlg->Tree->setCurrentItem(cn);
    const QStringList cnLines = viewLines(dlg->View);
    QVERIFY(cnLines.contains("Superior: name"));
    QVERIFY(cnLines.contains("Single Value: No"));
    QVERIFY(cnLines.contains("Usage: User applications"));
    // The indent shows that this is a child row: person is listed below a heading as a class that
    // uses cn.
    QVERIFY(cnLines.contains("  person"));
  }

  void exportSchemaWritesTheSubschemaEntry() {
    TSchemaDlg* dlg = main_->ShowSchema();
    QVERIFY(dlg);
    const QString file = home_.filePath("schema.ldif");
    QString result;
    // Queued before the click on btnSave, because the export dialog is modal and the click returns
    // only after it has closed. The timer fires inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
      auto* exportDlg = qobject_cast<TExportDlg*>(QApplication::activeModalWidget());
      if (!exportDlg) return;
      QVERIFY(!exportDlg->SubDirsCbk->isVisible());
      exportDlg->edFileName->setText(file);
      exportDlg->OKBtn->click();
      // Read between the two clicks: OK has filled in the label by the time its click returns, and
      // Cancel then closes the dialog.
      result = exportDlg->ResultLabel->text();
      exportDlg->CancelBtn->click();
    });
    dlg->btnSave->click();
    QCOMPARE(result, QString("Success: 1 Object(s) succesfully exported!"));

    // Never connected; it only serves the entries' constructor, as the records come from the file.
    TLDAPSession none;
    TLDIFFile ldif(file, fmRead);
    QStringList dns, names;
    while (!ldif.Eof()) {
      // A fresh entry for each record, so attributes of one can't mix with those of the next.
      // Records without a DN are passed over.
      TLdapEntry e(&none, QString());
      ldif.ReadRecord(&e);
      if (e.dn().isEmpty()) continue;
      dns << e.dn();
      // LDAP attribute names ignore case, so they are compared in lower case, and sorted below so
      // that their order in the file doesn't matter.
      for (const TLdapAttribute* a : *e.Attributes()) names << a->Name().toLower();
    }
    // Comparing the whole list also proves that exactly one record was written.
    QCOMPARE(dns, QStringList{connection()->Schema()->DN()});
    names.sort();
    QCOMPARE(names, (QStringList{"attributetypes", "ldapsyntaxes", "matchingrules",
                                 "matchingruleuse", "objectclasses"}));
  }

  void doubleClickClosesATabOnlyWhenThereAreTwo() {
    TSchemaDlg* dlg = main_->ShowSchema();
    QVERIFY(dlg);
    // Earlier tests may have left tabs open. Closing the last one until a single tab remains gives
    // a known start.
    while (dlg->Tabs->count() > 1)
      QTest::mouseDClick(dlg->Tabs, Qt::LeftButton, {},
                         dlg->Tabs->tabRect(dlg->Tabs->count() - 1).center());
    QCOMPARE(dlg->Tabs->count(), 1);
    QTest::mouseDClick(dlg->Tabs, Qt::LeftButton, {}, dlg->Tabs->tabRect(0).center());
    QCOMPARE(dlg->Tabs->count(), 1);
    // The remaining tab still has its history object after the double click.
    QVERIFY(dlg->History(0));

    QTreeWidgetItem* person = childByText(dlg->Tree->topLevelItem(0), "person");
    dlg->Tree->setCurrentItem(person);
    clickLink(dlg, rowByText(dlg->View, "Superior: top"), Qt::MiddleButton);
    QCOMPARE(dlg->Tabs->count(), 2);
    QCOMPARE(dlg->Tabs->currentIndex(), 1);
    QTest::mouseDClick(dlg->Tabs, Qt::LeftButton, {}, dlg->Tabs->tabRect(1).center());
    QCOMPARE(dlg->Tabs->count(), 1);
    // The middle click had moved the tree to top; closing that tab returns it to the item of the
    // first one.
    QCOMPARE(dlg->Tree->currentItem(), person);
  }

  void minimisingHidesAndShowSchemaBringsItBack() {
    QPointer<TSchemaDlg> dlg = main_->ShowSchema();
    QVERIFY(dlg);
    dlg->setWindowState(Qt::WindowMinimized);
    // Hiding may happen only once events are processed, so the check is repeated until it holds or
    // times out.
    QTRY_VERIFY(!dlg->isVisible());
    // The same pointer as before: minimising hid the window and did not destroy it.
    QCOMPARE(main_->ShowSchema(), dlg.data());
    QVERIFY(dlg->isVisible());
    QVERIFY(!(dlg->windowState() & Qt::WindowMinimized));
  }

  void unreadableSchemaReachesTheErrorBox() {
    QPointer<TSchemaDlg> dlg = main_->ShowSchema();
    // LDAP version 2 has no schema to read; the change disconnects, which
    // closes the open browser.
    connection()->SetVersion(2);
    // The QPointer turns null when the dialog is destroyed, which takes a turn of the event loop.
    QTRY_VERIFY(!dlg);
    QString shown;
    // Queued first because the error box is modal and holds up ShowSchema until OK is clicked. If
    // no such box appears, shown stays empty and the comparison below fails.
    QTimer::singleShot(0, [&] {
      if (auto* box = qobject_cast<TMessageForm*>(QApplication::activeModalWidget())) {
        shown = box->findChild<QLabel*>("Message")->text();
        box->findChild<QPushButton*>("OK")->click();
      }
    });
    QVERIFY(!main_->ShowSchema());
    QCOMPARE(shown, QString("Can't load LDAP schema"));
    // Changing the version disconnects, so the connection has to be made again. The next test
    // relies on it, and the ShowSchema below proves that the schema can be read once more.
    connection()->SetVersion(3);
    connection()->Connect();
    QVERIFY(main_->ShowSchema());
  }

  void disconnectClosesTheBrowser() {
    QPointer<TSchemaDlg> dlg = main_->ShowSchema();
    QVERIFY(dlg);
    main_->DisconnectBtn->click();
    QCOMPARE(main_->DirectoryTree()->ConnectionCount(), 0);
    QTRY_VERIFY(!dlg);
    // With no connection left there is no schema to show, and the result is null.
    QVERIFY(!main_->ShowSchema());
  }

  void wholeWordSearchGoesOnAndWrapsInItsTab() {
    // The schema is built for the search: cn names both a class and an attribute, cnx is a near
    // miss that a whole-word search must skip, and orphan has a superior that is not defined.
    auto schema = std::make_unique<TLDAPSchema>();
    schema->Attributes()->LoadFromStrings(
        {"( 2.5.4.41 NAME 'name' )", "( 2.5.4.3 NAME ( 'cn' 'commonName' ) SUP name )",
         "( 1.1.1 NAME 'cnx' )", "( 1.1.2 NAME 'orphan' SUP missingSuperior )"});
    schema->ObjectClasses()->LoadFromStrings(
        {"( 1.1.3 NAME 'cn' AUXILIARY )", "( 1.1.4 NAME 'holder' AUXILIARY MAY cnx )"});
    // The dialog takes over the schema, so the local pointer is empty from here on.
    QPointer<TSchemaDlg> dlg = TSchemaDlg::Create(std::move(schema), main_);
    QVERIFY(dlg);
    QVERIFY(!dlg->btnSave->isEnabled());  // no server to export from
    dlg->WholeWordsCbx->setChecked(true);
    // The spaces around the text must not count, or cn would not be found.
    dlg->SearchEdit->setText(" cn ");
    QTreeWidgetItem* classCn = childByText(dlg->Tree->topLevelItem(0), "cn");
    QTreeWidgetItem* attrCn = childByText(dlg->Tree->topLevelItem(1), "cn,commonName");
    QVERIFY(classCn && attrCn);
    // Classes come before attributes in the tree. The first Enter finds the class, the second goes
    // on to the attribute, and the third wraps round to the class, passing over cnx and holder,
    // which merely mentions cnx.
    const QList<QTreeWidgetItem*> expected = {classCn, attrCn, classCn};
    for (QTreeWidgetItem* e : expected) {
      QTest::keyClick(dlg->SearchEdit, Qt::Key_Return);
      QCOMPARE(dlg->Tree->currentItem(), e);
      QCOMPARE(dlg->Tabs->count(), 1);
    }
    // Enter on the check box searches as well.
    QTest::keyClick(dlg->WholeWordsCbx, Qt::Key_Return);
    // The search goes on from the class where the loop ended, so the attribute is next.
    QCOMPARE(dlg->Tree->currentItem(), attrCn);
    // cnx is found by its own whole name; a text nothing has changes nothing.
    QCOMPARE(dlg->Search("cnx", true, false)->text(0), QString("cnx"));
    // A failed search returns null and leaves the tree on cnx.
    QVERIFY(!dlg->Search("nothing", true, false));
    QCOMPARE(dlg->Tree->currentItem()->text(0), QString("cnx"));

    // A new text searched from a shown item asks for a tab of its own.
    dlg->SearchEdit->setText("orphan");
    QTest::keyClick(dlg->SearchEdit, Qt::Key_Return);
    // Repeating cn stayed in one tab; the changed text opens a second one, named after what was
    // found.
    QCOMPARE(dlg->Tabs->count(), 2);
    QCOMPARE(dlg->Tabs->tabText(dlg->Tabs->currentIndex()), QString("orphan"));
    // The superior is not in the schema: a plain row with the schema's text.
    QTreeWidgetItem* superior = rowByText(dlg->View, "Superior: missingSuperior");
    QVERIFY(superior);
    // No schema item stands behind the row, so there is no link to click either.
    QVERIFY(!TSchemaDlg::ItemOf(superior));
    QVERIFY(dlg->LinkRect(superior).isEmpty());
    dlg->close();
    // Closing destroys this dialog, unlike minimising, which only hides the browser.
    QTRY_VERIFY(!dlg);
  }
};

// Creates the application and runs the slots. The moc file is included below because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_MAIN(SchemaBrowserTest)
#include "SchemaBrowserTest.moc"
