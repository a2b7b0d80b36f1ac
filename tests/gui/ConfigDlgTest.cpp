// The options dialog as the user opens it with "Настройки" in the main
// window, over a temporary settings store: what it shows of the stored
// settings and what OK writes back; Cancel; the default-browser button; the
// template and language files read again on OK.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVariant>
#include <QtTest>
#include <functional>
#include <memory>

#include "browser/Templates.h"
#include "browser/ui/ConfigDlg.h"
#include "browser/ui/DwControls.h"
#include "browser/ui/Lang.h"
#include "directory/Config.h"
#include "directory/LDAPClasses.h"
#include "platform/Interaction.h"
#include "sync/ui/Main.h"
#include "tests/gui/MainWindowEnv.h"
#include "tests/gui/ModalDriver.h"
#include "tests/support/TestServers.h"
#include "tests/support/VexmoraTestDb.h"

namespace {

// The filter texts the dialog must show and write when their keys are absent.
const QString kSearchDefault = "(|(uid=*%s*)(displayName=*%s*)(cn=*%s*)(sn=*%s*))";
const QString kQuickDefault = "(|(cn=*%s*)(uid=*%s*)(displayName=*%s*))";
// These names decide which settings stored() reads as a bool. They are spelled exactly as in the
// settings store, so a changed letter would point at another key.
const QStringList kBoolKeys{"TemplateExtensions", "TemplateAutoload", "TemplateProperites",
                            "SmartDelete",        "UseTemplateImages", "DontCheckProto",
                            "EncodedStrings",     "MwLTIdObject",      "MwLTEnfContainer"};
const QStringList kTextKeys{"TemplateDir",  "LanguageDir",       "StartupSession",
                            "SearchFilter", "QuickSearchFilter", "TranscodeTable"};

// Settings by key: a bool or a text; an invalid value is an absent key.
using Settings = QMap<QString, QVariant>;

// Deletes all the known keys first, so values left by an earlier test cannot leak in, then writes
// what `s` holds. An empty `s` thus stands for a store without these settings.
void store(const Settings& s) {
  for (const QString& k : kBoolKeys + kTextKeys) GlobalConfig->Delete(k);
  for (auto it = s.begin(); it != s.end(); ++it)
    if (it->typeId() == QMetaType::Bool)
      GlobalConfig->WriteBool(it.key(), it->toBool());
    else
      GlobalConfig->WriteString(it.key(), it->toString());
}

// Asks for the key's existence first, so an absent key gives an invalid value and is not mistaken
// for false or an empty text.
QVariant stored(const QString& key) {
  if (!GlobalConfig->ValueExist(key)) return QVariant();
  if (kBoolKeys.contains(key)) return GlobalConfig->ReadBool(key, false);
  return GlobalConfig->ReadString(key, QString());
}

QStringList items(const QListWidget* l) {
  QStringList s;
  for (int i = 0; i < l->count(); ++i) s << l->item(i)->text();
  return s;
}

// A cell that was never filled has no item and reads as empty.
QString cell(const QTableWidget* t, int r, int c) {
  return t->item(r, c) ? t->item(r, c)->text() : QString();
}

// The file is closed when `f` goes out of scope, so the text is on disk when the dialog reads the
// folder.
void writeFile(const QString& path, const QByteArray& text) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(text);
}

const QByteArray kTemplate =
    "<template>\n<name>Options sample</name>\n<rdn>cn</rdn>\n"
    "<objectclass>person</objectclass>\n</template>\n";

}  // namespace

class ConfigDlgTest : public QObject {
  Q_OBJECT

  QTemporaryDir home_;
  vxtest::VexmoraTestDb db_;
  // The program keeps just a pointer to this object, so cleanup sets that pointer to null before
  // the object goes away.
  std::unique_ptr<vx::UnattendedInteraction> interaction_;
  QStringList messages_;
  TMainFrm* main_ = nullptr;
  QString startup_;  // the setup's start-up account, "storage:account"

