/*
 * Builds action menus from stored settings and checks which action, template and icon they give
 * for an object. Items are written below the "Menu" key first, because a menu reads them while it
 * is constructed and falls back to its built-in items when it finds none. Lookups then go through
 * the enabled items, and those that involve templates consult a catalog registered globally for as
 * long as the fake one lives. The remaining tests cover the rules of single items, copying and
 * resetting, and the conversion between stored shortcut codes and Qt key combinations.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "directory/Config.h"
#include "directory/ConnectionTestSupport.h"
#include "directory/CustomMenus.h"
#include "directory/LDAPClasses.h"
#include "directory/ObjectKinds.h"
#include "directory/TemplateCatalog.h"

namespace {

// Templates that match by the object classes they name.
class FakeTemplate : public ITemplate {
 public:
  FakeTemplate(QString name, int image, QStringList classes)
      : name_(std::move(name)), image_(image), classes_(std::move(classes)) {}
  QString Name() const override { return name_; }
  int ImageIndex() const override { return image_; }
  QByteArray Icon() const override { return {}; }
  // Every named class must be present, and a template without classes matches nothing. The null
  // check comes first because the loop uses the attribute.
  bool Matches(const TLdapAttribute* objectClass) const override {
    if (classes_.isEmpty() || !objectClass) return false;
    for (const QString& c : classes_)
      if (objectClass->IndexOf(c) < 0) return false;
    return true;
  }

 private:
  QString name_;
  int image_;
  QStringList classes_;
};

class FakeCatalog : public ITemplateCatalog {
 public:
  // The order is relied on by the tests: index 0 is the printer template with its own image 30,
  // index 1 the OU template with -1 for no image.
  FakeCatalog() {
    templates.push_back(std::make_unique<FakeTemplate>("Printer", 30, QStringList{"printer"}));
    templates.push_back(
        std::make_unique<FakeTemplate>("Plain OU", -1, QStringList{"organizationalUnit"}));
    // Registered only after the list is filled, so a lookup cannot meet a half-built catalog.
    SetTemplateParser(this);
  }
  // Clears the global pointer before the object goes away; otherwise later tests would reach a
  // destroyed catalog.
  ~FakeCatalog() override { SetTemplateParser(nullptr); }
  int Count() const override { return int(templates.size()); }
  ITemplate* GetTemplate(int i) const override { return templates.at(size_t(i)).get(); }
  // Owns the templates. It is open to the tests so that they can compare a lookup's result by
  // address.
  std::vector<std::unique_ptr<FakeTemplate>> templates;
};

// A plain copy of what an item shows, so that two menus can be compared by value although their
// items are different objects.
struct ItemFacts {
  QString caption;
  quint16 shortCut;
  bool enabled;
  int actionId;
  int defaultAction;
  int image;
  QString templateName;
  bool operator==(const ItemFacts&) const = default;
};

// Covers the direct children of the root only; differences in deeper submenus would not show in a
// comparison.
std::vector<ItemFacts> factsOf(const TCustomActionItem* root) {
  std::vector<ItemFacts> out;
  for (int i = 0; i < root->Count(); ++i) {
    const TCustomActionItem* it = root->GetItem(i);
    out.push_back({it->Caption(), it->ShortCut(), it->Enabled(), it->ActionId(),
                   it->DefaultAction(), it->ImageIndex(), it->TemplateName()});
  }
  return out;
}

std::unique_ptr<TCustomActionMenu> makeMenu(bool ad, TCustomConfig* config) {
  if (ad) return std::make_unique<TADActionMenu>(config);
  return std::make_unique<TPosixActionMenu>(config);
}

class ActionMenu : public ::testing::Test {
 protected:
  vxtest::ConfigFixture fixture;
  // Writes one stored item below "Menu".
  void storeItem(const QString& key, const QString& caption, int actionId, int defaultAction,
                 const QString& templateName = {}, bool writeEnabled = true) {
    TCustomConfig* a = fixture.account();
    // The key may hold a backslash to reach a submenu: "0000\0000" puts the item below the first
    // one.
    const QString p = "\\Menu\\" + key + "\\";
    a->WriteString(p + "Caption", caption);
    a->WriteInteger(p + "ShortCut", 0);
    // With writeEnabled off the value is left out, not stored as false; an item without it loads
    // as disabled.
    if (writeEnabled) a->WriteBool(p + "Enabled", true);
    a->WriteInteger(p + "ActionId", actionId);
    a->WriteInteger(p + "DefaultAction", defaultAction);
    a->WriteString(p + "TemplateName", templateName);
  }
};

TEST_F(ActionMenu, DefaultMenusSaveAndLoadAlike) {
  for (bool ad : {false, true}) {
    SCOPED_TRACE(ad ? "Active Directory" : "POSIX");
    // Removes what the first pass saved, or the second menu would load the POSIX items and not
    // start from its defaults.
    fixture.account()->Delete("\\Menu\\");
    auto built = makeMenu(ad, fixture.account());
    EXPECT_TRUE(built->DefaultMenu());
    EXPECT_EQ(built->KindToAction(), ObjectActionTable);
    const auto facts = factsOf(built->Items());
    // Asserted, since the lines below index the list.
    ASSERT_EQ(facts.size(), ad ? 8u : 11u);
    EXPECT_EQ(facts[1].caption, "&User...");
    EXPECT_EQ(facts[1].shortCut, scCtrl | 'U');
    EXPECT_EQ(facts[1].actionId, ad ? aidAdUser : aidUser);
    EXPECT_EQ(facts[1].image, 5);
    EXPECT_EQ(facts[0].shortCut, 0);
    built->Save();

    auto loaded = makeMenu(ad, fixture.account());
    // The same items now count as stored, not default: the flag tells where they came from, not
    // what they contain.
    EXPECT_FALSE(loaded->DefaultMenu());
    EXPECT_EQ(factsOf(loaded->Items()), facts);
    // The mapping from kinds to actions is not among the item facts, so it is compared separately.
    EXPECT_EQ(loaded->KindToAction(), built->KindToAction());
  }
}

TEST_F(ActionMenu, MenuKeyWithoutItemsGivesTheDefaultMenu) {
  // Makes the key exist with a value but no item below it, so the existence of the key alone must
  // not count as a stored menu.
  fixture.account()->WriteString("\\Menu\\Note", "no item here");
  TPosixActionMenu menu(fixture.account());
  EXPECT_TRUE(menu.DefaultMenu());
  EXPECT_EQ(menu.Items()->Count(), 11);
  EXPECT_FALSE(menu.Load());
}

TEST_F(ActionMenu, StoredItemsLoadInKeyOrder) {
  // written last first: the storage need not list them in saved order
  storeItem("0002", "third", aidHost, aidHost);
  storeItem("0000", "first", aidEntry, aidEntry);
  storeItem("0001", "second", aidUser, aidUser);
  TPosixActionMenu menu(fixture.account());
  const auto facts = factsOf(menu.Items());
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(facts[0].caption, "first");
  EXPECT_EQ(facts[1].caption, "second");
  EXPECT_EQ(facts[2].caption, "third");
}

TEST_F(ActionMenu, StoredActionsRemapKinds) {
  FakeCatalog catalog;
  storeItem("0000", "OU from template", aidTemplate, aidOrganizationalUnit, "Plain OU");
  storeItem("0001", "Groups", aidGroupOfUniqueNames, aidGroup);
  TPosixActionMenu menu(fixture.account());
  // The stored item's default action names the kind it takes over, and its action id is what that
  // kind now leads to.
  EXPECT_EQ(menu.GetActionId(okOrganizationalUnit), aidTemplate);
  // One default action can stand for several kinds: aidGroup covers all three, and each is
  // redirected by the single stored item.
  for (int kind : {okPosixGroup, okSambaGroupMapping, okGroupOfUniqueNames})
    EXPECT_EQ(menu.GetActionId(kind), aidGroupOfUniqueNames) << kind;
  EXPECT_EQ(menu.GetActionId(okPosixAccount), aidUser);  // untouched
  EXPECT_EQ(menu.GetActionId(-1), -1);
  // ObjectKindCount is one past the last kind. Both ends of the range give -1 and do not read
  // outside the table.
  EXPECT_EQ(menu.GetActionId(ObjectKindCount), -1);
  // the icon of the default action
  EXPECT_EQ(menu.Items()->GetItem(0)->ImageIndex(), 13);

  TLdapEntry ou(nullptr, "ou=x,dc=example,dc=com");
  ou.ObjectClass()->AddValue(QString("organizationalUnit"));
  // Found by matching the entry's object classes against the template that the item names.
  EXPECT_EQ(menu.GetActionTemplate(&ou), catalog.templates[1].get());
  TLdapEntry person(nullptr, "cn=x,dc=example,dc=com");
  person.ObjectClass()->AddValue(QString("person"));
  EXPECT_EQ(menu.GetActionTemplate(&person), nullptr);
}

TEST_F(ActionMenu, DisabledItemsAreSkippedWithTheirChildren) {
  FakeCatalog catalog;
  storeItem("0000", "off", aidHost, aidHost, {}, false);
  // The child is stored as enabled itself, so only its parent can keep it from being found.
  storeItem("0000\\0000", "child", aidTemplate, -1, "Printer");
  storeItem("0001", "on", aidLocality, aidLocality);
  TPosixActionMenu menu(fixture.account());
  ASSERT_EQ(menu.Items()->Count(), 2);
  EXPECT_FALSE(menu.Items()->GetItem(0)->Enabled());
  ASSERT_EQ(menu.Items()->GetItem(0)->Count(), 1);
  // A disabled item and its children are still loaded; they are left out of lookups only.
  EXPECT_EQ(menu.Items()->GetItem(0)->GetItem(0)->TemplateName(), "Printer");
  EXPECT_EQ(menu.GetActionItem(aidHost), nullptr);
  EXPECT_EQ(menu.GetActionItem(aidLocality), menu.Items()->GetItem(1));
  TLdapEntry printer(nullptr, "cn=p,dc=example,dc=com");
  printer.ObjectClass()->AddValue(QString("printer"));
  EXPECT_EQ(menu.GetActionTemplate(&printer), nullptr);
  // Takes effect at once, without reloading the menu, so the state is checked at each lookup.
  menu.Items()->GetItem(0)->SetEnabled(true);
  EXPECT_EQ(menu.GetActionTemplate(&printer), catalog.templates[0].get());
  // a user item's icon is its template's
  EXPECT_EQ(menu.Items()->GetItem(0)->GetItem(0)->ImageIndex(), 30);
}

TEST_F(ActionMenu, ItemRules) {
  TCustomActionItem root;
  // The constructor puts the new item into the list of the parent it is given.
  auto* item = new TCustomActionItem(&root);
  item->SetTemplateName("Printer");  // only a template action keeps a template name
  EXPECT_TRUE(item->TemplateName().isEmpty());
  item->SetActionId(aidTemplate);
  item->SetTemplateName("Printer");
  EXPECT_EQ(item->TemplateName(), "Printer");
  int changes = 0;
  item->SetOnActionChange([&](TCustomActionItem*) { ++changes; });
  // Setting the same id again is not a change and sends no notification.
  item->SetActionId(aidTemplate);
  EXPECT_EQ(changes, 0);
  item->SetActionId(aidHost);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(item->ImageIndex(), 22);
  auto* child = new TCustomActionItem(item);
  EXPECT_EQ(child->Parent(), item);
  // Refused because the item would become its own descendant and the branch would be cut off from
  // the root.
  EXPECT_THROW(item->Move(child, 0), Exception);  // not below itself
  // Taking position 0 pushes the first item to index 1, where the copy below is expected to have
  // it.
  child->Move(&root, 0);
  EXPECT_EQ(root.GetItem(0), child);
  EXPECT_EQ(item->Count(), 0);
  TCustomActionItem copy;
  root.Clone(&copy);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.GetItem(1)->ActionId(), aidHost);
  // Cloned items belong to the new root and do not point back into the source tree.
  EXPECT_EQ(copy.GetItem(1)->Parent(), &copy);
}

TEST_F(ActionMenu, ResetAndClone) {
  storeItem("0000", "only", aidHost, aidHost);
  TPosixActionMenu menu(fixture.account());
  ASSERT_EQ(menu.Items()->Count(), 1);
  auto copy = menu.Clone();
  // Called on the menu, the copy keeps the concrete class, which decides the set of default items.
  EXPECT_NE(dynamic_cast<TPosixActionMenu*>(copy.get()), nullptr);
  EXPECT_EQ(factsOf(copy->Items()), factsOf(menu.Items()));
  menu.Reset(true);
  EXPECT_TRUE(menu.DefaultMenu());
  EXPECT_EQ(menu.Items()->Count(), 11);
  // A second menu on the same settings also gets the defaults, so the reset has removed the stored
  // item and not just changed the object in memory.
  TPosixActionMenu again(fixture.account());
  EXPECT_TRUE(again.DefaultMenu());
}

struct ShortCutCase {
  const char* name;
  quint16 code;
  QKeyCombination key;
};

void PrintTo(const ShortCutCase& c, std::ostream* os) {
  *os << c.name;
}

class ShortCuts : public ::testing::TestWithParam<ShortCutCase> {};

TEST_P(ShortCuts, ConvertBothWays) {
  const ShortCutCase& c = GetParam();
  EXPECT_EQ(ShortCutToKey(c.code), c.key);
  EXPECT_EQ(KeyToShortCut(c.key), c.code);
}

// A code is the key in the low byte plus modifier bits: 0x2000 for Shift, 0x4000 for Ctrl, 0x8000
// for Alt. Ctrl+Shift+5 is 0x4000 + 0x2000 + 0x35 = 0x6035.
INSTANTIATE_TEST_SUITE_P(
    Table, ShortCuts,
    ::testing::Values(
        ShortCutCase{"None", 0, QKeyCombination()},
        ShortCutCase{"CtrlU", 0x4055, QKeyCombination(Qt::ControlModifier, Qt::Key_U)},
        ShortCutCase{"ShiftF1", 0x2070, QKeyCombination(Qt::ShiftModifier, Qt::Key_F1)},
        ShortCutCase{"AltDelete", 0x802E, QKeyCombination(Qt::AltModifier, Qt::Key_Delete)},
        ShortCutCase{"CtrlShift5", 0x6035,
                     QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_5)},
        ShortCutCase{"Insert", 0x2D, QKeyCombination(Qt::Key_Insert)}),
    [](const ::testing::TestParamInfo<ShortCutCase>& info) {
      // gtest builds the test name from this, so row names must be unique and hold only letters,
      // digits and underscores.
      return std::string(info.param.name);
    });

TEST(ShortCutCode, FromKeyAndShift) {
  EXPECT_EQ(ShortCut(u'U', ssCtrl), 0x4055);
  // All three modifiers add up to 0xE000, and the letter G adds 0x47.
  EXPECT_EQ(ShortCut(u'G', ssCtrl | ssShift | ssAlt), 0xE047);
  EXPECT_EQ(ShortCut(u'O', 0), 0x4F);
  // The Ctrl bit is dropped along with the unknown key, so no combination with only a modifier
  // comes out.
  EXPECT_EQ(ShortCutToKey(0x40FF), QKeyCombination());  // no Qt key for that code
}

}  // namespace
