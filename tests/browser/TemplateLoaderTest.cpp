// The template loader over temporary folders: loading order, faults, the kind
// index, the image list and templates kept across a reload.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <atomic>
#include <functional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "browser/Script.h"
#include "browser/TemplateFiles.h"
#include "browser/Templates.h"
#include "directory/Connection.h"
#include "directory/ConnectionTestSupport.h"
#include "directory/LDAPClasses.h"
#include "directory/ObjectKinds.h"
#include "directory/Xml.h"
#include "platform/Exception.h"
#include "support/ScopedEnv.h"

namespace {

using vxtest::TemplateDir;

// Collects what the loaders report.
class Reports : public ILoaderReports {
 public:
  // Installs itself as the one receiver of loader reports for as long as it lives. Tests declare
  // it first, so it is destroyed last and still hears what the loaders after it report.
  Reports() { SetLoaderReports(this); }
  ~Reports() override { SetLoaderReports(nullptr); }
  void ParseError(const TParseError& e) override { parse.push_back(e); }
  void LoadError(const QString& m) override { load << m; }
  std::vector<TParseError> parse;
  QStringList load;
};

// Records the pictures it is given; refuses those listed in `refuse`.
class FakeImages : public ITemplateImageList {
 public:
  // first is the index that the first picture gets; later ones count up from it, so a test can
  // tell two lists apart by their numbers.
  explicit FakeImages(int first = 59) : next(first) {}
  int AddMasked(const QByteArray& bmp, qint64 colour) override {
    // Throws before anything is recorded, so a refused picture uses up no index.
    if (refuse.contains(bmp)) throw Exception("Out of system resources");
    added.push_back({bmp, colour});
    return next++;
  }
  int next;
  QList<QByteArray> refuse;
  std::vector<std::pair<QByteArray, qint64>> added;
};

// The template fragment that ties a template to an object class.
QString classes(const QString& oc) {
  return "<attribute><name>objectclass</name><value>" + oc + "</value></attribute>";
}

QStringList names(const TTemplateParser& p) {
  QStringList n;
  for (int i = 0; i < p.Count(); ++i) n << p.Templates(i)->Name();
  return n;
}

TEST(TemplateLoader, FilesByNameRegularAndVisibleOnly) {
  Reports reports;
  TemplateDir dir;
  dir.named("b.dwt", "B");
  dir.named("A.DWT", "A upper");
  dir.named("a.dwt", "A lower");
  dir.named(".hidden.dwt", "Hidden");
  dir.named("other.xml", "Other");
  dir.named("folder.dwt/inner.dwt", "Inner");
  TTemplateParser p;
  EXPECT_EQ(p.FileExtension(), "dwt");
  p.SetPaths(dir.path());
  // The extension matches in either case and the order ignores case, with A.DWT before a.dwt where
  // the names are otherwise equal. The dot file, the .xml file and the folder that is merely
  // called folder.dwt are left out.
  EXPECT_EQ(names(p), (QStringList{"A upper", "A lower", "B"}));
  EXPECT_EQ(p.FileName(2), dir.path() + "/b.dwt");
  // An empty list clears and loads nothing; a folder without templates adds nothing.
  p.SetPaths("");
  EXPECT_EQ(p.Count(), 0);
  TemplateDir empty;
  // AddPath takes a file mask and adds to what is loaded, whereas SetPaths starts afresh.
  p.AddPath(empty.path() + "/*.dwt");
  p.AddPath(empty.path() + "/missing/*.dwt");
  EXPECT_EQ(p.Count(), 0);
  EXPECT_TRUE(reports.load.isEmpty());
  EXPECT_TRUE(reports.parse.empty());
}

TEST(TemplateLoader, FolderNamedTwiceLoadsTwiceAndEqualNamesFindTheFirst) {
  Reports reports;
  TemplateDir dir;
  dir.named("1.dwt", "Person", classes("person") + "<extends>user</extends>");
  dir.named("2.dwt", "PERSON", classes("person"));
  // Comma text: a quoted folder may hold blanks.
  TemplateDir spaced;
  spaced.named("sub dir/3.dwt", "Group", "<extends>Group</extends><extends>group</extends>");
  TTemplateParser p;
  // The folders of the text come first, then those of the default list. dir is in both, so its two
  // templates load again after Group and make five.
  LoadTemplateFolders(p, dir.path() + ",\"" + spaced.path("sub dir") + "\"", {dir.path()});
  EXPECT_EQ(names(p), (QStringList{"Person", "PERSON", "Group", "Person", "PERSON"}));
  // Names compare without regard to case, and of the four templates that match, the first one
  // loaded is found.
  EXPECT_EQ(p.IndexOf("person"), 0);
  EXPECT_EQ(p.IndexOf("nobody"), -1);
  const TTemplateList* users = p.Extensions().GetTemplates("USER");
  ASSERT_TRUE(users);
  // Templates 0 and 3 are the two loads of 1.dwt; 2.dwt extends nothing and is not in the list.
  EXPECT_EQ(*users, (TTemplateList{p.Templates(0), p.Templates(3)}));
  // The same kind named twice files the template twice.
  const TTemplateList* groups = p.Extensions().GetTemplates("group");
  ASSERT_TRUE(groups);
  EXPECT_EQ(*groups, (TTemplateList{p.Templates(2), p.Templates(2)}));
  EXPECT_EQ(p.Extensions().GetTemplates("adgroup"), nullptr);
  // Only the default folder when TemplateDir is empty.
  LoadTemplateFolders(p, "", {spaced.path("sub dir")});
  // The earlier templates are gone, so each call replaces the whole content.
  EXPECT_EQ(names(p), (QStringList{"Group"}));
  EXPECT_TRUE(reports.load.isEmpty());
}

// The shipped templates are looked up in the XDG data folders, the user's own
// first, then the installed ones, then beside the executable; a file of a name
// an earlier of them had stands in for the later ones, unless it was refused.
TEST(TemplateLoader, DataFoldersTheUsersFirstThenTheInstalledOnes) {
  Reports reports;
  TemplateDir home, local, system;
  const vxtest::ScopedEnv dataHome("XDG_DATA_HOME", home.path().toUtf8());
  const vxtest::ScopedEnv dataDirs("XDG_DATA_DIRS", (local.path() + ":" + system.path()).toUtf8());
  // Ends in a slash so that file names can follow; the folder comparisons below cut it off again.
  const QString sub = "VxLdapIntegration/templates/";
  EXPECT_EQ(DefaultTemplateFolders(),
            (QStringList{home.path(sub.chopped(1)), local.path(sub.chopped(1)),
                         system.path(sub.chopped(1)),
                         QDir(QCoreApplication::applicationDirPath()).filePath("templates")}));
  home.named(sub + "person.dwt", "Own person");
  const QString refused = home.named(sub + "group.dwt", "Group others could write");
  // Makes the user's own group.dwt writable by others, so that it is refused and must not hide the
  // installed file of that name.
  ASSERT_EQ(::chmod(QFile::encodeName(refused).constData(), 0666), 0);
  local.named(sub + "person.dwt", "Local person");
  system.named(sub + "group.dwt", "Installed group");
  system.named(sub + "person.dwt", "Installed person");
  system.named(sub + "posix.dwt", "Installed posix");
  TTemplateParser p;
  LoadTemplateFolders(p, "", DefaultTemplateFolders());
  // person.dwt comes from the first folder and hides two later ones; group.dwt is refused there
  // and so comes from the system folder; posix.dwt exists only in the last.
  EXPECT_EQ(names(p), (QStringList{"Own person", "Installed group", "Installed posix"}));
  // Only the refused file is reported; files hidden by an earlier one are passed over silently.
  ASSERT_EQ(reports.load.size(), 1) << reports.load.join('|').toStdString();
  EXPECT_TRUE(reports.load[0].startsWith(refused + " is not loaded: ")) << reports.load[0].toStdString();
}

// Templates carry scripts that run as this user: a template that someone else
// could have written or placed is refused, with a message that names it, as
// ssh refuses a key file others can write. A sticky folder above (as /tmp,
// where these folders are) is no such way in.
TEST(TemplateLoader, FilesOthersCanWriteAreRefused) {
  struct Case {
    const char* name;
    std::function<QString(const TemplateDir&)> prepare;  // the path named as the fault
    const char* why;
  };
  const auto chmodOf = [](const QString& path, mode_t mode) {
    EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
  };
  // Gives `name` below the folder (empty: the folder itself) the mode.
  const auto withMode = [&](const char* name, mode_t mode) {
    // Captures by value because the function runs later, when the arguments of withMode no longer
    // exist.
    return [=](const TemplateDir& d) {
      chmodOf(d.path(name), mode);
      return d.path(name);
    };
  };
  const Case cases[] = {
      {"file writable by all", withMode("sub/b.dwt", 0666),
       "can be written by other users (mode 0666)"},
      {"file writable by its group", withMode("sub/b.dwt", 0664),
       "can be written by other users (mode 0664)"},
      {"its folder writable by all, even sticky", withMode("sub", 01777),
       "can be written by other users (mode 1777)"},
      {"a folder above writable by all", withMode("", 0777),
       "can be written by other users (mode 0777)"},
      {"file of another user",
       [&](const TemplateDir& d) {
         // Only root can give a file away, so without it the case returns an empty path and is
         // skipped below.
         if (::geteuid() != 0) return QString();
         EXPECT_EQ(::chown(QFile::encodeName(d.path("sub/b.dwt")).constData(), 65534, 65534), 0);
         return d.path("sub/b.dwt");
       },
       "belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reports reports;
    TemplateDir dir;
    dir.named("sub/a.dwt", "A");
    // The script would leave a file behind, which shows at the end whether anything of a refused
    // template ran.
    dir.named("sub/b.dwt", "B",
              "<script>host.writeText('" + dir.path("written") + "', 'x');</script>");
    // A new folder's mode depends on the umask; setting it here means that only the case itself
    // opens the folder to others.
    chmodOf(dir.path("sub"), 0755);
    const QString fault = c.prepare(dir);
    if (fault.isEmpty()) continue;  // needs root
    TTemplateParser p;
    p.SetPaths(dir.path("sub"));
    // A fault in a folder refuses both templates and gives two reports; a fault in b.dwt leaves A
    // loaded and gives one. Files load by name, so the report on b.dwt is the last in either case.
    const bool folder = !fault.endsWith(".dwt");
    EXPECT_EQ(names(p), folder ? QStringList{} : QStringList{"A"});
    ASSERT_EQ(reports.load.size(), folder ? 2 : 1) << reports.load.join('\n').toStdString();
    // The message names the template and, in quotes, the path at fault, which is a different one
    // when a folder is to blame.
    EXPECT_EQ(reports.load.last(),
              dir.path("sub/b.dwt") + " is not loaded: \"" + fault + "\" " + c.why + ".");
    EXPECT_FALSE(QFile::exists(dir.path("written")));
  }
}

// What a template runs or includes (its script file, its icon file) passes the
// template's own check, and a relative name is the template's folder's only,
// never the working folder's. The script writes a file when it runs.
TEST(TemplateLoader, FilesATemplateNamesPassItsCheck) {
  struct Case {
    const char* name;
    // Prepares the folders and gives the template's script `src`; empty: skip.
    std::function<QString(const TemplateDir& dir, const TemplateDir& other)> prepare;
    const char* error;  // part of the failure; empty: the script runs
  };
  const auto mode = [](const QString& path, mode_t m) {
    EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), m), 0);
  };
  const Case cases[] = {
      {"its own file beside it",
       [](const TemplateDir&, const TemplateDir&) { return QString("lib.js"); }, ""},
      {"beside it, writable by all",
       [&](const TemplateDir& d, const TemplateDir&) {
         mode(d.path("sub/lib.js"), 0666);
         return QString("lib.js");
       },
       "can be written by other users (mode 0666)"},
      {"beside it, another user's",
       [&](const TemplateDir& d, const TemplateDir&) {
         if (::geteuid() != 0) return QString();
         EXPECT_EQ(::chown(QFile::encodeName(d.path("sub/lib.js")).constData(), 65534, 65534), 0);
         return QString("lib.js");
       },
       "belongs to another user"},
      {"only in the working folder",
       [&](const TemplateDir& d, const TemplateDir& other) {
         // Moves the script out of the template's folder into the one made current, so a search by
         // working folder would find it and run it.
         QFile::rename(d.path("sub/lib.js"), other.path("lib.js"));
         QDir::setCurrent(other.path());
         return QString("lib.js");
       },
       "No such file or directory"},
      {"absolute, in a folder others can write",
       [&](const TemplateDir& d, const TemplateDir& other) {
         QDir().mkpath(other.path("open"));
         QFile::rename(d.path("sub/lib.js"), other.path("open/lib.js"));
         mode(other.path("open"), 0777);
         return other.path("open/lib.js");
       },
       "can be written by other users (mode 0777)"},
      {"a link beside it into a folder others can write",
       [&](const TemplateDir& d, const TemplateDir& other) {
         QDir().mkpath(other.path("open"));
         QFile::rename(d.path("sub/lib.js"), other.path("open/lib.js"));
         mode(other.path("open"), 01777);
         // The link itself lies in a proper folder; the refusal must come from following it to the
         // folder of its target. The sticky bit does not excuse that folder, because the script
         // lies directly in it.
         EXPECT_TRUE(QFile::link(other.path("open/lib.js"), d.path("sub/lib.js")));
         return QString("lib.js");
       },
       "can be written by other users (mode 1777)"},
  };
  // The working folder belongs to the whole process, so it is noted here and put back after each
  // case, before the temporary folders are removed.
  const QString saved = QDir::currentPath();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reports reports;
    TemplateDir dir, other;
    const QString marker = dir.path("ran");
    // The script's only act is to write the marker file, so the marker exists exactly when the
    // script has run.
    dir.write("sub/lib.js", ("host.writeText('" + marker + "', 'ran');").toUtf8());
    mode(dir.path("sub/lib.js"), 0644);
    const QString src = c.prepare(dir, other);
    if (src.isEmpty()) continue;  // needs root
    // Written after prepare because the src it names is chosen there.
    dir.named("sub/t.dwt", "T", "<script src=\"" + src + "\"/>");
    TTemplateParser p;
    p.SetPaths(dir.path("sub"));
    // The template itself loads in each case; its script file is looked at only when the script is
    // added or run.
    ASSERT_EQ(names(p), QStringList{"T"}) << reports.load.join('\n').toStdString();
    const TTemplate* t = p.Templates(0);
    std::unique_ptr<TCustomScript> script;
    QString error;
    try {
      // Adding and running share one try block, so a refusal counts at either step.
      AddTemplateScript(*t, t->XmlTree()->Root()->NodeByName("script"), script);
      script->Execute();
    } catch (const Exception& e) {
      error = e.Message;
    }
    QDir::setCurrent(saved);
    if (*c.error) {
      EXPECT_TRUE(error.contains(c.error)) << error.toStdString();
      EXPECT_FALSE(QFile::exists(marker));
    } else {
      EXPECT_EQ(error, "");
      EXPECT_TRUE(QFile::exists(marker));
    }
  }
  // The icon's file likewise.
  Reports reports;
  TemplateDir dir;
  dir.write("pic.bmp", vxtest::tinyBmp());
  // A refused icon file does not stop the template from loading: it is left without an icon, and
  // the reason is kept in IconError.
  mode(dir.path("pic.bmp"), 0666);
  dir.named("t.dwt", "T", "<icon><file>pic.bmp</file></icon>");
  TTemplateParser p;
  p.SetPaths(dir.path());
  ASSERT_EQ(names(p), QStringList{"T"});
  EXPECT_FALSE(p.Templates(0)->HasIcon());
  EXPECT_TRUE(p.Templates(0)->IconError().contains("can be written by other users (mode 0666)"))
      << p.Templates(0)->IconError().toStdString();
}

