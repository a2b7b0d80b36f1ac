// The list-view dialog, the entry picker against the fixture's slapd, and the
// size grip.
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSizeGrip>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "browser/ui/ListViewDlg.h"
#include "browser/ui/PickupDlg.h"
#include "browser/ui/SizeGrip.h"
#include "directory/ui/ImageList.h"
#include "directory/ui/MainWindowView.h"
#include "tests/gui/LdapSubtree.h"
#include "tests/gui/ModalDriver.h"

namespace {

// An empty title or mail is left out, so the entry lacks the attribute instead of holding an empty
// value. The blank line at the end closes the record.
QString personLdif(const QString& dn, const QString& cn, const QString& title,
                   const QString& mail) {
  QString s = "dn: " + dn + "\nobjectClass: inetOrgPerson\ncn: " + cn + "\nsn: " + cn + "\n";
  if (!title.isEmpty()) s += "title: " + title + "\n";
  if (!mail.isEmpty()) s += "mail: " + mail + "\n";
  return s + "\n";
}

// Column `c` of every row the picker's view shows.
QStringList columnOf(const QTreeView* v, int c) {
  // Reads the model, not the painted view, so rows scrolled out of sight count as well, in the
  // order the current sort and filter give.
  QStringList out;
  const QAbstractItemModel* m = v->model();
  for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, c).data().toString();
  return out;
}

