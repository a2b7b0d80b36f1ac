// The search window as a user drives it: the main window connects the
// start-up account on the fixture's slapd, a unit is focused and "Поиск"
// opens the window on it; searches, result tabs, sorting, the attribute
// picker, the regular-expression filter, saved queries, the export, Go to
// and what a disconnect does while a search runs.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "browser/Search.h"
#include "browser/ui/ListViewDlg.h"
#include "browser/ui/PickAttributesDlg.h"
#include "browser/ui/SearchFrm.h"
#include "browser/ui/SearchResults.h"
#include "directory/AccountEditors.h"
#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "directory/TextFile.h"
#include "platform/Interaction.h"
#include "sync/ui/ConnectionNode.h"
#include "sync/ui/LdapTreeView.h"
#include "sync/ui/Main.h"
#include "tests/gui/MainWindowEnv.h"
#include "tests/gui/ModalDriver.h"
#include "tests/gui/SearchWindow.h"
#include "tests/gui/TreeItems.h"
#include "tests/support/AdLdif.h"
#include "tests/support/ProgramSetup.h"
#include "tests/support/TestServers.h"
#include "tests/support/VexmoraTestDb.h"

using vxtest::TestServers;

using vxtest::childByText;

namespace {

// An empty `mail` leaves the attribute out of the entry instead of writing an empty value. Jo
// Smith is built this way, so searches by mail address do not find that user.
QString userLdif(const QString& dn, const QString& cn, const QString& sn, const QString& mail) {
  QList<QPair<QString, QByteArray>> attrs{{"cn", cn.toUtf8()}, {"sn", sn.toUtf8()}};
  if (!mail.isEmpty()) attrs.append({"mail", mail.toUtf8()});
  return vxtest::adUserLdif(dn, QUuid(), attrs);
}

// The first RDN values of the rows, in row order.
QStringList rowNames(TSearchListView* view) {
  // A missing view, or one whose search failed and left no list, gives an empty result, so a
  // comparison in a test fails normally instead of dereferencing null.
  QStringList names;
  if (!view || !view->SearchList()) return names;
  for (int i = 0; i < view->RowCount(); ++i)
    names << RdnValue(view->SearchList()->Entries()->Items(i)->dn());
  return names;
}

QStringList headers(TSearchListView* view) {
  QStringList h;
  for (int c = 0; c < view->model()->columnCount(); ++c)
    h << view->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
  return h;
}

void clickHeader(TSearchListView* view, int column) {
  QHeaderView* h = view->header();
  // The click lands in the middle of the section, away from the edges where a header starts a
  // resize instead of a sort. The position is in viewport coordinates, which is why the event goes
  // to the viewport and not to the header itself.
  const QPoint p(h->sectionViewportPosition(column) + h->sectionSize(column) / 2, h->height() / 2);
  QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, p);
}