// A template is read through the file that was checked: a link turned between
// the check and the read never hands over a template someone else could write.
TEST(TemplateLoader, ALinkTurnedWhileLoadingNeverLoadsTheOtherFile) {
  Reports reports;
  TemplateDir dir, other;
  const QString own = dir.named("own/t.dwt", "Own");
  const QString foreign = other.named("t.dwt", "Foreign");
  ASSERT_EQ(::chmod(QFile::encodeName(foreign).constData(), 0666), 0);
  QDir().mkpath(dir.path("sub"));
  const QString link = dir.path("sub/t.dwt");
  ASSERT_TRUE(QFile::link(own, link));
  std::atomic<bool> stop{false};
  // Keeps swapping the link between the user's own file and the foreign one while the main thread
  // loads. No assertion that returns may stand between here and the join, since destroying a
  // running std::thread ends the program.
  std::thread turner([&] {
    // A hidden name without the extension, so the loader never takes the half-made link for a
    // template.
    const QByteArray next = QFile::encodeName(dir.path("sub/.next"));
    const QByteArray at = QFile::encodeName(link);
    // Each new link is made under the spare name and then renamed over the old one. rename
    // replaces in one step, so the loader finds one link or the other and never a gap; the unlink
    // clears a spare left by a failed round, as symlink does not overwrite.
    for (bool toForeign = true; !stop; toForeign = !toForeign) {
      ::unlink(next.constData());
      if (::symlink(QFile::encodeName(toForeign ? foreign : own).constData(), next.constData()) == 0)
        ::rename(next.constData(), at.constData());
    }
  });
  int loaded = 0, foreignLoads = 0;
  for (int i = 0; i < 3000; ++i) {
    // A new parser each round, so a template from an earlier round cannot be counted again.
    TTemplateParser p;
    p.SetPaths(dir.path("sub"));
    const QStringList n = names(p);
    loaded += int(n.contains("Own"));
    foreignLoads += int(n.contains("Foreign"));
  }
  stop = true;
  turner.join();
  EXPECT_EQ(foreignLoads, 0) << "of 3000 loads";
  // Guards against an empty success: if each load were refused, the count of foreign loads would
  // be zero too.
  EXPECT_GT(loaded, 0);
}

