// The attribute-mapping grid and the settings panel, down to the saved
// Config.vxf.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <memory>

#include "sync/BdDriver.h"
#include "sync/BdDriverTypes.h"
#include "sync/ui/MappingGrid.h"
#include "sync/ui/SettingsPanel.h"

namespace {

// Names the settings folder and file; seeding, loading and checking must all use the same name to
// meet in one place.
const QString kApp = "VxLdapIntegration";

// Needs the exact caption. Null means that the menu does not offer the entry.
QAction* menuItem(QMenu* menu, const QString& caption) {
  for (QAction* a : menu->actions())
    if (a->text() == caption) return a;
  return nullptr;
}

// Separators and actions without text are left out, so the size of the result is the number of
// fields offered.
QStringList menuCaptions(QMenu* menu) {
  QStringList c;
  for (QAction* a : menu->actions())
    if (!a->isSeparator() && !a->text().isEmpty()) c << a->text();
  return c;
}

}  // namespace

// Most tests drive a TSettingsPanel without showing it. The two that check the file seed it with
// writeConf, load it through a TBdDriver, change the panel, save, and compare what savedConf reads
// back.
class MappingGridTest : public QObject {
  Q_OBJECT
  QTemporaryDir home_;

  // The settings file as the next start reads it.
  TConf savedConf() {
    // A fresh object, so the checks see what is in the file and not what the panel or the driver
    // holds in memory.
    TConf c;
    c.LoadSettings(TConf::SettingsDir(kApp), {});
    return c;
  }

  // Creates the folder first, as nothing else may have done so yet. The copy leaves the caller's
  // seed as it was for later comparison.
  void writeConf(TConf c) {
    QDir().mkpath(TConf::SettingsDir(kApp));
    QVERIFY(c.SaveSettings(TConf::SettingsDir(kApp), {}));
  }