  // Opens the dialog with "Настройки", runs `act` on it and closes it with
  // OK (or Cancel).
  void withOptions(const std::function<void(TConfigDlg*)>& act, bool ok = true) {
    // Set by the handler and checked at the end, so a click that opens no dialog fails the test
    // instead of passing with none of the checks in `act` run.
    bool ran = false;
    // Has to be armed before the mouse click, which does not return until the dialog is closed. A
    // failed check inside `act` just leaves `act`, so the button is still clicked and the dialog
    // does not hang.
    vxtest::whenModalOf<TConfigDlg>([&](TConfigDlg* d) {
      ran = true;
      act(d);
      (ok ? d->OKBtn : d->CancelBtn)->click();
    });
    QTest::mouseClick(main_->BtnProp, Qt::LeftButton);
    QVERIFY(ran);
  }

 private slots:
  void initTestCase() {
    const vxtest::TestServers& srv = vxtest::TestServers::instance();
    QVERIFY2(srv.isValid(), "servers.env missing");
    // Messages go into a list instead of a box on screen, where they would wait for a click.
    interaction_ = std::make_unique<vx::UnattendedInteraction>(
        [this](const QString& s) { messages_ << s; });
    vx::setInteraction(interaction_.get());
    QString error;
    QVERIFY2(vxtest::prepareMainWindow(home_, db_, "vxoptions", &error), qPrintable(error));
    // Read before any test calls store(), which deletes this key. The later tests compare against
    // this copy.
    startup_ = GlobalConfig->ReadString("StartupSession", QString());
    QVERIFY(startup_.contains(':'));
    // Template parser and language loader are created before the main window and freed after it.
    CreateTemplateParser();
    CreateLangLoader();
    main_ = new TMainFrm({"VxLdapIntegration"});
    main_->show();
  }

  void cleanupTestCase() {
    // The window goes first, while the loaders, the settings and the interaction it may use still
    // exist.
    delete main_;
    FreeLangLoader();
    FreeTemplateParser();
    FreeGlobalConfig();
    vx::setInteraction(nullptr);
  }

  void settingsToDialogAndBack_data() {
    QTest::addColumn<Settings>("before");
    QTest::addColumn<QString>("action");
    QTest::addColumn<Settings>("after");
    // In the transcoding text `k` follows a row's key and `r` ends the row. a, k, b, r, c, k, d, r
    // therefore stands for two rows, a with b and c with d.
    const QChar k(31), r(30);
    // What the store holds after OK on an empty store: the defaults are written out, the start-up
    // account as an empty text. The transcoding table is the exception, since an empty grid leaves
    // its key absent.
    Settings defaults{{"TemplateExtensions", true}, {"TemplateAutoload", true},
                      {"TemplateProperites", true}, {"SmartDelete", true},
                      {"UseTemplateImages", false}, {"DontCheckProto", false},
                      {"EncodedStrings", false},    {"MwLTIdObject", true},
                      {"MwLTEnfContainer", true},   {"TemplateDir", ""},
                      {"LanguageDir", ""},          {"StartupSession", ""},
                      {"SearchFilter", kSearchDefault}, {"QuickSearchFilter", kQuickDefault},
                      {"TranscodeTable", QVariant()}};
    QTest::newRow("absent keys give the defaults") << Settings{} << "" << defaults;

    // Each tick box has the opposite of its default, so a setting that is ignored or always
    // written with one value shows up. The second template folder contains a space and is
    // therefore quoted; the text must come back exactly the same.
    Settings inverted{{"TemplateExtensions", false}, {"TemplateAutoload", false},
                      {"TemplateProperites", false}, {"SmartDelete", false},
                      {"UseTemplateImages", true},   {"DontCheckProto", true},
                      {"EncodedStrings", true},      {"MwLTIdObject", false},
                      {"MwLTEnfContainer", false},   {"TemplateDir", "/t/one,\"/t/two words\""},
                      {"LanguageDir", "/l"},         {"StartupSession", ""},
                      {"SearchFilter", "(cn=%s)"},   {"QuickSearchFilter", "(sn=%s)"},
                      {"TranscodeTable", QString("a") + k + "b" + r + "c" + k + "d" + r}};
    QTest::newRow("stored values are kept") << inverted << "" << inverted;

    // The second row has the value c but an empty key, so saving keeps just the first row.
    Settings rows = defaults;
    rows["TranscodeTable"] = QString("a") + k + "b" + r + k + "c" + r;
    Settings firstRow = defaults;
    firstRow["TranscodeTable"] = QString("a") + k + "b" + r;
    QTest::newRow("a row without key is dropped") << rows << "" << firstRow;
    QTest::newRow("an empty grid deletes the key") << rows << "clear grid" << defaults;

    // The container setting starts out true. Unticking the identify box greys the container box,
    // and a greyed box is saved as false, so one click changes both settings.
    Settings greyed = defaults;
    greyed["MwLTIdObject"] = false;
    greyed["MwLTEnfContainer"] = false;
    QTest::newRow("a greyed container box counts as unticked")
        << defaults << "untick identify" << greyed;

    // The account is stored in upper case but has to be found all the same, and OK writes it back
    // in its original spelling.
    Settings session = defaults;
    session["StartupSession"] = startup_.toUpper();
    Settings written = defaults;
    written["StartupSession"] = startup_;
    QTest::newRow("a start-up account matches ignoring case") << session << "" << written;
    // Both names keep the right storage but match no account: one puts the real name inside a
    // folder, the other is unknown. No account is then selected, and OK writes an empty text.
    for (const QString& missing :
         {startup_.section(':', 0, 0) + ":Folder\\" + startup_.section(':', 1),
          startup_.section(':', 0, 0) + ":nobody"}) {
      Settings s = defaults;
      s["StartupSession"] = missing;
      QTest::newRow(qPrintable("no account: " + missing)) << s << "" << defaults;
    }
  }