TEST(TemplateLoader, BrokenXmlIsReportedAndSkipped) {
  Reports reports;
  TemplateDir dir;
  dir.named("a.dwt", "A");
  const QByteArray broken = "<template>\r\n  <name>B</name>\r\n  <rdn>cn</name>\r\n</template>\r\n";
  dir.write("broken.dwt", broken);
  dir.named("c.dwt", "C");
  TTemplateParser p;
  p.SetPaths(dir.path());
  EXPECT_EQ(names(p), (QStringList{"A", "C"}));
  ASSERT_EQ(reports.parse.size(), 1u);
  const TParseError& e = reports.parse[0];
  EXPECT_EQ(e.Kind, 1);
  EXPECT_EQ(e.SourceName, "broken.dwt");
  EXPECT_EQ(e.Message, "Not a well formed XML file.");
  EXPECT_FALSE(e.Message2.isEmpty());
  EXPECT_EQ(e.SourceText, QString::fromLatin1(broken));
  EXPECT_EQ(e.Line, 2);
  EXPECT_EQ(e.Heading(), "(Error) broken.dwt (Line 3): Not a well formed XML file.");
}

TEST(TemplateLoader, DeepXmlIsReportedAndSkipped) {
  Reports reports;
  TemplateDir dir;
  // None of the 80000 elements is closed, yet the report names the depth, so reading stops at the
  // limit before the end of the text is reached.
  dir.write("deep.dwt", "<template>" + QByteArray("<control>").repeated(80000));
  dir.named("a.dwt", "A");
  TTemplateParser p;
  p.SetPaths(dir.path());
  EXPECT_EQ(names(p), (QStringList{"A"}));
  ASSERT_EQ(reports.parse.size(), 1u);
  EXPECT_EQ(reports.parse[0].SourceName, "deep.dwt");
  EXPECT_EQ(reports.parse[0].Message2, "The elements are nested too deeply");
}

