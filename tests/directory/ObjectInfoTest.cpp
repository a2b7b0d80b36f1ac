/*
 * Checks how an entry's object classes, the menu stored for the account and a catalog of templates
 * together decide its kind, action, icon and template. A small catalog registers itself for the
 * length of a test, and a table of cases is asked through TObjectInfo; the last test asks the
 * connection for icons directly. UseTemplateImages is global, so the tests that set it turn it off
 * again at their end. Other tests cover who frees the entry and what happens with an entry of a
 * plain session.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/ConnectionTestSupport.h"
#include "directory/CustomMenus.h"
#include "directory/ObjectInfo.h"
#include "directory/ObjectKinds.h"
#include "directory/TemplateCatalog.h"

namespace {

class ClassTemplate : public ITemplate {
 public:
  ClassTemplate(QString name, int image, QString cls)
      : name_(std::move(name)), image_(image), cls_(std::move(cls)) {}
  QString Name() const override { return name_; }
  // -1 means the template has no image of its own, as with Printer below.
  int ImageIndex() const override { return image_; }
  QByteArray Icon() const override { return {}; }
  // A missing objectClass attribute matches no template.
  bool Matches(const TLdapAttribute* oc) const override { return oc && oc->IndexOf(cls_) >= 0; }

 private:
  QString name_;
  int image_;
  QString cls_;
};

class Catalog : public ITemplateCatalog {
 public:
  Catalog() {
    add("Printer", -1, "printer");
    add("Device", 33, "device");
    add("Room", 31, "room");
    // Registers a plain pointer that the destructor takes back. The tests declare the catalog
    // first, so it is destroyed last and outlives the connection that may ask it.
    SetTemplateParser(this);
  }
  ~Catalog() override { SetTemplateParser(nullptr); }
  void add(const char* n, int i, const char* c) {
    t.push_back(std::make_unique<ClassTemplate>(n, i, c));
  }
  int Count() const override { return int(t.size()); }
  // The catalog keeps ownership; the pointer is good while the catalog lives. An index out of
  // range throws.
  ITemplate* GetTemplate(int i) const override { return t.at(size_t(i)).get(); }
  std::vector<std::unique_ptr<ClassTemplate>> t;
};

struct InfoCase {
  const char* name;
  QStringList objectClasses;
  bool useTemplateImages;
  // An actionId of -1 means that the entry has no action, and Supported() must then be false.
  int objectId, actionId, image;
  bool container;
  const char* templateName;  // nullptr: no template
};

// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const InfoCase& c, std::ostream* os) {
  *os << c.name;
}

class ObjectInfo : public ::testing::TestWithParam<InfoCase> {};

TEST_P(ObjectInfo, Answers) {
  const InfoCase& c = GetParam();
  Catalog catalog;
  vxtest::ConfigFixture fixture;
  fixture.account()->WriteInteger("Connection\\DirectoryType", dtPosix);
  // a user item for printers from a template, and the OU item turned into a
  // template action that matches no entry here
  const QString p = "\\Menu\\";
  // Writes one menu item under its key. def is the action the item stands in for, or -1 for an
  // item added by the user; tmpl matters for template actions.
  auto store = [&](const QString& key, int action, int def, const QString& tmpl) {
    fixture.account()->WriteString(p + key + "\\Caption", key);
    fixture.account()->WriteBool(p + key + "\\Enabled", true);
    fixture.account()->WriteInteger(p + key + "\\ActionId", action);
    fixture.account()->WriteInteger(p + key + "\\DefaultAction", def);
    fixture.account()->WriteString(p + key + "\\TemplateName", tmpl);
  };
  store("0000", aidUser, aidUser, "");
  store("0001", aidTemplate, -1, "Printer");
  store("0002", aidTemplate, aidOrganizationalUnit, "Nothing");
  store("0003", aidHost, aidHost, "");
  // Set for this case only and turned off at the end, since later tests share it.
  UseTemplateImages = c.useTemplateImages;
  // Built after the settings are written to the same account, so that it works with the menu
  // above.
  TConnection conn(fixture.account());
  // Made with new because the info object below takes ownership and deletes it at the end of the
  // block; the entry must not be used after that.
  auto* entry = new TLdapEntry(&conn, "cn=x,dc=example,dc=com");
  for (const QString& v : c.objectClasses) entry->ObjectClass()->AddValue(v);
  {
    TObjectInfo info(entry, true);
    EXPECT_EQ(info.ObjectID(), c.objectId);
    EXPECT_EQ(info.ActionId(), c.actionId);
    EXPECT_EQ(info.Supported(), c.actionId != -1);
    EXPECT_EQ(info.ImageIndex(), c.image);
    EXPECT_EQ(info.IsContainer(), c.container);
    // Template() may be null, so no template is compared as an empty name on both sides.
    const std::string templateName = info.Template() ? info.Template()->Name().toStdString() : "";
    EXPECT_EQ(templateName, c.templateName ? c.templateName : "");
    // kept: a changed entry does not change the answers
    entry->ObjectClass()->AddValue(QString("sudoRole"));
    // An entry with sudoRole alone gives another kind and image 21, as the table shows, so
    // unchanged answers here come from the first evaluation.
    EXPECT_EQ(info.ObjectID(), c.objectId);
    EXPECT_EQ(info.ImageIndex(), c.image);
  }
  UseTemplateImages = false;
}

// A known kind keeps its own icon: the Host row also has the class device, yet shows 22 and not
// the template's 33. An unclassified entry shows 33 only when template images are on, and 2 when
// they are off or no template matches. TemplateImage also shows that a template can supply the
// icon while Template() stays null, because no menu item leads to it.
INSTANTIATE_TEST_SUITE_P(
    Table, ObjectInfo,
    ::testing::Values(
        InfoCase{"PosixAccount",
                 {"account", "posixAccount"},
                 false,
                 okPosixAccount,
                 aidUser,
                 4,
                 false,
                 nullptr},
        InfoCase{"SudoRole", {"sudoRole"}, false, okSudoRole, -1, 21, false, nullptr},
        // the stored menu maps the OU kind to a template action, which finds no template
        InfoCase{"OuWithoutTemplate",
                 {"organizationalUnit"},
                 false,
                 okOrganizationalUnit,
                 -1,
                 13,
                 true,
                 nullptr},
        InfoCase{"TemplateAction",
                 {"printer"},
                 false,
                 okUnclassified,
                 aidTemplate,
                 TemplateDefaultImage,
                 true,
                 "Printer"},
        InfoCase{"Unclassified", {"device"}, false, okUnclassified, -1, 2, true, nullptr},
        InfoCase{"TemplateImage", {"device"}, true, okUnclassified, -1, 33, true, nullptr},
        InfoCase{"NoTemplateImage", {"person"}, true, okUnclassified, -1, 2, true, nullptr},
        InfoCase{"Host", {"ipHost", "device"}, true, okHost, aidHost, 22, false, nullptr}),
    [](const ::testing::TestParamInfo<InfoCase>& info) { return std::string(info.param.name); });

TEST(ObjectInfoOwnership, EntrySurvivesUnlessOwned) {
  vxtest::ConfigFixture fixture;
  TConnection conn(fixture.account());
  TLdapEntry entry(&conn, "cn=x,dc=example,dc=com");
  { TObjectInfo info(&entry, false); }
  // The info object is already gone here. The entry lives on the stack, so passing true would have
  // made it delete memory that new did not allocate.
  EXPECT_EQ(entry.dn(), "cn=x,dc=example,dc=com");
  TLDAPSession plain;
  TLdapEntry foreign(&plain, "cn=y");
  // Construction accepts the foreign entry; the error comes with the first question asked.
  TObjectInfo info(&foreign, false);
  EXPECT_THROW(info.ObjectID(), Exception);  // not an entry of a connection
}

TEST(ConnectionIcons, TemplatesGiveIconsOnlyWhenAsked) {
  Catalog catalog;
  vxtest::ConfigFixture fixture;
  TConnection conn(fixture.account());
  TLdapEntry printer(&conn, "cn=p,dc=example,dc=com");
  printer.ObjectClass()->AddValue(QString("printer"));
  TLdapEntry device(&conn, "cn=d,dc=example,dc=com");
  device.ObjectClass()->AddValue(QString("device"));
  TLdapEntry ou(&conn, "ou=o,dc=example,dc=com");
  ou.ObjectClass()->AddValue(QString("organizationalUnit"));
  EXPECT_EQ(conn.GetImageIndex(&device), 2);
  UseTemplateImages = true;
  // The same connection and entry gave 2 a moment ago, so the switch takes effect at once and the
  // earlier icon is not kept.
  EXPECT_EQ(conn.GetImageIndex(&device), 33);
  EXPECT_EQ(conn.GetImageIndex(&printer), 2);  // a template without an icon is passed over
  // A recognised kind keeps its icon with template images on.
  EXPECT_EQ(conn.GetImageIndex(&ou), 13);
  UseTemplateImages = false;
}

}  // namespace