 private slots:
  void initTestCase() {
    // Set before a settings path is asked for, so that the tests read and write only in the
    // temporary home.
    qputenv("VX_COMMON_APPDATA", home_.filePath("common").toUtf8());
    qputenv("XDG_DATA_HOME", home_.filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", home_.filePath("config").toUtf8());
  }

  // Each test starts without a settings file, so a seed written by one test cannot reach the next.
  void init() { QFile::remove(TConf::SettingsFile(kApp)); }

  // Each line is "attribute=caption" and its index is the grid row: employeeNumber is row 4. The
  // 19 lines take rows 0 to 18, so the first added row is 19.
  void fixedRowsFromResource() {
    const QStringList lines = TMappingGrid::FixedTagLines();
    QCOMPARE(lines.size(), 19);
    QCOMPARE(lines.first(), QString("ou=Группа"));
    QCOMPARE(lines[4], QString("employeeNumber=Таб. номер"));
    QCOMPARE(lines.last(), QString("pager=Пейджер"));
    QVERIFY(!TMappingGrid::MenuFields().contains(TColEnum::block));
    QCOMPARE(TMappingGrid::MenuFields().size(), 16);
  }

  // An assignment is stored as "field=row", so lastname=5 puts the last name field on row 5. The
  // steps build on each other: the row numbers and the final file depend on everything done
  // before.
  void menuAssignmentsClearAllAndAddedRowReachTheFile() {
    TConf seed;
    seed.Tags = {"lastname=5", "phone=40"};  // row 40 does not exist
    seed.AddTags = {"extensionAttribute1=Доп. поле"};
    writeConf(seed);

    TConf conf;
    TBdDriver drv(conf, kApp, "v.1.0", true);
    drv.LoadSettings();
    TSettingsPanel panel;
    TMappingGrid* grid = panel.MappingGroup;
    // The assignments are loaded first, then the added rows, and the captions are shown last,
    // since that step needs both the assignments and the rows they point to.
    grid->Mapping().LoadTags(drv.Conf().Tags);
    // A reference to the grid's live assignments, so the later counts follow each change made
    // through the menu.
    const TTagColDict& tags = *grid->Tags();
    panel.LoadSettingsToForm(drv.Conf());
    panel.LoadTagRows(drv.Conf());
    panel.ShowAssignedTags();

    QCOMPARE(grid->IntTagCount(), 19);
    // 19 fixed rows and the one from AddTags, which is therefore row 19.
    QCOMPARE(grid->RowCount(), 20);
    QCOMPARE(grid->AttrName(19), QString("extensionAttribute1"));
    QCOMPARE(grid->FieldCaption(5), QString("Фамилия"));
    QCOMPARE(tags.Count(), 1);  // the assignment beyond the rows is dropped

    // The menu offers only the free fields and opens only on a named row.
    QVERIFY(grid->OpenTagMenu(6));
    // The last name field is taken by row 5 and so is not offered to row 6, while the first name
    // field is still free.
    QVERIFY(!menuCaptions(grid->PupSt).contains("Фамилия"));
    QVERIFY(menuItem(grid->PupSt, "Имя"));
    menuItem(grid->PupSt, "Имя")->trigger();
    QCOMPARE(grid->FieldCaption(6), QString("Имя"));
    grid->PupSt->hide();

    // "Очистить все " through the menu's button bar.
    QVERIFY(grid->OpenTagMenu(0));
    QVERIFY(grid->BtClearAll);
    QCOMPARE(grid->BtClearAll->text(), QString("Очистить все "));
    grid->BtClearAll->click();
    // Both assignments are gone, the one loaded from the file for row 5 and the one made through
    // the menu for row 6.
    QCOMPARE(tags.Count(), 0);
    QVERIFY(grid->FieldCaption(5).isEmpty());
    QVERIFY(grid->FieldCaption(6).isEmpty());
    QCOMPARE(menuCaptions(grid->PupSt).size(), 16);  // every field free again
    grid->PupSt->hide();

    // "Не назначено   " frees one row.
    QVERIFY(grid->OpenTagMenu(12));
    menuItem(grid->PupSt, "Email")->trigger();
    // Row 3 gets a field only to lose it again, while Email on row 12 is kept and has to turn up
    // in the file.
    QVERIFY(grid->OpenTagMenu(3));
    menuItem(grid->PupSt, "VxId")->trigger();
    // The button acts on the row the menu was opened for, so the menu is opened on row 3 again.
    QVERIFY(grid->OpenTagMenu(3));
    grid->BtNotAssigned->click();
    QVERIFY(grid->FieldCaption(3).isEmpty());
    grid->PupSt->hide();

    // An added row gets its name trimmed and can take a field.
    grid->BtAddTagClick();
    QCOMPARE(grid->RowCount(), 21);
    // Column 1 holds the attribute name and column 2 its caption. Setting the texts and then
    // calling GrdImpEditCellDone stands in for typing into the cells.
    grid->GrdImp->item(20, 1)->setText("  info  ");
    grid->GrdImp->item(20, 2)->setText("Заметки");
    grid->GrdImpEditCellDone(20);
    QCOMPARE(grid->AttrName(20), QString("info"));
    QVERIFY(grid->OpenTagMenu(20));
    menuItem(grid->PupSt, "Комментарий")->trigger();
    grid->PupSt->hide();

    // A new row left without a name goes again, with nothing stored.
    grid->BtAddTagClick();
    QVERIFY(!grid->OpenTagMenu(21));
    grid->GrdImp->item(21, 1)->setText("   ");
    grid->GrdImpEditCellDone(21);
    // The unnamed row had made it 22; a name of blanks counts as none, so the count is back at 21.
    QCOMPARE(grid->RowCount(), 21);

    QVERIFY(panel.SaveSettingsFromForm(&drv));
    const TConf saved = savedConf();
    QStringList savedTags = saved.Tags;
    // Sorted because the order of the assignments in the file does not matter here. What is left
    // is Email on row 12 and the comment field on the added row 20; the seeded lastname was
    // cleared.
    savedTags.sort();
    QCOMPARE(savedTags, QStringList({"comment=20", "email=12"}));
    QCOMPARE(saved.AddTags, QStringList({"extensionAttribute1=Доп. поле", "info=Заметки"}));
  }

  // Rows a, b and c are 19, 20 and 21. Emptying the name of row 19 removes it along with its Email
  // assignment, and c with its phone assignment moves from row 21 to 20.
  void removingAnAddedRowMovesTheAssignmentsBelowUp() {
    TSettingsPanel panel;
    TMappingGrid* grid = panel.MappingGroup;
    TConf conf;
    conf.AddTags = {"a=1", "b=2", "c=3"};
    panel.LoadTagRows(conf);
    QVERIFY(grid->OpenTagMenu(19));
    menuItem(grid->PupSt, "Email")->trigger();
    QVERIFY(grid->OpenTagMenu(21));
    menuItem(grid->PupSt, "Телефон")->trigger();
    grid->PupSt->hide();
    grid->GrdImp->item(19, 1)->setText("");
    grid->GrdImpEditCellDone(19);
    QCOMPARE(grid->RowCount(), 21);
    QCOMPARE(grid->AttrName(20), QString("c"));
    // GetCol reports through its result whether the field is assigned and through row where; -1 is
    // no valid row, so the 20 below must come from the call.
    qint32 row = -1;
    QVERIFY(!grid->Tags()->GetCol(TColEnum::email, row));
    QVERIFY(grid->Tags()->GetCol(TColEnum::phone, row));
    QCOMPARE(row, 20);
    QCOMPARE(grid->FieldCaption(20), QString("Телефон"));
  }

  // Only the first loading step runs, so the mapping rows, root groups and key formats are never
  // filled. Saving must then keep the stored values instead of writing the empty controls over
  // them.
  void startWithoutDatabaseKeepsStoredChoices() {
    TConf seed;
    seed.KeyFrmt = "5";
    seed.RootEmpGr = "0b7c1b4e-2a59-4e0c-9f6e-6f9a1f0e1d2c";
    seed.Tags = {"lastname=5"};
    seed.AddTags = {"info=Заметки"};
    seed.Login = "operator";
    writeConf(seed);

    TConf conf;
    TBdDriver drv(conf, kApp, "v.1.0", true);
    drv.LoadSettings();
    TSettingsPanel panel;
    panel.MappingGroup->Mapping().LoadTags(drv.Conf().Tags);
    // The load stops after the panel's first step when the database is down.
    panel.LoadSettingsToForm(drv.Conf());
    panel.ChTabCheck->setChecked(true);
    QVERIFY(panel.SaveSettingsFromForm(&drv));

    const TConf saved = savedConf();
    QCOMPARE(saved.KeyFrmt, QString("5"));
    QCOMPARE(saved.RootEmpGr, seed.RootEmpGr);
    QCOMPARE(saved.Tags, seed.Tags);
    QCOMPARE(saved.AddTags, seed.AddTags);
    QCOMPARE(saved.Login, QString("operator"));
    QVERIFY(saved.TabCheck);  // what was filled is copied back
  }

  void rootGroupChoice_data() {
    QTest::addColumn<QString>("stored");
    // Index 0 is the entry for a new group, followed by Office, Staff and Staff, so 2 means id-b
    // and 3 means id-c.
    QTest::addColumn<int>("select");  // -1: keep what the stored value selected
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("value");
    QTest::newRow("new group stored") << "1" << -1 << "-- Создать новую --"
                                      << "1";
    QTest::newRow("vanished group") << "gone" << -1 << "-- Создать новую --"
                                    << "1";
    QTest::newRow("stored id") << "id-b" << -1 << "Staff"
                               << "id-b";
    QTest::newRow("first of two namesakes") << "" << 2 << "Staff"
                                            << "id-b";
    QTest::newRow("second of two namesakes") << "" << 3 << "Staff"
                                             << "id-c";
  }
  // The value has to follow the selected position and not the caption, as two groups are called
  // Staff. A stored id that is not in the list falls back to the first entry, with value 1.
  void rootGroupChoice() {
    QFETCH(QString, stored);
    QFETCH(int, select);
    QFETCH(QString, caption);
    QFETCH(QString, value);
    TSettingsPanel panel;
    panel.FillRootGroups({{"id-a", "Office"}, {"id-b", "Staff"}, {"id-c", "Staff"}}, true, stored);
    if (select >= 0) panel.CmbRootGr->setCurrentIndex(select);
    QCOMPARE(panel.CmbRootGr->currentText(), caption);
    QCOMPARE(panel.RootGrValue(), value);
    QCOMPARE(panel.Options().RootGr, value);
  }

  // The second call reports failure with an empty list and must leave the two entries and the
  // selection alone. A group added afterwards becomes the selected one.
  void rootGroupsKeptWhenDriverFails() {
    TSettingsPanel panel;
    panel.FillRootGroups({{"id-a", "Office"}}, true, "id-a");
    panel.FillRootGroups({}, false, "id-a");
    QCOMPARE(panel.CmbRootGr->count(), 2);
    QCOMPARE(panel.RootGrValue(), QString("id-a"));
    panel.AddRootGroup("Новая", "id-new");
    QCOMPARE(panel.RootGrValue(), QString("id-new"));
  }

  // A stored value that matches no format, such as 9 or an empty one, selects the default with
  // value 0.
  void keyFormatChoice_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("value");
    QTest::newRow("hex") << "1"
                         << "Hex"
                         << "1";
    QTest::newRow("last") << "15"
                          << "Dec 7b Invert"
                          << "15";
    QTest::newRow("no format 9") << "9"
                                 << "Не задан (Dec)"
                                 << "0";
    QTest::newRow("empty") << ""
                           << "Не задан (Dec)"
                           << "0";
  }
  void keyFormatChoice() {
    QFETCH(QString, stored);
    QFETCH(QString, caption);
    QFETCH(QString, value);
    TSettingsPanel panel;
    panel.FillKeyFormats(stored);
    // There are 15 entries although the last value is 15, so a value is not simply the index of
    // its entry.
    QCOMPARE(panel.CmbKeyFrmt->count(), 15);
    QCOMPARE(panel.CmbKeyFrmt->currentText(), caption);
    QCOMPARE(panel.KeyFrmtValue(), value);
  }