void selectRows(TSearchListView* view, std::initializer_list<int> rows) {
  // `Select` adds to what is already selected, so the old selection is dropped first; afterwards
  // exactly the given rows are selected.
  view->clearSelection();
  for (int r : rows)
    view->selectionModel()->select(view->model()->index(r, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, and these cases depend on it: one
// main window and one search window are shared, and the base path, options and history that one
// case leaves are what the next one finds. A new case has to go where the window is open, and
// should put back the options that later cases check.
class SearchFrmTest : public QObject {
  Q_OBJECT

  QTemporaryDir home_;
  vxtest::VexmoraTestDb db_;
  std::unique_ptr<vx::UnattendedInteraction> interaction_;
  // Collects the texts passed to the interaction handler. Cases that count messages clear it
  // first, since it keeps growing over the whole run.
  QStringList messages_;
  // Owns the second account. It is a member because the connection opened on that account stays up
  // after the case that makes it; the main window is deleted in cleanupTestCase, before this
  // storage goes.
  std::unique_ptr<TXmlConfigStorage> storage_;
  TMainFrm* main_ = nullptr;
  QString base_;
  // Becomes null when the window is destroyed, which is how the cases see that closing or
  // disconnecting really freed it.
  QPointer<TSearchFrm> frm_;

  TLdapTreeView* tree() const { return main_->DirectoryTree(); }

  // Focuses the unit (its node text, the RDN) in the main tree and opens the window with "Поиск".
  TSearchFrm* openOn(const QString& unit) { return vxtest::openSearchOn(main_, unit); }

  TSearchListView* active() const { return frm_->ActiveList(); }

  // Enter in the name field, as the user starts a search.
  void searchName(const QString& name, const QString& mail = {}) {
    // Earlier cases leave other pages in front, so the name page is brought back before typing.
    // The search runs inside the Enter key event, so callers can check the results as soon as this
    // returns.
    frm_->PageControl->setCurrentWidget(frm_->SearchSheet);
    frm_->edName->setText(name);
    frm_->edEmail->setText(mail);
    QTest::keyClick(frm_->edName, Qt::Key_Return);
  }

  // Brings the results back to a single empty tab and empties the inputs that shape a filter. The
  // base path, search level, alias handling and regular-expression check boxes are left alone, so
  // a case that changes them has to restore them or count on the next one setting its own.
  void clearAll() {
    QTest::mouseClick(frm_->ClearAllBtn, Qt::LeftButton);
    frm_->Memo1->clear();
    frm_->edRegExp->clear();
    frm_->edName->clear();
    frm_->edEmail->clear();
    frm_->cbAttributes->setEditText(QString());
  }

 private slots:
  void initTestCase() {
    const TestServers& srv = TestServers::instance();
    QVERIFY2(srv.isValid(), "servers.env missing");
    // Messages go to the list instead of a box that would wait for a click and hang the run.
    interaction_ = std::make_unique<vx::UnattendedInteraction>(
        [this](const QString& s) { messages_ << s; });
    vx::setInteraction(interaction_.get());

    // A random unit name keeps runs on the same server apart. The number is written as eight
    // hexadecimal digits padded with zeros, so 255 would give "find-000000ff".
    const QString unit =
        QString("find-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
    base_ = "ou=" + unit + "," + srv.baseDn();
    QString ldif = "dn: " + base_ + "\nobjectClass: organizationalUnit\nou: " + unit + "\n\n";
    const QString sales = "ou=Sales," + base_;
    // A parent has to come before its children in the LDIF, or the server refuses the child. Sales
    // holds four users, so a search over it without conditions gives 5 rows with the unit itself.
    // The surnames and mail addresses differ so that each filter below picks a known subset.
    ldif += vxtest::adUnitLdif(sales, "Sales");
    ldif += userLdif("cn=Anna Berg," + sales, "Anna Berg", "Berg", "anna@example.com");
    ldif += userLdif("cn=Bob Jones," + sales, "Bob Jones", "Jones", "bob@example.com");
    ldif += userLdif("cn=Jo Smith," + sales, "Jo Smith", "Smith", "");
    ldif += userLdif("cn=Carl," + sales, "Carl", "Adams", "carl@x.org");
    ldif += vxtest::adUnitLdif("ou=Staff," + base_, "Staff");
    // Staff gets one entry with an account editor (pat) and one without (Desk), for the case that
    // tests Properties.
    ldif += "dn: uid=pat,ou=Staff," + base_ +
            "\nobjectClass: account\nobjectClass: posixAccount\nuid: pat\ncn: Pat\n"
            "uidNumber: 5000\ngidNumber: 5000\nhomeDirectory: /home/pat\n\n";
    ldif += "dn: cn=Desk,ou=Staff," + base_ + "\nobjectClass: device\ncn: Desk\n\n";
    ldif += vxtest::adUnitLdif("ou=Bulk," + base_, "Bulk");
    // Thirty users, u00 to u29, and their unit make 31 entries, enough to spread a search over
    // many small pages.
    for (int i = 0; i < 30; ++i)
      ldif += userLdif(QString("cn=u%1,ou=Bulk,").arg(i, 2, 10, QChar('0')) + base_,
                       QString("u%1").arg(i, 2, 10, QChar('0')), "Bulk", "");
    QString out;
    QVERIFY2(vxtest::ldapModify(srv, ldif, &out), qPrintable(out));

    QString error;
    // The configuration must be in place before the main window is built, because the window
    // connects the start-up account by itself; the single connection checked below comes from
    // that.
    QVERIFY2(vxtest::prepareMainWindow(home_, db_, "vxsearch", &error, base_), qPrintable(error));
    main_ = new TMainFrm({"VxLdapIntegration"});
    main_->show();
    QCOMPARE(tree()->ConnectionCount(), 1);
  }

  void cleanupTestCase() {
    // The window goes first, while the configuration and the interaction handler it may use still
    // exist. If the set-up stopped early, `main_` is still null and the delete does nothing.
    delete main_;
    FreeGlobalConfig();
    vx::setInteraction(nullptr);
  }

  void opensOnTheFocusedUnit() {
    QVERIFY(main_->SearchBtn->isEnabled());
    // The window opened here is the one the following cases work in, until
    // settingsSurviveReopening closes it and opens another.
    frm_ = openOn("ou=Sales");
    QVERIFY(frm_);
    QVERIFY(frm_->isVisible());
    QCOMPARE(frm_->windowTitle(), QString("Search"));
    QCOMPARE(frm_->cbBasePath->currentText(), "ou=Sales," + base_);
    QCOMPARE(frm_->StatusPanels[0]->text(), "Server: " + TestServers::instance().ldapHost());
    QCOMPARE(frm_->ResultPages->count(), 1);
    QCOMPARE(frm_->ResultPages->tabText(0), QString("Search results:"));
    // Nothing to save or go to yet.
    QVERIFY(!frm_->ActSave->isEnabled());
    QVERIFY(!frm_->ActGoto->isEnabled());
  }

  void nameAndEnterGiveATab() {
    // "jo" is matched inside the values and without regard to case: Bob Jones is found by his
    // surname, Jo Smith by the first name. The names are sorted before comparing, because the
    // server promises no order.
    searchName("jo");
    QCOMPARE(frm_->ResultPages->count(), 1);  // the empty first tab is used
    QStringList names = rowNames(active());
    names.sort();
    QCOMPARE(names, (QStringList{"Bob Jones", "Jo Smith"}));
    QCOMPARE(frm_->ResultPages->tabText(0),
             QString("(|(uid=*jo*)(displayName=*jo*)(cn=*jo*)(sn=*jo*))"));
    QCOMPARE(frm_->StatusPanels[1]->text(), QString("2 object(s) retrieved."));
    QVERIFY(frm_->ActSave->isEnabled());
    QCOMPARE(frm_->cbBasePath->itemText(0), "ou=Sales," + base_);
  }

  // A typed value cannot end the assertion: the filter stays valid.
  void typedParenthesesAreValues() {
    messages_.clear();
    // Put in unescaped, this text would close the assertion and start a second one. The
    // parentheses must arrive as \29 and \28, which makes them part of the value; no entry has
    // such a value, so the result is empty but no error is reported.
    searchName("jo)(cn=*");
    QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join('\n')));
    QCOMPARE(active()->RowCount(), 0);
    QVERIFY(frm_->ResultPages->tabText(frm_->ResultPages->currentIndex()).contains("jo\\29\\28cn=*"));
  }

  // The directory's error is shown; the tab stays empty for the next search.
  void failingSearchLeavesThePageEmpty() {
    clearAll();
    messages_.clear();
    // No such unit was created, so the server answers with an error instead of an empty result.
    // The failed search must leave no list behind and open no extra tab.
    frm_->cbBasePath->setEditText("ou=Missing," + base_);
    searchName("jo");
    QCOMPARE(messages_.size(), 1);
    QVERIFY2(messages_.front().startsWith("Error: "), qPrintable(messages_.front()));
    QCOMPARE(frm_->ResultPages->count(), 1);
    QVERIFY(!active()->SearchList());
    QVERIFY(!frm_->ActClearAll->isEnabled());
    // clearAll does not touch the base path, so it is put back here for the cases that follow.
    frm_->cbBasePath->setEditText("ou=Sales," + base_);
  }

  void starAndMailGiveDnAndMail() {
    clearAll();
    frm_->cbAttributes->setEditText("*,mail");
    // Anna and Bob are the two users with this domain; Carl's address ends in x.org and Jo Smith
    // has none.
    searchName("", "example.com");
    QCOMPARE(headers(active()), (QStringList{"DN", "mail"}));
    // The DN column: 400 pixels at least, and its longest DN whole where the
    // view has room for it.
    int longest = 0;
    for (int r = 0; r < active()->RowCount(); ++r)
      longest = std::max(longest, active()->fontMetrics().horizontalAdvance(
                                      active()->model()->index(r, 0).data().toString()));
    QVERIFY(active()->header()->sectionSize(0) >= std::max(400, longest));
    // The sort works on the list behind the view, so the model is reloaded to follow it. This
    // fixes Anna before Bob whatever order the server sent.
    active()->SearchList()->Sort(-1, true);
    active()->Model()->Reload();
    QCOMPARE(active()->model()->index(0, 1).data().toString(), QString("anna@example.com"));
    QCOMPARE(active()->model()->index(1, 1).data().toString(), QString("bob@example.com"));
  }

  void secondSearchOpensATabEmptyOneIsReused() {
    clearAll();
    searchName("anna");
    QCOMPARE(frm_->ResultPages->count(), 1);
    // The first tab holds a result, so this search opens a second one. It finds nothing, and the
    // search for "bob" then fills that empty tab instead of adding a third.
    searchName("zzz");
    QCOMPARE(frm_->ResultPages->count(), 2);
    QCOMPARE(active()->RowCount(), 0);
    searchName("bob");
    QCOMPARE(frm_->ResultPages->count(), 2);
    QCOMPARE(rowNames(active()), QStringList{"Bob Jones"});
  }

  void sortingByDnAndByAttribute() {
    clearAll();
    frm_->cbAttributes->setEditText("sn");
    searchName("", "");  // the users and units below the base
    TSearchListView* view = active();
    QCOMPARE(view->RowCount(), 5);
    clickHeader(view, 0);
    QCOMPARE(rowNames(view), (QStringList{"Anna Berg", "Bob Jones", "Carl", "Jo Smith", "Sales"}));
    // A second click on the same header reverses the order, which brings the unit from last place
    // to first.
    clickHeader(view, 0);
    QCOMPARE(rowNames(view).first(), QString("Sales"));
    // The surnames in order are Adams, Berg, Jones and Smith, so Carl leads the users here
    // although he was third by DN.
    clickHeader(view, 1);
    // By the first sn value; the unit has none and comes first.
    QCOMPARE(rowNames(view), (QStringList{"Sales", "Carl", "Anna Berg", "Bob Jones", "Jo Smith"}));
    QCOMPARE(view->header()->sortIndicatorSection(), 1);
  }

  void closingATabShowsTheNextCount() {
    clearAll();
    searchName("anna");
    // The first tab keeps one row and this one gets two, so the count in the status bar shows
    // which tab it describes once the second is closed.
    searchName("", "example.com");
    QCOMPARE(frm_->ResultPages->count(), 2);
    QCOMPARE(frm_->StatusPanels[1]->text(), QString("2 object(s) retrieved."));
    QPointer<TSearchListView> closed = active();
    QTabBar* bar = frm_->ResultPages->tabBar();
    // Some styles place close buttons on the left, where this lookup finds none; the check below
    // then stops the case before the click.
    QWidget* close = bar->tabButton(1, QTabBar::RightSide);
    QVERIFY(close);
    QTest::mouseClick(close, Qt::LeftButton);
    QVERIFY(!closed);  // freed with its entries
    QCOMPARE(frm_->ResultPages->count(), 1);
    QCOMPARE(frm_->StatusPanels[1]->text(), QString("1 object(s) retrieved."));
  }

  void attributePicker() {
    clearAll();
    frm_->PageControl->setCurrentWidget(frm_->OptionsSheet);
    frm_->cbAttributes->setEditText("*,MAIL");
    QStringList use;
    bool removeEnabled = false;
    // The handler has to be set before the click, because the click does not return until the
    // modal dialog is closed. What it sees is stored in locals and checked afterwards: a failed
    // check inside the lambda would leave the lambda alone, not the test.
    vxtest::whenModal([&](QWidget* w) {
      auto* dlg = qobject_cast<TPickAttributesDlg*>(w);
      if (!dlg) return;
      for (int i = 0; i < dlg->DstList->count(); ++i) use << dlg->DstList->item(i)->text();
      removeEnabled = dlg->ExcludeBtn->isEnabled() && dlg->ExAllBtn->isEnabled();
      const auto cn = dlg->SrcList->findItems("cn,commonName", Qt::MatchExactly);
      if (cn.size() == 1) cn.front()->setSelected(true);
      QTest::mouseClick(dlg->IncludeBtn, Qt::LeftButton);
      QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
    });
    QTest::mouseClick(frm_->edAttrBtn, Qt::LeftButton);
    // A name the schema lacks stays as typed; a known one shows all its names.
    QCOMPARE(use, (QStringList{"*", "mail,rfc822Mailbox"}));
    QVERIFY(removeEnabled);
    // "MAIL" was matched without regard to case and comes back in the schema's spelling, and an
    // attribute with several names is written by its first one, so "cn,commonName" gives "cn".
    QCOMPARE(frm_->cbAttributes->currentText(), QString("*,mail,cn"));
    vxtest::whenModal([](QWidget* w) {
      if (auto* dlg = qobject_cast<TPickAttributesDlg*>(w)) {
        // The list is emptied and then cancelled, so the unchanged text below proves that the
        // dialog's edits reach the field on OK alone.
        QTest::mouseClick(dlg->ExAllBtn, Qt::LeftButton);
        QTest::mouseClick(dlg->CancelBtn, Qt::LeftButton);
      }
    });
    QTest::mouseClick(frm_->edAttrBtn, Qt::LeftButton);
    QCOMPARE(frm_->cbAttributes->currentText(), QString("*,mail,cn"));
  }

  void regexFilterThinsRowsBadOneStops() {
    clearAll();
    frm_->PageControl->setCurrentWidget(frm_->RegExSheet);
    // The server returns all five entries of Sales and the expression is applied to them
    // afterwards. Berg and Jones match; Smith and Adams do not, and the unit has no surname to
    // match. Both numbers appear in the status text.
    frm_->edRegExp->setPlainText("sn=^[BJ]");
    QTest::mouseClick(frm_->StartBtn, Qt::LeftButton);
    QStringList names = rowNames(active());
    names.sort();
    QCOMPARE(names, (QStringList{"Anna Berg", "Bob Jones"}));
    QCOMPARE(frm_->StatusPanels[1]->text(),
             QString("5 object(s) retrieved, 2 object(s) match regular expression."));
    // The statement's attribute was fetched.
    QVERIFY(active()->SearchList()->Attributes().contains("sn"));
    frm_->cbxReCase->setChecked(false);
    // Both statements must hold. With case ignored, the first keeps Berg and Jones, and the second
    // drops Anna Berg because "anna" occurs in her name; the expression need not cover the whole
    // value.
    frm_->edRegExp->setPlainText("(sn=^[bj])(cn!=anna)");
    QTest::mouseClick(frm_->StartBtn, Qt::LeftButton);
    QCOMPARE(rowNames(active()), QStringList{"Bob Jones"});
    // settingsSurviveReopening expects this box to be checked, so it is set back here.
    frm_->cbxReCase->setChecked(true);

    const int tabs = frm_->ResultPages->count();
    messages_.clear();
    // The name ends at the blank, so "n" is read where an operator should stand. The error must
    // come before a search starts: the number of tabs stays the same and one message is shown.
    frm_->edRegExp->setPlainText("c n=x");
    QTest::mouseClick(frm_->StartBtn, Qt::LeftButton);
    QCOMPARE(frm_->ResultPages->count(), tabs);
    QCOMPARE(messages_.size(), 1);
    QVERIFY2(messages_.front().contains("Invalid operator \"n\"!"), qPrintable(messages_.front()));
    frm_->edRegExp->clear();
  }

  void customFilterAndSavedQueries() {
    clearAll();
    frm_->PageControl->setCurrentWidget(frm_->CustomSheet);
    QVERIFY(!frm_->ActStart->isEnabled());  // nothing typed yet
    QTest::keyClicks(frm_->Memo1, "(sn=Adams)");
    QVERIFY(frm_->ActStart->isEnabled());
    QTest::keyClick(frm_->Memo1, Qt::Key_Return);
    QCOMPARE(frm_->Memo1->toPlainText(), QString("(sn=Adams)"));  // Enter started, not typed
    QCOMPARE(rowNames(active()), QStringList{"Carl"});
    // On another tab the typed filter still wins over the empty fields.
    frm_->PageControl->setCurrentWidget(frm_->OptionsSheet);
    QTest::mouseClick(frm_->StartBtn, Qt::LeftButton);
    QCOMPARE(frm_->ResultPages->tabText(frm_->ResultPages->currentIndex()), QString("(sn=Adams)"));

    frm_->PageControl->setCurrentWidget(frm_->CustomSheet);
    frm_->cbFilters->setEditText("Adams");
    QVERIFY(frm_->SaveFilterBtn->isEnabled());
    QTest::mouseClick(frm_->SaveFilterBtn, Qt::LeftButton);
    TAccount* account = frm_->Connection()->Account();
    QCOMPARE(account->ReadString("Search\\Filters\\Adams"), QString("(sn=Adams)"));
    // The filter text is emptied and the name changed to something unsaved first, so the text can
    // come back only by loading the saved query under the new name.
    frm_->Memo1->clear();
    frm_->cbFilters->setEditText("other");
    frm_->cbFilters->setEditText("adams");  // a saved name, in any case
    QCOMPARE(frm_->Memo1->toPlainText(), QString("(sn=Adams)"));
    // A "\" would make a sub-key: refused.
    messages_.clear();
    frm_->cbFilters->setEditText("a\\b");
    QTest::mouseClick(frm_->SaveFilterBtn, Qt::LeftButton);
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(frm_->cbFilters->findText("a\\b"), -1);
    QVERIFY(!account->ValueExist("Search\\Filters\\a\\b"));
    frm_->cbFilters->setEditText("Adams");
    QTest::mouseClick(frm_->DeleteFilterBtn, Qt::LeftButton);
    QVERIFY(!account->ValueExist("Search\\Filters\\Adams"));
    QCOMPARE(frm_->cbFilters->findText("Adams"), -1);
    // A quoted filter needs its closing quote.
    messages_.clear();
    frm_->Memo1->setPlainText("'(sn=Adams)");
    QTest::mouseClick(frm_->StartBtn, Qt::LeftButton);
    QCOMPARE(messages_, QStringList{"Error: Unclosed string!"});
    frm_->Memo1->clear();
  }

  // A saved query in place of the name field, chosen in "Choose query".
  void savedQueryInPlaceOfAField() {
    clearAll();
    TAccount* account = frm_->Connection()->Account();
    // The queries are written straight into the account, under the same key the save button uses,
    // and the dialog lists them from there. "%s" marks the place for what is typed in the field:
    // "Berg" turns "(sn=%s)" into "(sn=Berg)".
    account->WriteString("Search\\Filters\\BySurname", "(sn=%s)");
    account->WriteString("Search\\Filters\\Adams", "(sn=Adams)");
    // Sets up the answer to the dialog and then presses the button that opens it; an empty name
    // stands for Cancel. The button is a toggle, so this works only while it is released: pressing
    // it when checked gives the field back without a dialog.
    auto choose = [this](const QString& name) {
      vxtest::whenModal([name](QWidget* w) {
        auto* dlg = qobject_cast<TListViewDlg*>(w);
        if (!dlg) return;
        QTreeWidget* rows = dlg->Items();
        for (int i = 0; i < rows->topLevelItemCount(); ++i)
          if (rows->topLevelItem(i)->text(0) == name) rows->setCurrentItem(rows->topLevelItem(i));
        if (name.isEmpty())
          QTest::mouseClick(dlg->CancelBtn, Qt::LeftButton);
        else
          QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
      });
      QTest::mouseClick(frm_->sbCustom1, Qt::LeftButton);
    };
    frm_->PageControl->setCurrentWidget(frm_->SearchSheet);
    choose("BySurname");
    QVERIFY(frm_->sbCustom1->isChecked());
    QCOMPARE(frm_->lbName->text(), QString("BySurname"));
    QCOMPARE(frm_->edCustom1->text(), QString("(sn=%s)"));
    QVERIFY(frm_->edCustom1->isVisible() && frm_->edName->isVisible());
    QCOMPARE(frm_->edName->width(), 129);
    frm_->edName->setText("Berg");
    QTest::keyClick(frm_->edName, Qt::Key_Return);
    QCOMPARE(rowNames(active()), QStringList{"Anna Berg"});
    // Released, the field is itself again.
    QTest::mouseClick(frm_->sbCustom1, Qt::LeftButton);
    QCOMPARE(frm_->lbName->text(), QString("&Name:"));
    QVERIFY(!frm_->edCustom1->isVisible());
    // Without "%s" the field has nothing to give.
    choose("Adams");
    QVERIFY(!frm_->edName->isVisible());
    QTest::mouseClick(frm_->StartBtn, Qt::LeftButton);
    QCOMPARE(rowNames(active()), QStringList{"Carl"});
    QTest::mouseClick(frm_->sbCustom1, Qt::LeftButton);
    // The press had already toggled the button, so cancelling has to release it again and keep the
    // plain name field.
    choose("");
    QVERIFY(!frm_->sbCustom1->isChecked());
    QVERIFY(frm_->edName->isVisible());
  }

  void exportSelectedRows() {
    clearAll();
    searchName("", "");
    TSearchListView* view = active();
    QCOMPARE(view->RowCount(), 5);
    // The rows are not adjacent, so an export of a plain range or of the whole list would fail the
    // comparison.
    selectRows(view, {0, 2, 3});
    QVERIFY(frm_->ActSaveSelected->isEnabled());
    QTemporaryDir dir;
    vxtest::whenModal([&](QWidget* w) {
      auto* dlg = qobject_cast<QFileDialog*>(w);
      if (!dlg) return;
      dlg->findChild<QComboBox*>("EncodingCombo")->setCurrentText("Unicode");
      auto* types = dlg->findChild<QComboBox*>("fileTypeCombo");
      // Two steps down select the third file type. The name is typed without an extension, and the
      // file is looked for as rows.csv, so the extension has to come from the chosen type.
      QTest::keyClick(types, Qt::Key_Down);
      QTest::keyClick(types, Qt::Key_Down);
      dlg->findChild<QLineEdit*>("fileNameEdit")->setText(dir.filePath("rows"));
      QMetaObject::invokeMethod(dlg, "accept");
    });
    frm_->ActSaveSelected->trigger();
    QFile f(dir.filePath("rows.csv"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    TTextStream text;
    text.LoadFromBytes(f.readAll());
    QVERIFY(text.Bytes().startsWith(TTextStream::Bom(feUnicode_LE)));
    // Moves past the byte-order mark, which would otherwise end up in the first line and spoil its
    // comparison.
    text.ReadHeader();
    const QStringList lines = text.GetText().split("\r\n", Qt::SkipEmptyParts);
    // Three selected rows give three lines, so no line with column titles is written. Each is
    // compared with the same row's caption put through CsvLine.
    QCOMPARE(lines.size(), 3);
    for (int i = 0; i < 3; ++i)
      QCOMPARE(lines[i], CsvLine(view->SearchList()->RowCaption(std::vector{0, 2, 3}[size_t(i)]), {}));
  }

  void browseAndGoToUseTheSearchsConnection() {
    clearAll();
    // Picks the unit in the browse dialog and accepts it. Nothing is searched yet: the choice just
    // lands in the base path field.
    vxtest::whenModal([](QWidget* w) {
      auto* pick = w->findChild<QTreeWidget*>("PickTree");
      if (!pick) return;
      QTreeWidgetItem* staff = childByText(pick->topLevelItem(0), "ou=Staff");
      if (staff) pick->setCurrentItem(staff);
      QMetaObject::invokeMethod(w, "accept");
    });
    QTest::mouseClick(frm_->PathBtn, Qt::LeftButton);
    QCOMPARE(frm_->cbBasePath->currentText(), "ou=Staff," + base_);
    frm_->cbBasePath->setEditText("ou=Sales," + base_);
    searchName("carl");
    QCOMPARE(active()->RowCount(), 1);

    // A second tab on the directory's top becomes current in the main window.
    const TestServers& srv = TestServers::instance();
    storage_ = std::make_unique<TXmlConfigStorage>(home_.filePath("second.dwc"));
    storage_->SetPasswordCanSave(true);
    TAccount* second = storage_->RootFolder()->Items()->AddAccount("Second", true);
    second->SetServer(srv.ldapHost());
    second->SetPort(srv.ldapPort());
    second->SetBase(srv.baseDn());
    second->SetUser(srv.adminDn());
    second->SetPassword(srv.adminPassword());
    tree()->ServerConnect(second);
    QCOMPARE(tree()->ConnectionCount(), 2);
    // Go to is worth testing only while another connection is current, since it has to switch back
    // to the one the search ran on.
    QVERIFY(tree()->CurrentConnection() != frm_->Connection());

    selectRows(active(), {0});
    QVERIFY(frm_->ActGoto->isEnabled());
    frm_->ActGoto->trigger();
    QCOMPARE(tree()->CurrentConnection(), frm_->Connection());
    // Tree widget items are not QObjects, so a qobject_cast is not possible here.
    auto* node = dynamic_cast<TLdapTreeItem*>(main_->LDAPTree->currentItem());
    QVERIFY(node);
    QCOMPARE(node->dn(), "cn=Carl,ou=Sales," + base_);
  }

  // Properties opens the editor of the entry's kind; entries of no kind
  // with an editor leave it disabled.
  void propertiesOpensTheEditorOfTheKind() {
    // Stands in for the real editors and records each user dialog asked for as the DN and the
    // mode's number, so no dialog opens and the call can be compared as text.
    struct Editors : IAccountEditors {
      QStringList opened;
      void UserDlg(QObject*, const QString& dn, TConnection*, TEditMode mode) override {
        opened << QString("%1 %2").arg(dn).arg(int(mode));
      }
    } editors;
    SetAccountEditors(&editors);
    clearAll();
    frm_->cbBasePath->setEditText("ou=Staff," + base_);
    frm_->PageControl->setCurrentWidget(frm_->CustomSheet);
    // Matches one entry of each sort, so a single result shows Properties both disabled and
    // enabled. Go to needs no editor and works for Desk as well.
    frm_->Memo1->setPlainText("(|(uid=pat)(cn=Desk))");
    QTest::mouseClick(frm_->StartBtn, Qt::LeftButton);
    TSearchListView* view = active();
    view->SearchList()->Sort(-1, true);
    view->Model()->Reload();
    QCOMPARE(rowNames(view), (QStringList{"Desk", "pat"}));
    selectRows(view, {0});
    QVERIFY(frm_->ActGoto->isEnabled());
    QVERIFY(!frm_->ActProperties->isEnabled());
    selectRows(view, {1});
    QVERIFY(frm_->ActProperties->isEnabled());
    frm_->ActProperties->trigger();
    SetAccountEditors(nullptr);
    QCOMPARE(editors.opened, QStringList{"uid=pat,ou=Staff," + base_ + " 1"});
    frm_->Memo1->clear();
  }

  void settingsSurviveReopening() {
    frm_->cbSearchLevel->setCurrentIndex(1);
    frm_->cbDerefAliases->setCurrentIndex(3);
    frm_->cbxReGreedy->setChecked(false);
    frm_->cbxReMultiline->setChecked(true);
    frm_->cbAttributes->setEditText("sn,mail");
    // Running a search is what puts the base path and the attribute list into their histories. The
    // base is still Staff from the case before, which is why Staff is expected first after
    // reopening and Sales further down.
    searchName("anna");
    frm_->resize(700, 600);
    frm_->close();
    // The window is destroyed some time after close() returns, so the check waits for the pointer
    // to become null.
    QTRY_VERIFY(!frm_);
    frm_ = openOn("");
    QVERIFY(frm_);
    QCOMPARE(frm_->cbBasePath->currentText(), base_);
    QCOMPARE(frm_->cbBasePath->itemText(0), "ou=Staff," + base_);
    QVERIFY(frm_->cbBasePath->findText("ou=Sales," + base_) > 0);
    QCOMPARE(frm_->cbAttributes->itemText(0), QString("sn,mail"));
    QCOMPARE(frm_->cbSearchLevel->currentIndex(), 1);
    QCOMPARE(frm_->cbDerefAliases->currentIndex(), 3);
    QVERIFY(!frm_->cbxReGreedy->isChecked());
    QVERIFY(frm_->cbxReCase->isChecked());
    QVERIFY(frm_->cbxReMultiline->isChecked());
    QCOMPARE(frm_->size(), QSize(700, 600));
    frm_->cbSearchLevel->setCurrentIndex(2);
  }

  // Between pages only repaints and Esc get through: a click on "Отключиться"
  // is held back, Esc stops the search with what was read.
  void disconnectDuringASearchWaits() {
    clearAll();
    frm_->cbBasePath->setEditText("ou=Bulk," + base_);
    frm_->cbSearchLevel->setCurrentIndex(2);
    TConnection* connection = frm_->Connection();
    const int pageSize = connection->PageSize;
    // With two entries a page, the 31 entries take 16 pages, which leaves many gaps between pages
    // where events can be handled. The old size is kept and restored at the end, as the connection
    // is shared.
    connection->PageSize = 2;
    bool clicked = false;
    // The zero timer is armed before the search and fires while it runs, between two pages;
    // `clicked` records that a search really was under way. Both the disconnect and the close must
    // then have no effect, so the window, the connection and all 31 rows are still there.
    QTimer::singleShot(0, main_, [&] {
      clicked = frm_->Searching();
      QTest::mouseClick(main_->DisconnectBtn, Qt::LeftButton);
      frm_->close();
    });
    searchName("", "");
    QVERIFY(clicked);
    QVERIFY(frm_);
    QVERIFY(frm_->isVisible());
    QVERIFY(connection->Connected());
    QCOMPARE(active()->RowCount(), 31);

    QTimer::singleShot(0, main_, [&] { QTest::keyClick(frm_->edName, Qt::Key_Escape); });
    searchName("", "");
    QVERIFY(frm_ && frm_->isVisible());  // the Esc stopped the search, not the window
    // Fewer than 31 rows prove that Esc cut the search short, and the status text has to give the
    // number actually read, not the number expected.
    QVERIFY(active()->RowCount() < 31);
    QCOMPARE(frm_->StatusPanels[1]->text(), RetrievedText(active()->RowCount()));
    connection->PageSize = pageSize;

    // Now the click goes through: the tab closes, and with it the window.
    QVERIFY(tree()->ShowConnection(connection));
    QTest::mouseClick(main_->DisconnectBtn, Qt::LeftButton);
    QTRY_VERIFY(!frm_);
    QCOMPARE(tree()->ConnectionCount(), 1);
  }
};

// Provides main() with a QApplication. The moc output is included after it because the Q_OBJECT
// class is declared in this source file and not in a header.
QTEST_MAIN(SearchFrmTest)
#include "SearchFrmTest.moc"