// Adds the rows one by one to a cleared selection, so the order given is the order of selecting,
// not of display.
void selectRows(QTreeView* v, const QList<int>& rows) {
  v->selectionModel()->clearSelection();
  for (int r : rows)
    v->selectionModel()->select(v->model()->index(r, 0),
                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// The point is in viewport coordinates, which is where the mouse events must be sent; the view has
// to be shown for the row to have a place.
QPoint rowCentre(QTreeView* v, int row) {
  return v->visualRect(v->model()->index(row, 0)).center();
}

// Sorted so that the server's order does not matter.
QStringList sorted(QStringList l) {
  l.sort();
  return l;
}

// The least a main window has to offer the picker: an icon list. LocateEntry finds nothing.
struct Window : IMainWindowView {
  vx::ImageList images;
  QTreeWidgetItem* LocateEntry(const QString&, bool) override { return nullptr; }
  // The interface wants a mutable list from a const method, hence the cast; the list itself is not
  // const.
  vx::ImageList* Images() const override { return const_cast<vx::ImageList*>(&images); }
};

}  // namespace

// The picker tests share one small subtree: three people with different titles, one of them
// without mail, and a group outside their unit. They only read it, so their order does not matter.
// Each builds its own dialog, fills it with Populate, and then checks the view's model or the
// selection left after closing.
class PickupDlgTest : public QObject {
  Q_OBJECT

  std::unique_ptr<vxtest::LdapSubtree> tree_;
  std::unique_ptr<TConnection> conn_;
  QString people_;

 private slots:
  void initTestCase() {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    tree_ = std::make_unique<vxtest::LdapSubtree>("pick");
    people_ = "ou=People," + tree_->base;
    QString ldif = "dn: " + people_ + "\nobjectClass: organizationalUnit\nou: People\n\n";
    ldif += personLdif("cn=Alice," + people_, "Alice", "Engineer", "alice@example.com");
    ldif += personLdif("cn=Bob," + people_, "Bob", "Manager", "");
    ldif += personLdif("cn=Carol," + people_, "Carol", "Senior engineer", "carol@example.com");
    // The group lies beside People and has neither title nor mail. Its class requires a member, so
    // Bob is named as one.
    ldif += "dn: cn=Team," + tree_->base +
            "\nobjectClass: groupOfNames\ncn: Team\ndescription: The team\nmember: cn=Bob," +
            people_ + "\n\n";
    QString out;
    QVERIFY2(tree_->add(ldif, &out), qPrintable(out));
    conn_ = tree_->connect();
  }

  void cleanupTestCase() {
    // The connection came from the subtree helper and is released before it.
    conn_.reset();
    tree_.reset();
  }

  void columnsCellsAndPaths() {
    TPickupDlg dlg;
    dlg.SetColumnNames("Name,\"Where it is\"");
    // The naming attribute, the path of the parent and the DN.
    dlg.Populate(conn_.get(), "(objectClass=inetOrgPerson)", {"cn", "*PATH*", "*RDN*", "*DN*"});
    // The attribute list sets the number of columns; the two names given cover the first two and
    // the others get an empty header.
    QCOMPARE(dlg.ColumnCount(), 4);
    const QAbstractItemModel* m = dlg.ListView->model();
    QCOMPARE(m->headerData(0, Qt::Horizontal).toString(), QString("Name"));
    QCOMPARE(m->headerData(1, Qt::Horizontal).toString(), QString("Where it is"));
    QCOMPARE(m->headerData(2, Qt::Horizontal).toString(), QString());
    dlg.show();
    QCOMPARE(sorted(columnOf(dlg.ListView, 0)), QStringList({"Alice", "Bob", "Carol"}));
    // The parent's RDN values, leaf first, each followed by "/".
    const QString path = "People/" + tree_->unit + "/example/com/";
    // For Alice the path leaves out her own RDN: ou=People, the test's unit, dc=example and dc=com
    // become "People/", the unit, "example/" and "com/".
    QCOMPARE(columnOf(dlg.ListView, 1), QStringList({path, path, path}));
    QVERIFY(columnOf(dlg.ListView, 2).contains("cn=Alice"));
    QVERIFY(columnOf(dlg.ListView, 3).contains("cn=Alice," + people_));
  }

  // Two filters: the hits of both; a column shows the values of both column
  // sets, joined, and a header click on a column only the first set has
  // sorts by that set's attribute.
  void twoPopulatesAndSort() {
    TPickupDlg dlg;
    dlg.Populate(conn_.get(), "(objectClass=inetOrgPerson)", {"cn", "mail", "title"});
    // The second set is in the opposite order, so column 0 is cn in the first set and mail in the
    // second.
    dlg.Populate(conn_.get(), "(|(cn=Alice)(objectClass=groupOfNames))", {"mail", "cn"});
    // Three people plus Alice and Team: hits are added up without removing duplicates.
    QCOMPARE(dlg.Entries()->Count(), 5);  // Alice twice
    // The longer of the two column sets decides: three against two.
    QCOMPARE(dlg.ColumnCount(), 3);
    dlg.show();
    const QStringList names = columnOf(dlg.ListView, 0);
    // Both Alice rows join cn and mail, whichever search found them. Bob has no mail, so his cell
    // is the bare name with no comma.
    QCOMPARE(names.count("Alice, alice@example.com"), 2);
    QVERIFY(names.contains("Bob"));
    QVERIFY(names.contains("Carol, carol@example.com"));
    QVERIFY(names.contains("Team"));
    QVERIFY(columnOf(dlg.ListView, 1).contains("alice@example.com, Alice"));

    QHeaderView* h = dlg.ListView->header();
    // The section's viewport position allows for a scrolled header; five pixels in lands on the
    // title column, clear of its left edge.
    auto clickTitle = [h] {
      QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier,
                        QPoint(h->sectionViewportPosition(2) + 5, h->height() / 2));
    };
    clickTitle();
    // The two empty cells are Team, which has no title, and the second Alice, whose search did not
    // ask for title.
    QCOMPARE(columnOf(dlg.ListView, 2),
             QStringList({"", "", "Engineer", "Manager", "Senior engineer"}));
    clickTitle();
    QCOMPARE(columnOf(dlg.ListView, 2).first(), QString("Senior engineer"));
  }

  void filterWords() {
    TPickupDlg dlg;
    dlg.Populate(conn_.get(), "(objectClass=inetOrgPerson)", {"cn", "title"});
    dlg.show();
    struct Case {
      const char* text;
      QStringList names;
    };
    // Words are matched as parts of the row's text across its columns: "ali,eng" finds Alice by
    // her name and her title together, and the comma separates words as a space does.
    const Case cases[] = {
        {"engineer", {"Alice", "Carol"}},
        {"ENGINEER senior", {"Carol"}},      // every word, in any order and case
        {"\"senior engineer\"", {"Carol"}},  // quotes group
        {"ali,eng", {"Alice"}},
        {"nobody", {}},
        {"", {"Alice", "Bob", "Carol"}},
    };
    // One dialog serves all cases, so each filter must replace the one before it, and the empty
    // text must bring every row back.
    for (const Case& c : cases) {
      dlg.FilterEdit->setText(c.text);
      QCOMPARE(sorted(columnOf(dlg.ListView, 0)), c.names);
    }
    // Sorting keeps the filter, in both directions.
    dlg.FilterEdit->setText("engineer");
    QHeaderView* h = dlg.ListView->header();
    // The first click sorts titles upwards, Engineer before Senior engineer, and the second turns
    // them round; Bob must stay filtered out both times.
    for (const QStringList& order :
         {QStringList{"Alice", "Carol"}, QStringList{"Carol", "Alice"}}) {
      QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier,
                        QPoint(h->sectionViewportPosition(1) + 5, h->height() / 2));
      QCOMPARE(columnOf(dlg.ListView, 0), order);
    }
    dlg.FilterEdit->setText("bob");
    QCOMPARE(columnOf(dlg.ListView, 0), QStringList({"Bob"}));
  }

  void okCancelAndSelection() {
    TPickupDlg dlg;
    dlg.Populate(conn_.get(), "(objectClass=inetOrgPerson)", {"cn"});
    // Sorted by cn, the rows are Alice 0, Bob 1 and Carol 2, which the row numbers below rely on.
    dlg.Entries()->Sort(QStringList{"cn"}, true);
    dlg.show();
    QVERIFY(!dlg.OKBtn->isEnabled());
    selectRows(dlg.ListView, {2, 0});
    QVERIFY(dlg.OKBtn->isEnabled());
    dlg.reject();
    // Cancel yields no selection, although two rows were selected when the dialog closed.
    QCOMPARE(dlg.SelCount(), 0);

    dlg.show();
    // Row 2 is selected before row 0, so a result in order of selecting would put Carol first.
    selectRows(dlg.ListView, {2, 0});
    dlg.OKBtn->click();
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.SelCount(), 2);  // in display order
    QCOMPARE(dlg.Selected(0)->dn(), "cn=Alice," + people_);
    QCOMPARE(dlg.Selected(1)->dn(), "cn=Carol," + people_);

    // A double click selects its row and closes with OK.
    dlg.show();
    // The dialog is reused, so the selection is cleared to show that the double click makes its
    // own.
    dlg.ListView->selectionModel()->clearSelection();
    QVERIFY(!dlg.OKBtn->isEnabled());
    const QPoint p = rowCentre(dlg.ListView, 1);
    QTest::mouseClick(dlg.ListView->viewport(), Qt::LeftButton, Qt::NoModifier, p);
    QTest::mouseDClick(dlg.ListView->viewport(), Qt::LeftButton, Qt::NoModifier, p);
    QVERIFY(!dlg.isVisible());
    QCOMPARE(dlg.SelCount(), 1);
    QCOMPARE(dlg.Selected(0)->dn(), "cn=Bob," + people_);
  }

  void modalUse() {
    TPickupDlg dlg;
    dlg.setWindowTitle("Pick");
    dlg.SetMultiSelect(false);
    dlg.Populate(conn_.get(), "(cn=Bob)", {"cn"});
    // Armed before exec, which does not return until OK is clicked.
    vxtest::whenModal([](QWidget* w) {
      auto* d = qobject_cast<TPickupDlg*>(w);
      QVERIFY(d);
      selectRows(d->ListView, {0});
      d->OKBtn->click();
    });
    QCOMPARE(dlg.exec(), int(QDialog::Accepted));
    QCOMPARE(dlg.SelCount(), 1);
  }

  // Row icons: the picker's own index, the owner's answer, the connection's
  // icon; a session that is no connection gives none.
  void rowIcons() {
    Window window;
    // Each image has its own shade of red, so no two icons are alike.
    for (int i = 0; i < 60; ++i) {
      QImage img(16, 16, QImage::Format_ARGB32);
      img.fill(QColor(i, 0, 0));
      window.images.Add(img);
    }
    // The window is a local known by pointer. The dialog lives in an inner block so that it is
    // gone before the pointer is reset, and the reset comes before the window itself dies.
    SetMainFrm(&window);
    auto plain = tree_->plainSession();
    {
      TPickupDlg dlg;
      QCOMPARE(dlg.Images(), &window.images);
      dlg.Populate(plain.get(), "(cn=Bob)", {"cn"});
      dlg.Populate(conn_.get(), "(cn=Carol)", {"cn"});
      TLdapEntry* bob = dlg.Entries()->Items(0);
      TLdapEntry* carol = dlg.Entries()->Items(1);
      // Bob came through a session that is no connection, so there is nobody to ask for an icon
      // and the index is -1.
      QCOMPARE(dlg.RowImageIndex(bob), -1);
      QCOMPARE(dlg.RowImageIndex(carol), conn_->GetImageIndex(carol));
      dlg.show();
      QVERIFY(dlg.ListView->model()->index(0, 0).data(Qt::DecorationRole).isNull());
      QVERIFY(!dlg.ListView->model()->index(1, 0).data(Qt::DecorationRole).isNull());
      dlg.OnGetImageIndex = [](TLdapEntry*, int& index) { index = 7; };
      QCOMPARE(dlg.RowImageIndex(bob), 7);
      dlg.SetImageIndex(3);
      // With the handler gone the answer can only come from the index set above.
      dlg.OnGetImageIndex = nullptr;
      QCOMPARE(dlg.RowImageIndex(bob), 3);
    }
    SetMainFrm(nullptr);
  }

  void failedSearchKeepsHits() {
    TPickupDlg dlg;
    dlg.Populate(conn_.get(), "(cn=Bob)", {"cn"});
    // The last argument is a search base that does not exist, so the server refuses the search.
    // The filter would have matched Bob, so a wrongly added hit would show in the count.
    QVERIFY_THROWS_EXCEPTION(
        ErrLDAP, dlg.Populate(conn_.get(), "(cn=Bob)", {"cn"}, "ou=Missing," + tree_->base));
    QCOMPARE(dlg.Entries()->Count(), 1);
  }

  // The plain dialog: the caller's rows, sorted by a header click.
  void listViewDialog() {
    TListViewDlg dlg;
    QVERIFY(dlg.Items());
    QCOMPARE(dlg.ColumnCount(), 2);
    dlg.SetColumnNames("Query,Filter");
    QCOMPARE(dlg.Items()->headerItem()->text(1), QString("Filter"));
    QCOMPARE(dlg.ColumnNames(), QString("Query,Filter"));
    // The rows belong to the tree they are created in, which deletes them. They are added out of
    // order so that sorting has an effect.
    for (const char* name : {"b", "c", "a"}) new QTreeWidgetItem(dlg.Items(), {name, "x"});
    dlg.show();
    QVERIFY(!dlg.OKBtn->isEnabled());
    QHeaderView* h = dlg.ListView->header();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, h->height() / 2));
    QCOMPARE(dlg.Items()->topLevelItem(0)->text(0), QString("a"));
    // After the sort row 2 is "c"; selecting a row is what enables OK.
    dlg.Items()->topLevelItem(2)->setSelected(true);
    QVERIFY(dlg.OKBtn->isEnabled());
    QVERIFY(dlg.findChild<QSizeGrip*>());
  }

  void sizeGripCornerAndEnabled() {
    QWidget target;
    target.resize(300, 200);
    auto* grip = new TSizeGrip(&target);
    QCOMPARE(grip->TargetControl(), &target);
    QVERIFY(grip->Grip());
    const QRect r = grip->SizeGripRect();
    // QRect counts its last pixel as inside, so the corner of a 300 by 200 widget is (299, 199).
    QCOMPARE(r.bottomRight(), QPoint(299, 199));
    QCOMPARE(grip->Grip()->geometry(), r);

    // The grip follows the corner.
    target.show();
    target.resize(400, 250);
    QCOMPARE(grip->SizeGripRect().bottomRight(), QPoint(399, 249));

    target.setLayoutDirection(Qt::RightToLeft);
    // In a right-to-left layout the grip moves to the left corner, with the bottom edge unchanged.
    QCOMPARE(grip->SizeGripRect().bottomLeft(), QPoint(0, 249));

    grip->SetEnabled(false);
    QVERIFY(!grip->Grip());
    QVERIFY(grip->SizeGripRect().isNull());
    // Disabling removes the grip widget itself instead of hiding it, so none is left among the
    // target's children.
    QVERIFY(!target.findChild<QSizeGrip*>());
    grip->SetEnabled(true);
    // Exactly one: enabling again must not add a grip beside a leftover one.
    QCOMPARE(target.findChildren<QSizeGrip*>().size(), 1);
    grip->SetStyle(sgsWinXP);
    QCOMPARE(grip->Style(), sgsWinXP);

    // An owner that is no widget leaves the grip without target until given one.
    QObject owner;
    TSizeGrip loose(&owner);
    QVERIFY(!loose.TargetControl());
    QVERIFY(!loose.Grip());
    {
      // This target is destroyed while still attached, and the grip has to notice and drop its
      // pointer; the next call would otherwise reach a dead widget.
      QWidget gone;
      loose.SetTargetControl(&gone);
      QVERIFY(loose.Grip());
    }
    QVERIFY(!loose.TargetControl());
    loose.SetEnabled(false);  // nothing left to detach from
  }
};

QTEST_MAIN(PickupDlgTest)
#include "PickupDlgTest.moc"
