// Language files: the loader over folders, the shipped Russian file, and a
// translator switched on over the search window the main window opens, then
// restored.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "browser/XmlLoader.h"
#include "browser/ui/Lang.h"
#include "browser/ui/ListViewDlg.h"
#include "browser/ui/SearchFrm.h"
#include "directory/Config.h"
#include "platform/Exception.h"
#include "platform/Interaction.h"
#include "support/ScopedEnv.h"
#include "sync/ui/LdapTreeView.h"
#include "sync/ui/Main.h"
#include "tests/gui/MainWindowEnv.h"
#include "tests/support/TestServers.h"
#include "tests/support/VexmoraTestDb.h"

namespace {

// VX_SOURCE_DIR is a string literal that the compiler joins to the path. It leads to the source
// tree; the copy beside the program is checked separately in loaderOverFolders.
const QString kShipped = QStringLiteral(VX_SOURCE_DIR "/resources/lang");

// Collects loader reports in order of arrival. For a parse error only the heading is kept, which
// carries the file name and the line.
struct Reports : ILoaderReports {
  QStringList got;
  void ParseError(const TParseError& e) override { got << e.Heading(); }
  void LoadError(const QString& m) override { got << m; }
};

// Turns a raised Exception into its message so that it can be compared as text; an empty result
// means the language was set without an error.
QString raised(TLangLoader& l, int value) {
  try {
    l.SetCurrentLanguage(value);
  } catch (const Exception& e) {
    return e.Message;
  }
  return QString();
}

QStringList comboItems(const QComboBox* c) {
  QStringList items;
  for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
  return items;
}

QStringList columns(const QTreeWidget* t) {
  QStringList names;
  for (int i = 0; i < t->columnCount(); ++i) names << t->headerItem()->text(i);
  return names;
}

}  // namespace

class LangTest : public QObject {
  Q_OBJECT

  QTemporaryDir home_;
  // Filled by prepareMainWindow and kept for the whole class, because the main window stays open
  // after the test that creates it.
  vxtest::VexmoraTestDb db_;
  // vx::setInteraction gets only the raw pointer, so the object has to live until cleanupTestCase
  // sets that back to null.
  std::unique_ptr<vx::UnattendedInteraction> interaction_;
  // Created in searchWindowSwitchedOnAndRestored and used again in aLanguageFileChangesOnlyTexts.
  // Qt Test runs the slots in the order of declaration, so these two must keep theirs.
  TMainFrm* main_ = nullptr;

  // Clicks the main window's search button and finds the new window by comparing its TSearchFrm
  // children before and after. That works while an earlier search window is still open; null means
  // the click opened none.
  TSearchFrm* openSearch() {
    main_->LDAPTree->setCurrentItem(main_->DirectoryTree()->Root());
    const QList<TSearchFrm*> before = main_->findChildren<TSearchFrm*>();
    QTest::mouseClick(main_->SearchBtn, Qt::LeftButton);
    for (TSearchFrm* f : main_->findChildren<TSearchFrm*>())
      if (!before.contains(f)) return f;
    return nullptr;
  }

 private slots:
  void initTestCase() {
    interaction_ = std::make_unique<vx::UnattendedInteraction>([](const QString&) {});
    vx::setInteraction(interaction_.get());
  }

  void cleanupTestCase() {
    // The window goes first, while the configuration and the interaction still exist. If no test
    // got as far as creating it, main_ is null and the delete does nothing.
    delete main_;
    FreeGlobalConfig();
    vx::setInteraction(nullptr);
  }

