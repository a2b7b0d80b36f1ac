// The logon hours and workstations of an Active Directory user against the
// fixture's "ad" slapd: what OK leaves in the entry for hours never shown,
// shown and unchanged, changed by clicks, Space and the fixed cells, stored
// values of another length, and the computers picked, listed once and removed.
#include <QHeaderView>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeView>
#include <QtTest>
#include <memory>

#include "accounts/ADUser.h"
#include "accounts/ui/AdAdvancedDlg.h"
#include "browser/ui/PickupDlg.h"
#include "directory/LDAPClasses.h"
#include "tests/gui/EditorTestEnv.h"
#include "tests/gui/ModalDriver.h"
#include "tests/support/AdDirectory.h"

using vxtest::TestServers;

namespace {

QStringList items(const QListWidget& list) {
  QStringList out;
  for (int i = 0; i < list.count(); ++i) out << list.item(i)->text();
  return out;
}

bool blue(QTableWidget* grid, int row, int column) {
  return grid->item(row - 1, column - 1)->background().color() == QColor(Qt::blue);
}

void clickCell(QTableWidget* grid, int row, int column, Qt::KeyboardModifiers keys = {}) {
  const QRect r = grid->visualItemRect(grid->item(row - 1, column - 1));
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, keys, r.center());
}

// The bit of the grid cell in the stored bytes.
bool allowed(const QByteArray& bytes, int row, int column) {
  const THourBit b = HourBitOfCell(row, column, SystemTzBias());
  return quint8(bytes[b.Byte]) & (1u << b.Bit);
}

}  // namespace

class AdAdvancedDlgTest : public QObject {
  Q_OBJECT

  std::unique_ptr<vxtest::EditorTestEnv> env_;
  std::unique_ptr<TConnection> connection_;
  QString base_;
  int users_ = 0;

  // A user of its own with the LDIF lines of `more`; its entry read.
  std::unique_ptr<TLdapEntry> addUser(const QString& more = {}) {
    const QString cn = QString("h%1").arg(++users_);
    const QString dn = "CN=" + cn + "," + base_;
    QString out;
    if (!vxtest::ldapModify(TestServers::ad(), vxtest::adAccountLdif(dn, cn, {}, more), &out))
      qWarning("%s", qPrintable(out));
    return reread(dn);
  }

  std::unique_ptr<TLdapEntry> reread(const QString& dn) {
    auto e = std::make_unique<TLdapEntry>(connection_.get(), dn);
    e->Read();
    return e;
  }

  static QByteArray hours(TLdapEntry& e) {
    TLdapAttribute* a = e.Attributes()->AttributeOf("logonHours");
    return a && a->ValueCount() > 0 && a->Values(0)->IsPresent() ? a->Values(0)->Data()
                                                                  : QByteArray();
  }

  // Shows the dialog (not modally: the test plays the input), opens the hours
  // page, runs `play` and presses OK; the entry is written and read again.
  std::unique_ptr<TLdapEntry> editHours(std::unique_ptr<TLdapEntry> e,
                                        const std::function<void(TAdAdvancedDlg&)>& play) {
    {
      TAdAdvancedDlg dlg(nullptr, e.get());
      dlg.show();
      dlg.PageControl->setCurrentIndex(1);
      play(dlg);
      dlg.OKBtn->click();
    }
    e->Write();
    return reread(e->dn());
  }

 private slots:
  void initTestCase() {
    const TestServers& srv = TestServers::ad();
    QVERIFY2(srv.isValid(), "ad.env missing");
    env_ = std::make_unique<vxtest::EditorTestEnv>();
    const QString unit = vxtest::EditorTestEnv::uniqueName("hours");
    base_ = "OU=" + unit + "," + srv.baseDn();
    QString ldif = vxtest::adUnitLdif(base_, unit);
    for (const char* pc : {"PC1", "PC2"})
      ldif += vxtest::adAccountLdif(QString("CN=%1,%2").arg(pc, base_), pc, {},
                                    "objectClass: computer\n");
    QString out;
    QVERIFY2(vxtest::ldapModify(srv, ldif, &out), qPrintable(out));
    connection_ = vxtest::EditorTestEnv::connect(env_->addAccount(base_, dtActiveDirectory, srv));
  }

  void cleanupTestCase() {
    connection_.reset();
    env_.reset();
  }

  void withoutLogonHoursEveryHourIsAllowedAndStaysUnstored() {
    auto e = editHours(addUser(), [](TAdAdvancedDlg& dlg) {
      for (int r = 1; r <= 7; ++r)
        for (int c = 1; c <= 24; ++c) QVERIFY(blue(dlg.TimeGrid, r, c));
    });
    QVERIFY(hours(*e).isEmpty());
    QVERIFY(!(e->State() & esModified));
  }

  void oneHourClearedAndSetAgainDeletesTheValue() {
    auto e = editHours(addUser(vxtest::ldifValue("logonHours", QByteArray(21, '\xff'))),
                       [](TAdAdvancedDlg& dlg) {
                         clickCell(dlg.TimeGrid, 3, 10);
                         QVERIFY(!blue(dlg.TimeGrid, 3, 10));
                         QVERIFY(dlg.LoginTime() != AllHoursAllowed());
                         clickCell(dlg.TimeGrid, 3, 10);
                         QVERIFY(blue(dlg.TimeGrid, 3, 10));
                       });
    QVERIFY(hours(*e).isEmpty());
  }