  void settingsToDialogAndBack() {
    QFETCH(Settings, before);
    QFETCH(QString, action);
    QFETCH(Settings, after);
    store(before);
    // The value the dialog should show: the stored one, or for an absent key the default, which is
    // what `after` holds in those rows.
    auto value = [&before, &after](const QString& key) {
      return before.value(key, after.value(key));
    };
    withOptions([&](TConfigDlg* d) {
      // What the dialog shows: the stored value, else the default.
      QCOMPARE(d->cbTemplateExtensions->isChecked(), value("TemplateExtensions").toBool());
      QCOMPARE(d->cbTemplateIcons->isChecked(), value("UseTemplateImages").toBool());
      // The box is the reverse of the setting: ticked means the check is made, while the stored
      // flag says not to make it.
      QCOMPARE(d->CheckAssocCbk->isChecked(), !value("DontCheckProto").toBool());
      QCOMPARE(d->cbDisplayEncoded->isChecked(), value("EncodedStrings").toBool());
      QCOMPARE(d->cbEnforceContainer->isEnabled(), value("MwLTIdObject").toBool());
      QCOMPARE(items(d->TemplateList), FromCommaText(value("TemplateDir").toString()));
      QCOMPARE(d->edSearch->text(), value("SearchFilter").toString());
      // Taken from `after`, not `before`, because a stored account that does not exist has to look
      // like no account at all.
      const bool session = !after.value("StartupSession").toString().isEmpty();
      QCOMPARE(d->cbConnect->isChecked(), session);
      QCOMPARE(d->cbStartupConnection->isEnabled(), session);
      QCOMPARE(d->cbStartupConnection->ItemIndex() >= 0, session);
      // Applies to the rows that store a table beginning with key a; its first pair must land in
      // the first two cells.
      if (before.value("TranscodeTable").toString().startsWith("a")) {
        QCOMPARE(cell(d->TranscodingTable, 0, 0), QString("a"));
        QCOMPARE(cell(d->TranscodingTable, 0, 1), QString("b"));
      }
      if (action == "clear grid")
        for (int i = 0; i < d->TranscodingTable->rowCount(); ++i)
          for (int c = 0; c < 2; ++c) d->TranscodingTable->setItem(i, c, nullptr);
      if (action == "untick identify") {
        d->cbIdObject->click();
        // The greyed state is shown as partially checked and disabled, which OK then has to save
        // as false.
        QCOMPARE(d->cbEnforceContainer->checkState(), Qt::PartiallyChecked);
        QVERIFY(!d->cbEnforceContainer->isEnabled());
      }
    });
    // Values are compared together with their type, so an absent key does not pass for an empty
    // text.
    for (auto it = after.begin(); it != after.end(); ++it)
      QVERIFY2(stored(it.key()) == it.value(),
               qPrintable(it.key() + ": " + stored(it.key()).toString()));
  }

  void storageLinesCannotBeChosen() {
    store({});
    withOptions([&](TConfigDlg* d) {
      TDwComboBox* list = d->cbStartupConnection;
      QVERIFY(list->ItemCount() >= 2);
      QVERIFY(d->IsStorageItem(0));
      QVERIFY(!list->CanChoose(0));
      QVERIFY(list->CanChoose(1));
      // With no account stored the list starts disabled, and ticking this box is what turns it on.
      d->cbConnect->click();
      list->SetItemIndex(1);
    });
    QCOMPARE(stored("StartupSession").toString(), startup_);
  }