  void loaderOverFolders() {
    QTemporaryDir empty;
    TLangLoader none;
    none.SetPaths(empty.path());
    QCOMPARE(none.Count(), 0);
    QCOMPARE(none.CurrentLanguage(), -1);
    QCOMPARE(raised(none, 0), QString("List index out of bounds (0)"));

    TLangLoader l;
    l.SetPaths(kShipped);
    QCOMPARE(l.Count(), 1);
    QCOMPARE(l.Languages(0), QString("Русский"));
    QCOMPARE(raised(l, 1), QString("List index out of bounds (1)"));
    // -1 stands for no language and is accepted, while -2 raises like an index past the end.
    QCOMPARE(raised(l, -2), QString("List index out of bounds (-2)"));
    QCOMPARE(raised(l, -1), QString());
    QVERIFY(!l.Translator());
    QCOMPARE(raised(l, 0), QString());
    QVERIFY(l.Translator() && l.Translator()->Enabled());
    // Clearing switches the language off before the translators go.
    TTranslator* was = l.Translator();
    QCOMPARE(raised(l, -1), QString());
    // Switching off disables the translator but does not delete it, so the old pointer can still
    // be read here and Translators(0) still answers below.
    QVERIFY(!was->Enabled());

    // Strings: every number is 0, so "s0" answers the whole range.
    QCOMPARE(l.Translators(0)->TranslateString(65535), QString("Строка\tс табуляцией"));
    // The answered range runs from 64800 to 65535, which is 736 numbers; 64799, one below it,
    // gives an empty string.
    QCOMPARE(l.Translators(0)->TranslateString(64800), QString("Строка\tс табуляцией"));
    QCOMPARE(l.Translators(0)->TranslateString(64799), QString());

    // The build puts the file beside the program, where start-up looks.
    QVERIFY(QFile::exists(qEnvironmentVariable("VX_BINARY_DIR") + "/russian.dwl"));
  }