TEST(TemplateLoader, BadIconIsReportedTheTemplateLoadsAndSoDoLaterFolders) {
  Reports reports;
  TemplateDir first, second;
  const QByteArray bmp = vxtest::tinyBmp();
  first.named("a.dwt", "Bad colour",
              classes("device") + "<icon><bitmap>" + QString::fromLatin1(Base64EncodeBuffer(bmp)) +
                  "</bitmap><transparentcolor>1x</transparentcolor></icon>");
  first.named("b.dwt", "No file", "<icon><file>/nonexistent/pic.bmp</file></icon>");
  second.named("c.dwt", "Good", classes("room") + vxtest::iconElement(bmp));
  FakeImages images;
  TTemplateParser p;
  p.SetImageList(&images);
  // The default folder does not exist, which adds nothing and is not reported.
  LoadTemplateFolders(p, first.path() + "," + second.path(), {first.path() + "/none"});
  EXPECT_EQ(names(p), (QStringList{"Bad colour", "No file", "Good"}));
  ASSERT_EQ(reports.load.size(), 2) << reports.load.join('|').toStdString();
  EXPECT_EQ(reports.load[0],
            first.path("a.dwt") + ": \r\nInvalid value 1x for <icon/transparentcolor>!");
  EXPECT_TRUE(reports.load[1].startsWith(first.path("b.dwt") + ": \r\nCannot open file"))
      << reports.load[1].toStdString();
  EXPECT_EQ(p.Templates(0)->ImageIndex(), -1);
  // The two bad icons never reached the list, so the good one gets its first index. It lies in the
  // second folder, which shows that icon faults do not end the load.
  EXPECT_EQ(p.Templates(2)->ImageIndex(), 59);
  ASSERT_EQ(images.added.size(), 1u);
}