  // Shift restricts and Ctrl allows whatever the cell held; a day's name and
  // an hour heading change their whole row and column; Space the current cell.
  void restrictionRoundTripsAsTwentyOneBytes() {
    auto e = editHours(addUser(), [](TAdAdvancedDlg& dlg) {
      QHeaderView* days = dlg.TimeGrid->verticalHeader();
      QTest::mouseClick(days->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                        QPoint(5, days->sectionViewportPosition(6) + 5));  // Sunday
      clickCell(dlg.TimeGrid, 7, 9, Qt::ControlModifier);
      clickCell(dlg.TimeGrid, 7, 9, Qt::ControlModifier);
      clickCell(dlg.TimeGrid, 1, 1, Qt::ShiftModifier);
      clickCell(dlg.TimeGrid, 1, 1, Qt::ShiftModifier);
      dlg.TimeGrid->setCurrentCell(1, 4);  // Tuesday 4:00
      dlg.TimeGrid->setFocus();
      QTest::keyClick(dlg.TimeGrid, Qt::Key_Space);
    });
    const QByteArray stored = hours(*e);
    QCOMPARE(stored.size(), 21);
    for (int r = 1; r <= 7; ++r)
      for (int c = 1; c <= 24; ++c) {
        const bool expected = r == 7 ? c == 9 : !(r == 1 && c == 1) && !(r == 2 && c == 5);
        QVERIFY2(allowed(stored, r, c) == expected, qPrintable(QString("%1/%2").arg(r).arg(c)));
      }

    // Shown again as stored; an hour heading then allows its seven days.
    auto again = editHours(std::move(e), [](TAdAdvancedDlg& dlg) {
      QVERIFY(!blue(dlg.TimeGrid, 7, 8));
      QVERIFY(blue(dlg.TimeGrid, 7, 9));
      QHeaderView* hoursRow = dlg.TimeGrid->horizontalHeader();
      QTest::mouseClick(hoursRow->viewport(), Qt::LeftButton, Qt::ControlModifier,
                        QPoint(hoursRow->sectionViewportPosition(0) + 3, 3));
    });
    const QByteArray second = hours(*again);
    for (int r = 1; r <= 7; ++r) QVERIFY(allowed(second, r, 1));
    QVERIFY(!allowed(second, 7, 8));
  }

  // Missing bytes read as no logon; the value is rewritten whole only by OK
  // after the page was shown.
  void valueOfAnotherLengthIsReadSafelyAndRewrittenOnlyWhenShown() {
    const QByteArray odd = QByteArray::fromHex("ffffff");
    auto e = addUser(vxtest::ldifValue("logonHours", odd));
    {
      TAdAdvancedDlg dlg(nullptr, e.get());
      dlg.show();
      dlg.OKBtn->click();
    }
    QVERIFY(!(e->State() & esModified));
    QCOMPARE(hours(*e), odd);

    auto shown = editHours(std::move(e), [odd](TAdAdvancedDlg& dlg) {
      QCOMPARE(LoginTimeBytes(dlg.LoginTime()), odd + QByteArray(18, '\0'));
    });
    QCOMPARE(hours(*shown), odd + QByteArray(18, '\0'));
  }

  void workstationsArePickedOnceAndAnEmptyListDeletesThem() {
    auto e = addUser("userWorkstations: pc1,LAPTOP\n");
    {
      TAdAdvancedDlg dlg(nullptr, e.get());
      QCOMPARE(items(*dlg.wsList), QStringList({"LAPTOP", "pc1"}));
      vxtest::whenModalOf<TPickupDlg>([](TPickupDlg* picker) {
        QCOMPARE(picker->windowTitle(), QString("Choose Accounts"));
        QCOMPARE(picker->ListView->model()->rowCount(), 2);
        picker->ListView->selectAll();
        picker->OKBtn->click();
      });
      dlg.AddBtn->click();
      QCOMPARE(items(*dlg.wsList), QStringList({"LAPTOP", "PC2", "pc1"}));
      dlg.OKBtn->click();
    }
    e->Write();
    e = reread(e->dn());
    QCOMPARE(FirstValueOf(*e), QString("LAPTOP,PC2,pc1"));

    {
      TAdAdvancedDlg dlg(nullptr, e.get());
      QVERIFY(!dlg.RemoveBtn->isEnabled());
      dlg.wsList->selectAll();
      QVERIFY(dlg.RemoveBtn->isEnabled());
      dlg.RemoveBtn->click();
      QCOMPARE(dlg.wsList->count(), 0);
      QVERIFY(!dlg.RemoveBtn->isEnabled());
      dlg.OKBtn->click();
    }
    e->Write();
    e = reread(e->dn());
    QVERIFY(!e->Attributes()->AttributeOf("userWorkstations"));
  }

 private:
  static QString FirstValueOf(TLdapEntry& e) {
    TLdapAttribute* a = e.Attributes()->AttributeOf("userWorkstations");
    return a ? a->AsString() : QString();
  }
};

QTEST_MAIN(AdAdvancedDlgTest)
#include "AdAdvancedDlgTest.moc"