  // Takes settings from a TConf into the panel, changes some there, and reads them back in both
  // ways, through Options and through CopyToConf.
  void panelRoundTrip() {
    TConf conf;
    conf.TabCheck = true;
    conf.NotUpdatePhoto = true;
    conf.UserBlockFlag = false;
    // Off-boarding is off as shipped, with a share of 10 %.
    QVERIFY(!conf.LockGone);
    QCOMPARE(conf.LockGoneShare, 10);
    conf.LockGone = true;
    conf.Login = "op";
    conf.Pass = "pw";
    TSettingsPanel panel;
    panel.LoadSettingsToForm(conf);
    QVERIFY(panel.ChTabCheck->isChecked());
    QVERIFY(panel.ChNoUpdPhoto->isChecked());
    QVERIFY(panel.ChLockGone->isChecked());
    QCOMPARE(panel.EdPass->echoMode(), QLineEdit::Password);
    panel.ChUserBlockFlag->setChecked(true);
    panel.EdLogin->setText("op2");
    // The key format list must be filled before its value counts; the root groups are deliberately
    // not filled, for the last check.
    panel.FillKeyFormats("13");
    const TSyncOptions o = panel.Options();
    QVERIFY(o.UserBlockFlag && o.TabCheck && o.NoUpdPhoto && o.LockGone);
    // Nothing in this test sets the share, so the default has to pass through the panel unchanged.
    QCOMPARE(o.LockGoneShare, 10);
    QCOMPARE(o.Login, QString("op2"));
    QCOMPARE(o.Pass, QString("pw"));
    QCOMPARE(o.KeyFrmt, QString("13"));
    // Starts from defaults, so the values that differ from them can only have come from the panel.
    TConf out;
    panel.CopyToConf(out);
    QVERIFY(out.UserBlockFlag);
    QVERIFY(out.LockGone);
    // Copies into the same object again: a cleared box must overwrite the true left by the first
    // copy, not merely be skipped.
    panel.ChLockGone->setChecked(false);
    panel.CopyToConf(out);
    QVERIFY(!out.LockGone);
    QCOMPARE(out.Login, QString("op2"));
    QCOMPARE(out.KeyFrmt, QString("13"));
    QVERIFY(out.RootEmpGr.isEmpty());  // never filled, never copied
  }
};

// Supplies the QApplication that the widgets need. The moc output is included below because the
// class with Q_OBJECT is declared in a source file.
QTEST_MAIN(MappingGridTest)
#include "MappingGridTest.moc"
#include "sync/Conf.h"
#include "sync/KeyConvert.h"