TEST(TemplateLoader, ImageListSetTwiceAddsEveryIconToBoth) {
  Reports reports;
  TemplateDir dir;
  const QByteArray red = vxtest::bmpFile(1, 1, {0xFF0000}), blue = vxtest::bmpFile(1, 1, {0xFF});
  dir.named("1.dwt", "Red",
            vxtest::iconElement(red).replace("</icon>",
                                             "<transparentcolor>255</transparentcolor></icon>"));
  dir.named("2.dwt", "Plain");
  dir.named("3.dwt", "Blue", vxtest::iconElement(blue));
  TTemplateParser p;
  p.SetPaths(dir.path());
  EXPECT_EQ(p.Templates(0)->ImageIndex(), -1);  // no list yet
  FakeImages a(59), b(70);
  // Each list set gets the pictures of the templates already loaded, in load order, but a template
  // keeps only the index from the latest list. Red and Blue are 59 and 60 in the first, then 70
  // and 71 in the second; Plain has no picture and takes no number.
  p.SetImageList(&a);
  p.SetImageList(&b);
  EXPECT_EQ(p.ImageList(), &b);
  for (const FakeImages* list : {&a, &b}) {
    ASSERT_EQ(list->added.size(), 2u);
    // A transparent colour of 255 arrives as 0x020000FF; a template that names none passes -1.
    EXPECT_EQ(list->added[0], std::make_pair(red, qint64(0x020000FF)));
    EXPECT_EQ(list->added[1], std::make_pair(blue, qint64(-1)));
  }
  EXPECT_EQ(p.Templates(0)->ImageIndex(), 70);
  EXPECT_EQ(p.Templates(1)->ImageIndex(), -1);
  EXPECT_EQ(p.Templates(2)->ImageIndex(), 71);
  // A picture the list cannot take: reported naming the file, the template
  // keeps no icon, the others go on.
  FakeImages c;
  c.refuse << red;
  p.SetImageList(&c);
  ASSERT_EQ(reports.load.size(), 1);
  EXPECT_EQ(reports.load[0], dir.path("1.dwt") + ": \r\nOut of system resources");
  EXPECT_EQ(p.Templates(0)->ImageIndex(), -1);
  EXPECT_FALSE(p.Templates(0)->HasIcon());
  // Red was refused before it took a number, so Blue gets the first one.
  EXPECT_EQ(p.Templates(2)->ImageIndex(), 59);
  p.SetImageList(nullptr);
  EXPECT_EQ(p.Templates(2)->ImageIndex(), -1);
  // Loading with a list set puts new icons straight in.
  p.SetImageList(&b);
  p.AddPath(dir.path() + "/3.dwt");
  // Setting b again gave Blue 72, as Red had lost its icon for good, so the copy loaded now gets
  // 73.
  EXPECT_EQ(p.Templates(3)->ImageIndex(), 73);
}

