/*
 * Tests copying, moving and exporting accounts and folders between a registry store and an
 * accounts file. Trees are written as short strings: build() creates them in a storage and dump()
 * turns a storage back into the same notation, so a case compares text before and after. The
 * table-driven tests run an operation with scripted answers, then reopen what was written to check
 * that it matches the objects in memory. Separate tests cover passwords in the file's bytes,
 * unattended clashes, file permissions and stored certificates.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "directory/Config.h"
#include "directory/ScriptedInteraction.h"
#include "directory/TextFile.h"
#include "support/ScopedEnv.h"
#include "sync/AccountCopy.h"
#include "sync/AccountExport.h"

namespace {

using R = vx::ModalResult;

// The registry store (XDG folders in a temporary place) and an accounts file
// that cannot store passwords, both reopened from what they wrote to check.
struct Storages {
  // Declared before the storages and the environment so that the folder is removed last, after
  // both storages have closed.
  QTemporaryDir dir;
  vxtest::ScopedEnvs env;
  std::unique_ptr<TRegistryConfigStorage> reg;
  std::unique_ptr<TXmlConfigStorage> file;

  Storages() {
    // Set before the registry store is made, so that it lands in the temporary folder and not in
    // that of the user running the tests.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"})
      env.set(name, QFile::encodeName(dir.filePath(name)));
    reg = std::make_unique<TRegistryConfigStorage>("Software\\Dirwright\\");
    file = std::make_unique<TXmlConfigStorage>(filePath());
    file->SetPasswordCanSave(false);
  }
  ~Storages() {
    file.reset();
    reg.reset();
  }
  QString filePath() const { return dir.filePath("accounts.dwc"); }

  // Reopens both storages from the store and the file.
  void reload() {
    // Only the file is saved here. The registry store gets no such call, so an operation that left
    // something unwritten shows up as a difference after the reload.
    file->Save();
    file = std::make_unique<TXmlConfigStorage>(filePath());
    // The new object is built before the old one is destroyed. Accounts and folders have to be
    // looked up again after a reload, as both storages have been replaced.
    reg = std::make_unique<TRegistryConfigStorage>("Software\\Dirwright\\");
  }
};

TAccountFolder* folderAt(TConfigStorage& s, const QString& path) {
  // An empty path gives the root folder, and a slash at either end does no harm because empty
  // parts are skipped. A missing folder raises an exception with the path, so a misspelt case
  // fails with a readable message.
  TAccountFolder* f = s.RootFolder();
  for (const QString& part : path.split('/', Qt::SkipEmptyParts)) {
    f = f->Items()->FolderByName(part);
    if (!f) throw std::runtime_error(("no folder " + path).toStdString());
  }
  return f;
}

TAccount* accountAt(TConfigStorage& s, const QString& path) {
  // "W/s" splits into the folder "W" and the name "s". Without a slash the index is -1, so the
  // folder is the root and mid(0) is the whole text.
  const qsizetype slash = path.lastIndexOf('/');
  TAccount* a = folderAt(s, slash < 0 ? QString() : path.left(slash))
                    ->Items()
                    ->AccountByName(path.mid(slash + 1));
  if (!a) throw std::runtime_error(("no account " + path).toStdString());
  return a;
}

// "Work/;Work/Srv=h1" makes the folder Work and in it the account Srv with the
// server h1, the user cn=Srv and the password pw-Srv.
void build(TConfigStorage& s, const QString& spec) {
  for (const QString& item : spec.split(';', Qt::SkipEmptyParts)) {
    // For a folder the search starts before its closing slash. "A/B/" finds the slash at 1, which
    // gives the parent "A" and the name "B"; "W/" finds none and goes into the root. A parent has
    // to stand earlier in the text than what it holds.
    const qsizetype slash = item.lastIndexOf('/', item.endsWith('/') ? -2 : -1);
    TAccountFolder* parent = folderAt(s, slash < 0 ? QString() : item.left(slash));
    if (item.endsWith('/')) {
      parent->Items()->AddFolder(item.mid(slash + 1).chopped(1), true);
      continue;
    }
    const QStringList nameServer = item.mid(slash + 1).split('=');
    TAccount* a = parent->Items()->AddAccount(nameServer[0], true);
    a->SetServer(nameServer.value(1));
    a->SetUser("cn=" + nameServer[0]);
    a->SetPassword("pw-" + nameServer[0]);
  }
}

// The tree in storage order, in the notation of build().
void dumpFolder(TAccountFolder* f, const QString& prefix, QStringList& out) {
  // Folders come before accounts at each level, whatever order build() was given: "a=1;W/" is
  // dumped as "W/;a=1". Expected trees have to be written in this order. The root folder itself is
  // not listed.
  for (TAccountFolder* sub : f->Items()->Folders()) {
    out << prefix + sub->Name() + "/";
    dumpFolder(sub, prefix + sub->Name() + "/", out);
  }
  for (TAccount* a : f->Items()->Accounts()) out << prefix + a->Name() + "=" + a->Server();
}

QString dump(TConfigStorage& s) {
  QStringList out;
  dumpFolder(s.RootFolder(), QString(), out);
  return out.join(';');
}

using Op = std::function<void(Storages&, TCopyAction& folders, TCopyAction& accounts)>;

// Copies (or moves) the accounts `paths` of the registry into `target`.
Op accountsInto(QStringList paths, bool toFile, QString target, bool move = false) {
  // Captured by value, because the operation is kept in the test table and runs long after this
  // function has returned.
  return [=](Storages& s, TCopyAction&, TCopyAction& accounts) {
    TConfigStorage& dst = toFile ? static_cast<TConfigStorage&>(*s.file) : *s.reg;
    QList<TAccount*> sources;
    // All sources are looked up before the first copy, as a move takes accounts out of the tree
    // while the loop is still running.
    for (const QString& p : paths) sources << accountAt(*s.reg, p);
    // The same action variable goes into each call, which is how an answer reaches the later
    // accounts. In CancelStopsTheRest the Cancel given for "a" also keeps "b" from being copied,
    // although "b" clashes with nothing.
    for (TAccount* a : sources) CopyAccount(folderAt(dst, target), a->Name(), move, a, accounts);
  };
}

Op folderInto(QString path, bool toFile, QString target, bool move = false) {
  // An empty path takes the registry's root folder as the source. Folder and account actions are
  // separate variables, so repeating an answer for one kind leaves the other to ask for itself.
  return [=](Storages& s, TCopyAction& folders, TCopyAction& accounts) {
    TConfigStorage& dst = toFile ? static_cast<TConfigStorage&>(*s.file) : *s.reg;
    CopyFolder(folderAt(*s.reg, path), folderAt(dst, target), move, folders, accounts);
  };
}

// These are whole questions as the scripted interaction records them: the choices, a bar, then the
// text. Where an answer can be repeated, kRepeat follows.
const QString kAccountClash =
    "Overwrite/Rename|Account with name \"%1\" already exists! Overwrite or save under a "
    "different name?";
const QString kFolderClash =
    "Merge/Rename|Folder with name \"%1\" already exists. Merge or save with different name?";
const QString kRepeat = "|Repeat for all";

// Rows fill the fields by position, so their order here is part of the table. The fields with a
// default stand at the end and are left out of rows that do not need them.
struct CopyCase {
  const char* name;
  QString regStart, fileStart;
  Op op;
  TCopyAction folders, accounts;
  std::vector<ScriptedInteraction::Reply> replies;
  QString regEnd, fileEnd;
  QStringList questions = {};
  // "reg:path=password" or "file:path=password", read after reopening.
  QStringList passwords = {};
  QString error = {};  // the exception the operation must raise
};

// Without this, GoogleTest would print a failing parameter as raw bytes.
void PrintTo(const CopyCase& c, std::ostream* os) {
  *os << c.name;
}

class AccountCopyTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(AccountCopyTest, TreesAfterTheOperation) {
  const CopyCase& c = GetParam();
  Storages s;
  build(*s.reg, c.regStart);
  build(*s.file, c.fileStart);
  ScriptedInteraction ui;
  // Answers are used up from the front, one for each question. Any left over fail the test further
  // down, as does a question that the row does not list.
  ui.replies.assign(c.replies.begin(), c.replies.end());
  // Copies, since the operation changes the actions by reference and the row is const.
  TCopyAction folders = c.folders, accounts = c.accounts;
  QString error;
  try {
    c.op(s, folders, accounts);
  } catch (const Exception& e) {
    // Kept as text so that one comparison covers both outcomes: a row without an error expects an
    // empty string.
    error = e.Message;
  }
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(ui.questions, c.questions);
  EXPECT_TRUE(ui.replies.empty()) << "answers left over";
  // The objects and what the storages wrote agree.
  const QString regNow = dump(*s.reg), fileNow = dump(*s.file);
  s.reload();
  EXPECT_EQ(dump(*s.reg), regNow);
  EXPECT_EQ(dump(*s.file), fileNow);
  EXPECT_EQ(dump(*s.reg), c.regEnd);
  EXPECT_EQ(dump(*s.file), c.fileEnd);
  for (const QString& p : c.passwords) {
    // "reg:Srv [3]=pw-Srv" gives the storage "reg", the path "Srv [3]" and the password "pw-Srv".
    // "file:s=" expects an empty password. A path may therefore contain neither a colon nor an
    // equals sign.
    const QStringList where = p.split(':');
    const QStringList pathPw = where[1].split('=');
    TConfigStorage& st = where[0] == "reg" ? static_cast<TConfigStorage&>(*s.reg) : *s.file;
    TAccount* a = accountAt(st, pathPw[0]);
    EXPECT_EQ(a->Password(), pathPw[1]) << qPrintable(p);
    // A renamed copy keeps the user of its original, so the suffix is cut off before comparing:
    // "W/Srv [3]" becomes "Srv [3]", then "Srv", and the user must be "cn=Srv".
    EXPECT_EQ(a->User(), "cn=" + pathPw[0].section('/', -1).section(" [", 0, 0)) << qPrintable(p);
  }
}

// One operation per row.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Engine, AccountCopyTest,
    ::testing::Values(
        CopyCase{"ClashFoundIgnoringCase", "Work/;Work/SRV1=old;srv1=new", "",
                 accountsInto({"srv1"}, false, "Work"), caNone, caAsk, {{R::Yes}},
                 "Work/;Work/SRV1=new;srv1=new", "", {kAccountClash.arg("srv1")}},
        CopyCase{"RenameTakesTheFirstFreeName", "Srv=a;Srv [2]=b", "",
                 accountsInto({"Srv"}, false, ""), caNone, caAsk, {{R::No}},
                 "Srv=a;Srv [2]=b;Srv [3]=a", "", {kAccountClash.arg("Srv")},
                 {"reg:Srv [3]=pw-Srv"}},
        CopyCase{"AskOnceWithRepeatAsksOnce", "a=1;b=2;c=3", "a=x;b=y;c=z",
                 accountsInto({"a", "b", "c"}, true, ""), caNone, caAskOnce, {{R::Yes, true}},
                 "a=1;b=2;c=3", "a=1;b=2;c=3", {kAccountClash.arg("a") + kRepeat}},
        CopyCase{"AskOnceWithoutRepeatAsksAgain", "a=1;b=2", "a=x;b=y",
                 accountsInto({"a", "b"}, true, ""), caNone, caAskOnce,
                 {{R::Yes}, {R::No}}, "a=1;b=2", "a=1;b=y;b [2]=2",
                 {kAccountClash.arg("a") + kRepeat, kAccountClash.arg("b") + kRepeat}},
        CopyCase{"CancelStopsTheRest", "a=1;b=2;c=3", "a=x;c=z",
                 accountsInto({"a", "b", "c"}, true, ""), caNone, caAsk, {{R::Cancel}},
                 "a=1;b=2;c=3", "a=x;c=z", {kAccountClash.arg("a")}},
        CopyCase{"NoneOverwritesAndMerges", "W/;W/S/;W/S/d=4;W/a=1;W/b=2", "W/;W/S/;W/a=x",
                 folderInto("W", true, ""), caNone, caNone, {},
                 "W/;W/S/;W/S/d=4;W/a=1;W/b=2", "W/;W/S/;W/S/d=4;W/a=1;W/b=2"},
        CopyCase{"FolderAndAccountOfOneName", "X/;X/Y/;X/Y/z=1;X/Y=2", "",
                 folderInto("X", true, ""), caAskOnce, caAskOnce, {},
                 "X/;X/Y/;X/Y/z=1;X/Y=2", "X/;X/Y/;X/Y/z=1;X/Y=2"},
        CopyCase{"MoveOfNestedFoldersRemovesTheSource", "A/;A/B/;A/B/C/;A/B/C/s=1;A/B/t=2;A/u=3",
                 "", folderInto("A", true, "", true), caAskOnce, caAskOnce, {}, "",
                 "A/;A/B/;A/B/C/;A/B/C/s=1;A/B/t=2;A/u=3"},
        CopyCase{"IntoTheFileWithoutPassword", "s=1", "", accountsInto({"s"}, true, ""), caNone,
                 caAsk, {}, "s=1", "s=1", {}, {"reg:s=pw-s", "file:s="}},
        // Mended: the account stays as it was, also when moved onto itself.
        CopyCase{"OverwriteWithItself", "s=1", "", accountsInto({"s"}, false, ""), caNone,
                 caAsk, {{R::Yes}}, "s=1", "", {kAccountClash.arg("s")}, {"reg:s=pw-s"}},
        CopyCase{"MoveOntoItself", "W/;W/s=1", "", accountsInto({"W/s"}, false, "W", true),
                 caNone, caNone, {}, "W/;W/s=1", "", {}, {"reg:W/s=pw-s"}},
        CopyCase{"MergeFolderIntoItself", "W/;W/S/;W/s=1", "", folderInto("W", false, "", true),
                 caNone, caNone, {}, "W/;W/S/;W/s=1", ""},
        // Mended: a skipped account stays in its folder; what was copied moved.
        CopyCase{"MoveKeepsWhatCancelSkipped", "A/;A/B/;A/B/c=1;A/a=1;A/b=2;A/d=4", "A/;A/b=x",
                 folderInto("A", true, "", true), caAskOnce, caAskOnce,
                 {{R::Yes}, {R::Cancel}}, "A/;A/b=2;A/d=4", "A/;A/B/;A/B/c=1;A/b=x;A/a=1",
                 {kFolderClash.arg("A") + kRepeat, kAccountClash.arg("b") + kRepeat}},
        CopyCase{"CancelledFolderStays", "A/;A/a=1", "A/", folderInto("A", true, "", true),
                 caAsk, caNone, {{R::Cancel}}, "A/;A/a=1", "A/", {kFolderClash.arg("A")}},
        // Mended: a folder never goes into itself or below itself.
        CopyCase{"IntoItsOwnSubFolderRefused", "A/;A/B/;A/a=1", "", folderInto("A", false, "A/B"),
                 caNone, caNone, {}, "A/;A/B/;A/a=1", "", {}, {},
                 "The folder \"A\" cannot be copied into itself or into one of its sub-folders."},
        CopyCase{"StorageRootIntoAnother", "A/;a=1", "", folderInto("", true, "", true), caNone,
                 caNone, {}, "", "Accounts/;Accounts/A/;Accounts/a=1"}),
    [](const ::testing::TestParamInfo<CopyCase>& i) { return std::string(i.param.name); });
// clang-format on

TEST(AccountCopyTest, FileBytesHoldNoPassword) {
  Storages s;
  build(*s.reg, "W/;W/s=1");
  TCopyAction folders = caNone, accounts = caNone;
  CopyFolder(folderAt(*s.reg, "W"), s.file->RootFolder(), false, folders, accounts);
  s.file->Save();
  QFile f(s.filePath());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  EXPECT_TRUE(bytes.contains("W"));
  // The password is looked for as plain bytes and as UTF-16, so the check does not depend on the
  // file's encoding.
  for (const QByteArray& form : {QByteArray("pw-s"), TTextStream::Encode("pw-s", feUnicode_LE)})
    EXPECT_FALSE(bytes.contains(form));
  // Nor its encoded form: the credentials hold the user name only.
  TXmlConfigStorage reread(s.filePath());
  // Passwords are allowed for this reader, so an empty one below means that none was stored and
  // not that it was held back.
  reread.SetPasswordCanSave(true);
  TAccount* a = accountAt(reread, "W/s");
  EXPECT_EQ(a->User(), "cn=s");
  EXPECT_EQ(a->Password(), "");
}

TEST(AccountCopyTest, UnattendedClashCancels) {
  Storages s;
  build(*s.reg, "a=1;b=2;W/;W/a=x");
  QStringList logged;
  vx::UnattendedInteraction unattended([&](const QString& line) { logged << line; });
  // Installed by address for the whole process, so it has to be taken out again before the local
  // object ends. The checks in between are EXPECTs, which do not leave the test early and skip
  // that.
  vx::setInteraction(&unattended);
  TCopyAction accounts = caAskOnce;
  EXPECT_EQ(CopyAccount(folderAt(*s.reg, "W"), "a", false, accountAt(*s.reg, "a"), accounts),
            nullptr);
  // The cancelled clash also changes the caller's action, which stops the rest of a batch that
  // passes the same variable on.
  EXPECT_EQ(accounts, caAbort);
  vx::setInteraction(nullptr);
  // The tree is unchanged; it only reads differently from the build text because folders are
  // listed first.
  EXPECT_EQ(dump(*s.reg), "W/;W/a=x;a=1;b=2");
  ASSERT_EQ(logged.size(), 1);
  EXPECT_TRUE(logged[0].contains("Account with name \"a\" already exists!"))
      << qPrintable(logged[0]);
}

// --- Export into a new account file -----------------------------------------

// The items of an export, in the notation of build() with paths in the
// registry: "/" for its root folder (the storage itself).
QList<TConfig*> itemsAt(TConfigStorage& s, const QStringList& paths) {
  QList<TConfig*> items;
  // A closing slash marks a folder: "W/T/" becomes "W/T", and "/" becomes the empty path, which is
  // the root. The list holds plain pointers into the storage, so the storage has to outlive it.
  for (const QString& p : paths) {
    if (p == "/" || p.endsWith('/'))
      items << folderAt(s, p.chopped(1));
    else
      items << accountAt(s, p);
  }
  return items;
}

struct ExportCase {
  const char* name;
  QString regStart, fileStart;
  QStringList regItems, fileItems;  // exported in this order, the registry's first
  QString exported;
};

void PrintTo(const ExportCase& c, std::ostream* os) {
  *os << c.name;
}

class AccountExport : public ::testing::TestWithParam<ExportCase> {};

TEST_P(AccountExport, FileHolds) {
  const ExportCase& c = GetParam();
  Storages s;
  build(*s.reg, c.regStart);
  build(*s.file, c.fileStart);
  // Taken from the objects in memory, without a reload. The registry's items come first, which
  // decides who keeps a name: in a clash the later account is the one renamed.
  QList<TConfig*> items = itemsAt(*s.reg, c.regItems);
  items << itemsAt(*s.file, c.fileItems);
  const QString out = s.dir.filePath("export.dwc");
  {
    // The block ends the target before the file is opened again, so the comparison sees only what
    // SaveExportFile() wrote.
    TXmlConfigStorage target(QString{});
    target.SetFileName(out);
    WriteExportItems(target, items);
    SaveExportFile(target, false);
  }
  TXmlConfigStorage back(out);
  EXPECT_EQ(dump(back), c.exported);
}

// Items already inside an exported folder are not written twice: "W/T/" with "W/T/t" gives one
// "t". An account exported alone loses its folder, and "/" puts its contents straight into the
// file's root. With two storages the folders named W merge, while the second "a" arrives as "a
// [2]".
INSTANTIATE_TEST_SUITE_P(
    Writer, AccountExport,
    ::testing::Values(
        ExportCase{"AccountsArriveInTheRoot", "W/;W/a=1;W/b=2", "", {"W/a", "W/b"}, {},
                   "a=1;b=2"},
        ExportCase{"FolderKeepsWhatIsBelowIt", "W/;W/T/;W/T/t=1;W/w=2", "", {"W/T/", "W/T/t"},
                   {}, "T/;T/t=1"},
        ExportCase{"StorageKeepsItsTreeBelowTheRoot", "W/;W/w=1;a=2", "", {"/", "W/", "W/w", "a"},
                   {}, "W/;W/w=1;a=2"},
        ExportCase{"TwoStoragesMergeFoldersAndRenameAccounts", "W/;W/w=1;a=2", "W/;W/v=3;a=4",
                   {"/", "W/", "W/w", "a"}, {"/", "W/", "W/v", "a"},
                   "W/;W/w=1;W/v=3;a=2;a [2]=4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AccountExport, PasswordsMakeTheFileTheOwnersAlone) {
  Storages s;
  const QFile::Permissions others =
      QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
  // A new file could owe its permissions to the way it is created. The existing one is first
  // opened up to group and others, so saving has to narrow it.
  for (bool existing : {false, true}) {
    const QString out = s.dir.filePath(existing ? "old.dwc" : "new.dwc");
    if (existing) {
      QFile f(out);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      ASSERT_TRUE(f.setPermissions(f.permissions() | QFile::ReadOther | QFile::ReadGroup));
    }
    TXmlConfigStorage target(QString{});
    target.SetFileName(out);
    // The target holds no accounts, so it is the flag alone that has to bring about the restricted
    // permissions.
    SaveExportFile(target, true);
    EXPECT_EQ(QFile::permissions(out) & others, QFile::Permissions()) << qPrintable(out);
    EXPECT_TRUE(QFile::permissions(out) & QFile::ReadOwner);
  }
}

// Certificates an older version kept with an account are the user's, never
// the account's: an import does not copy those an accounts file lists (so
// the user's store never learns them), and an export does not write them.
TEST(AccountCopyTest, CertificatesListedWithAnAccountAreNeverCopied) {
  Storages s;
  const QString key = "Connection\\AcceptedCertificates";
  // Kept in its encoded form, because the same text is searched for in the exported bytes at the
  // end.
  const QString listed = QString::fromLatin1(QByteArray("stand-in certificate").toBase64());
  build(*s.file, "f=1");
  accountAt(*s.file, "f")->WriteString(key, listed);
  TCopyAction accounts = caNone;
  // Asserted, since without a copied account the check for the missing key would have nothing to
  // look at.
  ASSERT_TRUE(CopyAccount(s.reg->RootFolder(), "f", false, accountAt(*s.file, "f"), accounts));
  s.reload();
  // Checked after the reload, so it speaks for the store itself and not only for the objects in
  // memory.
  EXPECT_FALSE(accountAt(*s.reg, "f")->ValueExist(key));

  build(*s.reg, "W/;W/r=2");
  // Written straight into the registry account, so that the export has a listed certificate to
  // leave out.
  accountAt(*s.reg, "W/r")->WriteString(key, listed);
  const QString out = s.dir.filePath("export.dwc");
  {
    TXmlConfigStorage target(QString{});
    target.SetFileName(out);
    WriteExportItems(target, itemsAt(*s.reg, {"W/r"}));
    SaveExportFile(target, false);
  }
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  // Makes sure that something was exported, as an empty file would pass the next check as well.
  EXPECT_TRUE(bytes.contains("r"));
  EXPECT_FALSE(bytes.contains(listed.toLatin1())) << bytes.toStdString();
}

}  // namespace
