// Loads a folder of synthetic template files, then asks the tree's icon of
// many entries against many templates, as each tree node does.
//   vx_bench_TemplateBench [files] [templates] [entries]
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include "browser/Templates.h"
#include "directory/Base64.h"
#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "directory/ObjectKinds.h"
#include "directory/TemplateCatalog.h"

namespace {

// A 16 x 16 24-bit BMP of one colour.
QByteArray bmp16() {
  QByteArray b(54 + 16 * 16 * 3, '\x40');
  b[0] = 'B';
  b[1] = 'M';
  auto put32 = [&b](int at, quint32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
  };
  put32(2, quint32(b.size()));
  put32(6, 0);
  put32(10, 54);
  put32(14, 40);
  put32(18, 16);
  put32(22, 16);
  b[26] = 1;
  b[27] = 0;
  b[28] = 24;
  b[29] = 0;
  for (int i = 30; i < 54; ++i) b[i] = 0;
  return b;
}

// A template about the size of a shipped one: classes, an icon, a tab of
// attributes with defaults and checks, and a script.
QByteArray templateFile(int i, const QString& icon) {
  QString attrs;
  for (int a = 0; a < 15; ++a)
    attrs += QStringLiteral(
                 "      <attribute><name>attr%1</name><description>Attribute %1</description>"
                 "<description lang=\"ru\">Атрибут %1</description><control type=\"edit\">"
                 "<regex><expression>^[a-z]+$</expression></regex></control>"
                 "<value>%%givenName%% %1</value></attribute>\n")
                 .arg(a);
  return ("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<template>\n"
          "  <name>Template " +
          QString::number(i) +
          "</name>\n  <description>Synthetic</description>\n"
          "  <extends>user</extends>\n  <rdn>cn</rdn>\n"
          "  <icon><bitmap>" +
          icon +
          "</bitmap><transparentcolor>$FF00FF</transparentcolor></icon>\n"
          "  <attribute><name>objectclass</name><value>top</value><value>class" +
          QString::number(i) +
          "</value></attribute>\n  <control type=\"tabbedpanel\"><tab><caption>General</caption>\n" +
          attrs +
          "  </tab></control>\n  <script>var a = entry.ATTRIBUTESBYNAME.cn.VALUE;</script>\n"
          "</template>\n")
      .toUtf8();
}

class CountingImages : public ITemplateImageList {
 public:
  int AddMasked(const QByteArray&, qint64) override { return next++; }
  int next = 59;
};

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 500;
  const int templates = argc > 2 ? std::atoi(argv[2]) : 200;
  const int entries = argc > 3 ? std::atoi(argv[3]) : 10000;
  const QString icon = QString::fromLatin1(Base64EncodeBuffer(bmp16()));

  QTemporaryDir dir;
  for (int i = 0; i < files; ++i) {
    QFile f(dir.filePath(QStringLiteral("t%1.dwt").arg(i, 4, 10, QLatin1Char('0'))));
    if (!f.open(QIODevice::WriteOnly)) return 1;
    f.write(templateFile(i, icon));
  }

  // Loading, with icons going into an image list as in the window.
  QElapsedTimer timer;
  CountingImages images;
  TTemplateParser loader;
  loader.SetImageList(&images);
  timer.start();
  loader.SetPaths(dir.path());
  const double loadMs = double(timer.nsecsElapsed()) / 1e6;
  std::printf("load %d files: %.1f ms (%.3f ms a file), %d templates\n", files, loadMs,
              loadMs / files, loader.Count());

  // The icon of entries that no directory kind claims, against the first
  // `templates` of them; half the entries match the last one, half none.
  TTemplateParser catalogue;
  for (int i = 0; i < templates; ++i)
    catalogue.AddPath(dir.filePath(QStringLiteral("t%1.dwt").arg(i, 4, 10, QLatin1Char('0'))));
  catalogue.SetImageList(&images);
  SetTemplateParser(&catalogue);
  QTemporaryDir home;
  TXmlConfigStorage storage(home.filePath("accounts.dwc"));
  TAccount* account = storage.RootFolder()->Items()->AddAccount("Bench", true);
  account->WriteInteger("Connection\\DirectoryType", dtPosix);
  TConnection conn(account);
  std::vector<std::unique_ptr<TLdapEntry>> list;
  for (int i = 0; i < entries; ++i) {
    auto e = std::make_unique<TLdapEntry>(&conn, QStringLiteral("cn=e%1,dc=example,dc=com").arg(i));
    for (const char* oc : {"top", "organizationalPerson", "extensibleObject"})
      e->ObjectClass()->AddValue(QString::fromLatin1(oc));
    if (i % 2 == 0) e->ObjectClass()->AddValue(QStringLiteral("class%1").arg(templates - 1));
    list.push_back(std::move(e));
  }
  UseTemplateImages = true;
  long long checksum = 0;
  timer.restart();
  for (const auto& e : list) checksum += conn.GetImageIndex(e.get());
  const double iconMs = double(timer.nsecsElapsed()) / 1e6;
  UseTemplateImages = false;
  SetTemplateParser(nullptr);
  std::printf("GetImageIndex %d entries x %d templates: %.1f ms (%.2f us an entry) [%lld]\n",
              entries, catalogue.Count(), iconMs, iconMs * 1000 / entries, checksum);
  return 0;
}