TEST(TemplateLoader, TemplateHeldAcrossReloadStaysUsable) {
  TemplateDir dir, other;
  dir.named("p.dwt", "Person", classes("person") + "<extends>user</extends>");
  other.named("g.dwt", "Group");
  TTemplateParser p;
  p.SetPaths(dir.path());
  // Shares ownership with the loader, so the template outlives the SetPaths below; a plain pointer
  // from Templates would dangle after it.
  std::shared_ptr<TTemplate> held = p.Templates(0)->SharedRef();
  p.SetPaths(other.path());
  EXPECT_EQ(names(p), QStringList{"Group"});
  // The kind index is emptied along with the templates, although the held one still exists.
  EXPECT_EQ(p.Extensions().GetTemplates("user"), nullptr);
  // Read through the old template after the loader let it go (ASan watches).
  TLdapEntry e(nullptr, "cn=x");
  e.ObjectClass()->AddValue(QString("person"));
  EXPECT_EQ(held->Name(), "Person");
  EXPECT_TRUE(held->Matches(e.ObjectClass()));
  // The three children are the name, the attribute and the extends element.
  EXPECT_EQ(held->XmlTree()->Root()->Count(), 3);
}

// A loader whose Parse fails on one file with an error that is not an XML fault.
class FailingLoader : public TXmlLoader {
 public:
  FailingLoader() { SetFileExtension("dwl"); }
  QStringList parsed;