  void cancelWritesNothing() {
    store({{"SmartDelete", true}});
    withOptions(
        [](TConfigDlg* d) {
          d->cbSmartDelete->click();
          d->edSearch->setText("(x=%s)");
        },
        false);
    // OK would have written the defaults for absent keys as well, so a search filter that is still
    // absent shows that Cancel wrote nothing at all.
    QCOMPARE(stored("SmartDelete"), QVariant(true));
    QCOMPARE(stored("SearchFilter"), QVariant());
  }

  // At once, whether the dialog then ends with OK or Cancel.
  void defaultBrowserButtonRegistersAtOnce() {
    const QString desktop = qEnvironmentVariable("XDG_DATA_HOME") +
                            "/applications/vxldapintegration-ldap.desktop";
    // Removed beforehand, so finding the file afterwards proves that this click created it. The
    // dialog is ended with Cancel to show that registering does not wait for OK.
    QFile::remove(desktop);
    withOptions([&](TConfigDlg* d) { d->SetDefBtn->click(); }, false);
    QVERIFY(QFile::exists(desktop));
    QFile list(qEnvironmentVariable("XDG_CONFIG_HOME") + "/mimeapps.list");
    QVERIFY(list.open(QIODevice::ReadOnly));
    const QByteArray text = list.readAll();
    QVERIFY(text.contains("x-scheme-handler/ldap=") && text.contains("x-scheme-handler/ldaps="));
  }

  void okReadsTheFilesOfANewFolder() {
    store({});
    QTemporaryDir folder;
    writeFile(folder.filePath("sample.dwt"), kTemplate);
    QVERIFY(QFile::copy(VX_SOURCE_DIR "/resources/lang/russian.dwl", folder.filePath("ru.dwl")));
    // Counted before the dialog opens, because files from other places may be loaded already; the
    // test looks at the difference of one.
    const int templates = TheTemplateParser->Count();
    const int languages = LangLoader->Count();
    withOptions([&](TConfigDlg* d) {
      d->TemplateList->addItem(folder.path());
      d->LanguageList->addItem(folder.path());
    });
    QCOMPARE(TheTemplateParser->Count(), templates + 1);
    QCOMPARE(LangLoader->Count(), languages + 1);
    QCOMPARE(stored("TemplateDir").toString(), folder.path());
    // Removed again: the files go with the folder.
    withOptions([&](TConfigDlg* d) {
      // The store was emptied at the start, so the added folder is the one entry in the list and
      // sits in row 0.
      d->TemplateList->setCurrentRow(0);
      d->btnDel->click();
    });
    QCOMPARE(TheTemplateParser->Count(), templates);
  }

  // A faulty template is reported; what the dialog wrote stays written.
  void faultyTemplateKeepsTheSettings() {
    store({});
    QTemporaryDir folder;
    // The name element is closed by the wrong tag, so the parser has to reject the file.
    writeFile(folder.filePath("broken.dwt"), "<template>\n<name>Broken</rdn>\n</template>\n");
    messages_.clear();
    withOptions([&](TConfigDlg* d) {
      d->TemplateList->addItem(folder.path());
      // The setting is on by default, so one click turns it off. Finding false in the store shows
      // that the settings were written although the template failed.
      d->cbSmartDelete->click();
    });
    QCOMPARE(stored("SmartDelete"), QVariant(false));
    QCOMPARE(stored("TemplateDir").toString(), folder.path());
    QVERIFY2(messages_.join('\n').contains("broken.dwt"), qPrintable(messages_.join('\n')));
  }

  void mainWindowReadsTheOptionsAgain() {
    store({});
    // Starts from a known value that matches the default of the emptied store. Each click flips
    // the box, and OK must carry the change into this global at once, first to true and then back.
    EncodedStrings = false;
    withOptions([](TConfigDlg* d) { d->cbDisplayEncoded->click(); });
    QVERIFY(EncodedStrings);
    withOptions([](TConfigDlg* d) { d->cbDisplayEncoded->click(); });
    QVERIFY(!EncodedStrings);
  }
};

QTEST_MAIN(ConfigDlgTest)
#include "ConfigDlgTest.moc"