  // A file with an XML fault is reported and skipped; the others load.
  void faultyFileIsSkippedAndReported() {
    QTemporaryDir dir;
    // The good copy sorts after the faulty a.dwl, so a loader that went by name and stopped at the
    // first fault would end with a count of 0.
    QVERIFY(QFile::copy(kShipped + "/russian.dwl", dir.filePath("b.dwl")));
    QFile bad(dir.filePath("a.dwl"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    // The language element is closed as forms on the second line, which is the line the report has
    // to name.
    bad.write("<dwlanguage>\n<language>X</forms>\n</dwlanguage>\n");
    bad.close();
    Reports reports;
    SetLoaderReports(&reports);
    // The language files a package installed on this machine are not these.
    QTemporaryDir noData;
    // The variables stay changed as long as these objects live, so both need a name; a temporary
    // would be gone before the load.
    const vxtest::ScopedEnv dataHome("XDG_DATA_HOME", noData.path().toUtf8());
    const vxtest::ScopedEnv dataDirs("XDG_DATA_DIRS", noData.path().toUtf8());
    TLangLoader l;
    LoadLanguageFolders(l, dir.path());
    // The reports object is a local, so it is unregistered before the checks, any of which may
    // leave the function early.
    SetLoaderReports(nullptr);
    QCOMPARE(l.Count(), 1);
    QCOMPARE(l.Languages(0), QString("Русский"));
    QCOMPARE(reports.got.size(), 1);
    // Only the start is compared: severity, file name without its folder, and line. The wording
    // after that is left open.
    QVERIFY2(reports.got[0].startsWith("(Error) a.dwl (Line 2): "), qPrintable(reports.got[0]));
  }

  void searchWindowSwitchedOnAndRestored() {
    const vxtest::TestServers& srv = vxtest::TestServers::instance();
    QVERIFY2(srv.isValid(), "servers.env missing");
    QString error;
    QVERIFY2(vxtest::prepareMainWindow(home_, db_, "vxlang", &error), qPrintable(error));
    main_ = new TMainFrm({"VxLdapIntegration"});
    main_->show();

    TLangLoader l;
    l.SetPaths(kShipped);
    // Switched on before the window opens, since a form is translated as it is shown; that is why
    // openSearch has no translating call.
    l.SetCurrentLanguage(0);
    QPointer<TSearchFrm> frm = openSearch();
    QVERIFY(frm);
    QCOMPARE(frm->windowTitle(), QString("Поиск"));
    QCOMPARE(frm->btnSearch->toolTip(), QString("Поиск"));
    QCOMPARE(frm->StartBtn->text(), QString("&Начать"));
    QCOMPARE(frm->PageControl->tabText(frm->PageControl->indexOf(frm->OptionsSheet)),
             QString("П&араметры"));
    // Picks the third entry so that the later checks can tell whether exchanging the item texts,
    // on translating or on restoring, loses the user's choice.
    frm->cbDerefAliases->setCurrentIndex(2);
    // Shown once more, it is not translated twice.
    frm->hide();
    frm->show();
    QCOMPARE(comboItems(frm->cbSearchLevel),
             (QStringList{"Только эта запись", "Следующий уровень", "Всё поддерево"}));

    // A report list's columns: the window the search window chooses a query in.
    TListViewDlg dlg;
    // Forms are looked up in the language file by object name, so this general list dialog takes
    // the name of the query chooser. The name and the columns have to be set before show, when the
    // translation happens.
    dlg.setObjectName("ChooseQueryDlg");
    dlg.SetColumnNames("Name,Filter");
    dlg.show();
    QCOMPARE(columns(dlg.Items()), (QStringList{"Имя", "Фильтр"}));
    QCOMPARE(dlg.CancelBtn->text(), QString("Отмена"));

    // Each window is restored by itself while the language stays on; the state of the combo box is
    // not part of what is put back.
    l.Translator()->RestoreForm(frm);
    l.Translator()->RestoreForm(&dlg);
    QCOMPARE(frm->windowTitle(), QString("Search"));
    QCOMPARE(frm->btnSearch->toolTip(), QString("Search"));
    QCOMPARE(frm->PageControl->tabText(frm->PageControl->indexOf(frm->OptionsSheet)),
             QString("&Options"));
    QCOMPARE(comboItems(frm->cbSearchLevel),
             (QStringList{"This entry only", "Next level", "Entire subtree"}));
    QCOMPARE(frm->cbDerefAliases->currentIndex(), 2);
    QCOMPARE(columns(dlg.Items()), (QStringList{"Name", "Filter"}));
    dlg.close();

    // Switched off: a new window stays English.
    l.SetCurrentLanguage(-1);
    QPointer<TSearchFrm> plain = openSearch();
    QVERIFY(plain);
    QCOMPARE(plain->windowTitle(), QString("Search"));
    frm->close();
    plain->close();
    // A closed search window is also deleted, though perhaps not at once, so the event loop runs
    // until both QPointers have become null.
    QTRY_VERIFY(!frm && !plain);
  }

  // A language file from elsewhere changes texts only: not how the service
  // password field shows what is typed, not the login typed in, not a state.
  void aLanguageFileChangesOnlyTexts() {
    // Stops here if the search test did not get as far as creating the window.
    QVERIFY(main_);
    auto* login = main_->findChild<QLineEdit*>("EdLogin");
    auto* password = main_->findChild<QLineEdit*>("EdPass");
    auto* check = main_->findChild<QPushButton*>("BtCheckVer");
    QVERIFY(login && password && check);
    // Entered before the translation, so that anything the file writes into the edits would show.
    login->setText("operator");
    password->setText("s3cret");
    QTemporaryDir dir;
    QFile f(dir.filePath("hostile.dwl"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The entries use the real names of the form and its components, so they do match. Caption and
    // Hint may change the button, while EchoMode, Text, ReadOnly and Enabled must have no effect.
    // The edits get a Caption as well, since that must not end up as their text.
    f.write(("<dwlanguage><language>Hostile</language><forms><" + main_->objectName() +
             "><component name=\"EdPass\"><EchoMode>Normal</EchoMode><Text>x</Text>"
             "<Caption>x</Caption></component>"
             "<component name=\"EdLogin\"><Text>intruder</Text><Caption>intruder</Caption>"
             "<ReadOnly>true</ReadOnly></component>"
             "<component name=\"BtCheckVer\"><Caption>Check</Caption><Enabled>false</Enabled>"
             "<Hint>Checks the login</Hint></component></" +
             main_->objectName() + "></forms></dwlanguage>")
                .toUtf8());
    f.close();
    TLangLoader l;
    l.SetPaths(dir.path());
    QCOMPARE(l.Count(), 1);
    // main_ is already on screen, so the translator is called directly and no language has to be
    // switched on.
    l.Translators(0)->TranslateForm(main_);
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QCOMPARE(password->text(), QString("s3cret"));
    QCOMPARE(login->text(), QString("operator"));
    QVERIFY(!login->isReadOnly());
    QCOMPARE(check->text(), QString("Check"));
    QCOMPARE(check->toolTip(), QString("Checks the login"));
    QVERIFY(check->isEnabled());
    l.Translators(0)->RestoreForm(main_);
    // This Russian caption is the one the button had before TranslateForm, so restoring brings it
    // back and not an English text.
    QCOMPARE(check->text(), QString("Проверить"));
    QCOMPARE(password->text(), QString("s3cret"));
  }
};

QTEST_MAIN(LangTest)
#include "LangTest.moc"