 protected:
  std::shared_ptr<void> Parse(const QString& FileName, const QByteArray&) override {
    if (FileName.endsWith("fail.dwl")) throw Exception("disk on fire");
    parsed << QFileInfo(FileName).fileName();
    // The loader sees just a shared pointer to void, so any object will do; each one returned
    // counts as loaded.
    return std::make_shared<int>(1);
  }
};

TEST(TemplateLoader, OtherFaultStopsTheLoadKeepingWhatWasLoaded) {
  Reports reports;
  TemplateDir first, second;
  first.write("a.dwl", "");
  first.write("fail.dwl", "");
  first.write("z.dwl", "");
  second.write("b.dwl", "");
  FailingLoader l;
  try {
    // A blank separates the folders here just as a comma does elsewhere.
    l.SetPaths(first.path() + " " + second.path());
    ADD_FAILURE();
  } catch (const Exception& e) {
    // The loader puts the file's name before the message and passes the exception on.
    EXPECT_EQ(e.Message, first.path("fail.dwl") + ": \r\ndisk on fire");
  }
  // z.dwl and the second folder were never reached, while a.dwl stays loaded.
  EXPECT_EQ(l.parsed, QStringList{"a.dwl"});
  EXPECT_EQ(l.Count(), 1);
  // At start-up the fault is reported and start-up goes on.
  FailingLoader start;
  // The same fault does not leave this function: it becomes one report. The remaining files and
  // the second folder are still not loaded.
  LoadTemplateFolders(start, first.path(), {second.path()});
  EXPECT_EQ(start.parsed, QStringList{"a.dwl"});
  EXPECT_EQ(reports.load, QStringList{first.path("fail.dwl") + ": \r\ndisk on fire"});
}

TEST(LoaderReports, HeldUntilASinkIsInstalled) {
  // No receiver is installed yet, so both reports wait and are handed over when Reports is
  // constructed below.
  ReportParseError({2, "x", "m", "", "", "", 0, 0});
  ReportLoadError("stopped");
  Reports reports;
  ASSERT_EQ(reports.parse.size(), 1u);
  EXPECT_EQ(reports.parse[0].Heading(), "(Information)  x (Line 1): m");
  EXPECT_EQ(reports.load, QStringList{"stopped"});
  // A kind of 3 has no word and leaves the brackets empty, where 2 gave Information. Lines count
  // from zero, so 4 is shown as 5.
  EXPECT_EQ((TParseError{3, "name", "msg", "", "", "", 4, 0}).Heading(), "() name (Line 5): msg");
}

TEST(TemplateCatalogue, InstalledLoaderGivesTreeIcons) {
  TemplateDir dir;
  dir.named("d.dwt", "Device", classes("device") + vxtest::iconElement(vxtest::tinyBmp()));
  vxtest::ConfigFixture fixture;
  fixture.account()->WriteInteger("Connection\\DirectoryType", dtPosix);
  TConnection conn(fixture.account());
  TLdapEntry entry(&conn, "cn=printer,dc=example,dc=com");
  entry.ObjectClass()->AddValue(QString("device"));
  {
    TTemplateParser p;
    FakeImages images;
    p.SetImageList(&images);
    p.SetPaths(dir.path());
    // From here on TemplateParser() returns this loader, and the connection finds its icons
    // through it.
    SetTemplateParser(&p);
    EXPECT_EQ(TemplateParser().IndexOf("DEVICE"), 0);
    UseTemplateImages = true;
    // The entry's class device matches the template, whose icon was the first in the list and so
    // has index 59. With the switch off the same entry gets the built-in image of an unclassified
    // object.
    EXPECT_EQ(conn.GetImageIndex(&entry), 59);
    UseTemplateImages = false;
    EXPECT_EQ(conn.GetImageIndex(&entry), ObjectImageTable[okUnclassified]);
  }
  // The loader takes itself out of the catalogue when it goes.
  EXPECT_EQ(TemplateParser().Count(), 0);
}

}  // namespace
