/*
 * Keeps a tree of menu items that start actions or templates, stores it in a configuration and
 * falls back to built-in items when none is stored. A menu owns one root item, and items own their
 * children. A change of an item's action travels through a handler to the menu, which keeps a
 * table from object kind to the action that handles it. That makes the order of calls matter: the
 * default action decides which kinds a change affects, so loading sets it before the action and
 * building sets it after. Shortcuts are held as 16-bit codes and converted to and from Qt key
 * combinations.
 */
#include "directory/CustomMenus.h"

#include <algorithm>

#include "directory/Config.h"
#include "directory/LDAPClasses.h"
#include "directory/TemplateCatalog.h"
#include "platform/Exception.h"

// ---------------------------------------------------------------------------
// Shortcut codes

quint16 ShortCut(char16_t key, TShiftState shift) {
  // The key takes the low byte and the modifier flags are added to it: 'U' with ssCtrl gives 0x55
  // | scCtrl. A larger key would run into the flags, so it gives 0, no shortcut.
  quint16 code = quint16(key);
  if (code & 0xff00) return 0;  // no key code of one byte
  if (shift & ssShift) code |= scShift;
  if (shift & ssCtrl) code |= scCtrl;
  if (shift & ssAlt) code |= scAlt;
  return code;
}

namespace {

// Virtual key codes outside the letters and digits (which equal their Qt keys).
struct KeyPair {
  quint8 vk;
  Qt::Key key;
};
// Searched in both directions, and the first match wins. Qt::Key_Minus stands here twice, so 0x6D
// and 0xBD both turn into it, while the way back gives 0x6D. The order of the rows therefore
// matters.
constexpr KeyPair kKeys[] = {
    {0x08, Qt::Key_Backspace}, {0x09, Qt::Key_Tab},    {0x0D, Qt::Key_Return},
    {0x1B, Qt::Key_Escape},    {0x20, Qt::Key_Space},  {0x21, Qt::Key_PageUp},
    {0x22, Qt::Key_PageDown},  {0x23, Qt::Key_End},    {0x24, Qt::Key_Home},
    {0x25, Qt::Key_Left},      {0x26, Qt::Key_Up},     {0x27, Qt::Key_Right},
    {0x28, Qt::Key_Down},      {0x2D, Qt::Key_Insert}, {0x2E, Qt::Key_Delete},
    {0x6A, Qt::Key_Asterisk},  {0x6B, Qt::Key_Plus},   {0x6D, Qt::Key_Minus},
    {0xBB, Qt::Key_Equal},     {0xBC, Qt::Key_Comma},  {0xBD, Qt::Key_Minus},
    {0xBE, Qt::Key_Period},    {0xBF, Qt::Key_Slash},
};

}  // namespace

// Letters and digits have the same value in both systems and function keys lie in one run, so 0x74
// becomes F1 + 4, which is F5. A key that is not known gives an empty combination, whatever its
// modifiers.
QKeyCombination ShortCutToKey(quint16 shortCut) {
  const int vk = shortCut & 0xff;
  Qt::Key key = Qt::Key_unknown;
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))
    key = Qt::Key(vk);
  else if (vk >= 0x70 && vk <= 0x87)
    key = Qt::Key(Qt::Key_F1 + (vk - 0x70));
  else
    for (const KeyPair& p : kKeys)
      if (p.vk == vk) {
        key = p.key;
        break;
      }
  if (key == Qt::Key_unknown) return QKeyCombination();
  Qt::KeyboardModifiers mods;
  if (shortCut & scShift) mods |= Qt::ShiftModifier;
  if (shortCut & scCtrl) mods |= Qt::ControlModifier;
  if (shortCut & scAlt) mods |= Qt::AltModifier;
  return QKeyCombination(mods, key);
}

// The reverse of ShortCutToKey. Returns 0 for a key without a code; modifiers other than Shift,
// Ctrl and Alt are dropped. The keypad's Enter shares the code of Return, so it comes back as
// Return.
quint16 KeyToShortCut(QKeyCombination combination) {
  const int key = combination.key();
  int vk = 0;
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
    vk = key;
  else if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
    vk = 0x70 + (key - Qt::Key_F1);
  else if (key == Qt::Key_Enter)
    vk = 0x0D;
  else
    for (const KeyPair& p : kKeys)
      if (p.key == key) {
        vk = p.vk;
        break;
      }
  if (vk == 0) return 0;
  quint16 code = quint16(vk);
  const Qt::KeyboardModifiers mods = combination.keyboardModifiers();
  if (mods & Qt::ShiftModifier) code |= scShift;
  if (mods & Qt::ControlModifier) code |= scCtrl;
  if (mods & Qt::AltModifier) code |= scAlt;
  return code;
}

// ---------------------------------------------------------------------------
// Action items

TCustomActionItem::TCustomActionItem(TCustomActionItem* parent) {
  // The parent takes ownership, so an item built with a parent must be allocated with new. The
  // change handler is copied from the parent at this moment.
  if (parent) {
    parent->Add(this);
    fOnActionChange = parent->fOnActionChange;
  }
}

// Frees the whole subtree but does not unlink the item from its parent. An item that has a parent
// is therefore removed with the parent's Delete, which takes it out of the list first.
TCustomActionItem::~TCustomActionItem() {
  for (TCustomActionItem* child : fItems) delete child;
}

TCustomActionItem* TCustomActionItem::GetItem(int index) const {
  if (index < 0 || index >= Count())
    throw Exception(QStringLiteral("List index out of bounds (%1)").arg(index));
  return fItems[size_t(index)];
}

// The default action goes first, so an item keeps its original icon when it is given another
// action. Only an item without one shows the icon of its action or, for aidTemplate, of the named
// template. The result is -1 when no icon is found, as for a template name missing from the
// catalog.
int TCustomActionItem::actionImage() const {
  auto iconOf = [](int action) {
    return action >= 0 && action < ActionIdCount ? ActionImageTable[size_t(action)] : -1;
  };
  if (fDefaultAction != -1) return iconOf(fDefaultAction);
  if (fActionId != aidTemplate) return iconOf(fActionId);
  if (!fTemplateName.isEmpty()) {
    ITemplateCatalog& catalog = TemplateParser();
    const int i = catalog.IndexOf(fTemplateName);
    if (i >= 0)
      if (ITemplate* t = catalog.GetTemplate(i)) return t->ImageIndex();
  }
  return -1;
}

void TCustomActionItem::SetTemplateName(const QString& value) {
  // The name is ignored for other actions, so SetActionId(aidTemplate) has to come first.
  if (fActionId != aidTemplate) return;
  fTemplateName = value;
  fImageIndex = actionImage();
}

void TCustomActionItem::SetActionId(int value) {
  // Setting the same id again neither refreshes the icon nor calls the handler. On a real change
  // the handler runs last and sees the new id.
  if (value == fActionId) return;
  fActionId = value;
  fImageIndex = actionImage();
  if (fOnActionChange) fOnActionChange(this);
}

// Neither refreshes the icon nor calls the handler; a caller that needs the new icon computes it
// afterwards.
void TCustomActionItem::setDefaultAction(int value) {
  fDefaultAction = value;
}

// Does not detach the item from an earlier parent. An item in another list goes through Move, as
// otherwise two parents would delete it.
void TCustomActionItem::Add(TCustomActionItem* item) {
  item->fParent = this;
  fItems.push_back(item);
}

void TCustomActionItem::Delete(int index) {
  TCustomActionItem* item = GetItem(index);
  fItems.erase(fItems.begin() + index);
  delete item;
}

// newIndex is the final position: in A B C D, moving 0 to 2 gives B C A D. Both indexes are
// checked before the list changes, so an exception leaves it intact.
void TCustomActionItem::Move(int curIndex, int newIndex) {
  TCustomActionItem* item = GetItem(curIndex);
  if (newIndex < 0 || newIndex >= Count())
    throw Exception(QStringLiteral("List index out of bounds (%1)").arg(newIndex));
  fItems.erase(fItems.begin() + curIndex);
  fItems.insert(fItems.begin() + newIndex, item);
}

void TCustomActionItem::Move(TCustomActionItem* dest, int index) {
  if (!dest) return;
  // Walks from the target up to the root. Moving an item below itself or a descendant would cut
  // the subtree off in a cycle that nothing owns.
  for (const TCustomActionItem* p = dest; p; p = p->fParent)
    if (p == this) throw Exception(QStringLiteral("An item cannot be moved below itself"));
  if (index < 0 || index > dest->Count())
    throw Exception(QStringLiteral("List index out of bounds (%1)").arg(index));
  if (fParent) {
    auto& siblings = fParent->fItems;
    siblings.erase(std::find(siblings.begin(), siblings.end(), this));
  }
  fParent = dest;
  // The index was checked before the removal above, which shortens the list when both parents are
  // the same. With A B C, moving A to index 3 leaves two siblings, so it is limited to 2 and gives
  // B C A.
  dest->fItems.insert(dest->fItems.begin() + std::min(index, dest->Count()), this);
}

// Replaces the contents and children of the given item. Fields are written directly, so no handler
// runs. Parent and handler are not copied: the new children take the handler of the target, and so
// report to the menu they belong to.
void TCustomActionItem::Clone(TCustomActionItem* item) const {
  if (!item || item == this) return;
  item->fCaption = fCaption;
  item->fAction = fAction;
  item->fShortCut = fShortCut;
  item->fEnabled = fEnabled;
  item->fImageIndex = fImageIndex;
  item->fActionId = fActionId;
  item->fDefaultAction = fDefaultAction;
  item->fTemplateName = fTemplateName;
  for (TCustomActionItem* child : item->fItems) delete child;
  item->fItems.clear();
  for (const TCustomActionItem* child : fItems) child->Clone(new TCustomActionItem(item));
}

TCustomActionItem* TCustomActionItem::FindAction(int actionId) {
  // A disabled item hides its whole subtree. Otherwise the search runs depth first and tests an
  // item before its children.
  if (!fEnabled) return nullptr;
  if (fActionId == actionId) return this;
  for (TCustomActionItem* child : fItems)
    if (TCustomActionItem* hit = child->FindAction(actionId)) return hit;
  return nullptr;
}

// Walks the tree as FindAction does. A template that is gone from the catalog or does not match
// the entry's object classes does not end the search.
ITemplate* TCustomActionItem::FindTemplate(TLdapEntry* entry) {
  if (!fEnabled || !entry) return nullptr;
  if (fActionId == aidTemplate && !fTemplateName.isEmpty()) {
    ITemplateCatalog& catalog = TemplateParser();
    const int i = catalog.IndexOf(fTemplateName);
    if (i >= 0)
      if (ITemplate* t = catalog.GetTemplate(i); t && t->Matches(entry->ObjectClass())) return t;
  }
  for (TCustomActionItem* child : fItems)
    if (ITemplate* hit = child->FindTemplate(entry)) return hit;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Menus

TCustomActionMenu::TCustomActionMenu(TCustomConfig* config) : TCustomActionMenu(config, NoLoad{}) {
  Initialize();
}

TCustomActionMenu::TCustomActionMenu(TCustomConfig* config, NoLoad) : fConfig(config) {
  fItems = std::make_unique<TCustomActionItem>();
  // The root gets its id before the handler is attached, so this first change is not reported. The
  // handler holds a pointer to this menu, which therefore must stay at its address while the items
  // live.
  fItems->SetActionId(aidNewRoot);
  fItems->SetOnActionChange([this](TCustomActionItem* item) { actionChanged(item); });
  fItems->SetCaption(QStringLiteral("&New..."));
  FObjectIdToAction = ObjectActionTable;
}

TCustomActionMenu::~TCustomActionMenu() = default;

void TCustomActionMenu::Initialize() {
  if (!Load()) BuildDefaultMenu();
}

std::unique_ptr<TCustomActionMenu> TCustomActionMenu::NewInstance(TCustomConfig* config) const {
  return std::make_unique<TCustomActionMenu>(config);
}

// The default action tells which kinds the item stands for, and they are pointed to its current
// action. If the item with default aidUser is changed to aidEntry, okPosixAccount and
// okSambaAccount both lead to aidEntry. A default action not listed here changes nothing.
void TCustomActionMenu::actionChanged(TCustomActionItem* item) {
  const int d = item->DefaultAction();
  const int action = item->ActionId();
  auto map = [&](int kind) { FObjectIdToAction[size_t(kind)] = action; };
  switch (d) {
    case aidUser:
      map(okPosixAccount);
      map(okSambaAccount);
      break;
    case aidGroup:
      map(okPosixGroup);
      map(okSambaGroupMapping);
      // This kind is also set by items with default aidGroupOfUniqueNames; the change made last
      // wins.
      map(okGroupOfUniqueNames);
      break;
    case aidComputer:
      map(okSambaComputer);
      break;
    case aidMailingList:
      map(okMailGroup);
      break;
    case aidTransportTable:
      map(okTransportTable);
      break;
    case aidOrganizationalUnit:
      map(okOrganizationalUnit);
      break;
    case aidHost:
      map(okHost);
      break;
    case aidLocality:
      map(okLocality);
      break;
    case aidGroupOfUniqueNames:
      map(okGroupOfUniqueNames);
      break;
    case aidAlias:
      map(okAlias);
      break;
    case aidAdUser:
      map(okAdUser);
      break;
    case aidAdGroup:
      map(okAdGroup);
      break;
    case aidAdComputer:
      map(okAdComputer);
      break;
    case aidAdContainer:
      map(okAdContainer);
      break;
    default:
      break;
  }
}

// The base menu only notes that it holds the defaults; the derived menus call this and then add
// their items.
void TCustomActionMenu::BuildDefaultMenu() {
  fDefault = true;
}

namespace {

const QString kMenuKey = QStringLiteral("\\Menu\\");

QString childKey(const QString& path, int index) {
  return path + QStringLiteral("%1").arg(index, 4, 10, QLatin1Char('0')) + u'\\';
}

}  // namespace

// Drops the present items before reading, the last one first so that nothing shifts. Returns false
// without a configuration or without stored items, which makes Initialize build the defaults.
bool TCustomActionMenu::Load() {
  if (!fConfig) return false;
  while (fItems->Count() > 0) fItems->Delete(fItems->Count() - 1);
  return loadMenuItems(fItems.get(), kMenuKey);
}

bool TCustomActionMenu::loadMenuItems(TCustomActionItem* item, const QString& path) {
  QStringList all, names;
  fConfig->GetKeyNames(path, all);
  // item keys are numbers; an XML storage lists the item's values as keys too
  for (const QString& n : all)
    if (!n.isEmpty() &&
        std::all_of(n.begin(), n.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
      names << n;
  // the storage need not list keys in any order: the four-digit names give
  // the saved one
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    // Shorter names come first, so 9999 precedes 10000; plain text order would reverse them.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  for (const QString& name : names) {
    auto* child = new TCustomActionItem(item);
    const QString p = path + name + u'\\';
    child->SetCaption(fConfig->ReadString(p + QStringLiteral("Caption"), QString()));
    child->SetShortCut(quint16(fConfig->ReadInteger(p + QStringLiteral("ShortCut"), 0)));
    child->SetEnabled(fConfig->ReadBool(p + QStringLiteral("Enabled"), false));
    // Set before the action id, because the handler reads it to find the kinds to map.
    child->setDefaultAction(fConfig->ReadInteger(p + QStringLiteral("DefaultAction"), 0));
    // maps kinds when the stored action differs from the default action
    child->SetActionId(fConfig->ReadInteger(p + QStringLiteral("ActionId"), 0));
    // Has to follow the action id, since the name is accepted only for aidTemplate.
    child->SetTemplateName(fConfig->ReadString(p + QStringLiteral("TemplateName"), QString()));
    // The result is ignored: an item without children is an ordinary entry, and only the top level
    // decides whether a menu was stored.
    loadMenuItems(child, p);
  }
  return !names.isEmpty();
}

void TCustomActionMenu::Save() {
  if (!fConfig) return;
  // The old branch is removed first, or items deleted since the last save would come back at the
  // next load. The root itself is not written, only its children.
  fConfig->Delete(kMenuKey);
  for (int n = 0; n < fItems->Count(); ++n) saveMenuItem(fItems->GetItem(n), childKey(kMenuKey, n));
}

// The value names have to stay the same as those loadMenuItems reads.
void TCustomActionMenu::saveMenuItem(const TCustomActionItem* item, const QString& path) {
  fConfig->WriteString(path + QStringLiteral("Caption"), item->Caption());
  fConfig->WriteInteger(path + QStringLiteral("ShortCut"), item->ShortCut());
  fConfig->WriteBool(path + QStringLiteral("Enabled"), item->Enabled());
  fConfig->WriteInteger(path + QStringLiteral("ActionId"), item->ActionId());
  fConfig->WriteInteger(path + QStringLiteral("DefaultAction"), item->DefaultAction());
  fConfig->WriteString(path + QStringLiteral("TemplateName"), item->TemplateName());
  for (int i = 0; i < item->Count(); ++i) saveMenuItem(item->GetItem(i), childKey(path, i));
}

// With save set, the stored menu is deleted and no defaults are written, so a later load finds
// nothing and builds them again. Without it the stored menu remains.
void TCustomActionMenu::Reset(bool save) {
  if (save && fConfig) fConfig->Delete(kMenuKey);
  while (fItems->Count() > 0) fItems->Delete(fItems->Count() - 1);
  BuildDefaultMenu();
}

std::unique_ptr<TCustomActionMenu> TCustomActionMenu::Clone() const {
  // NewInstance gives the copy the same class as this menu, so a later Reset builds the right
  // defaults. The items it loads or builds are replaced by the next call.
  std::unique_ptr<TCustomActionMenu> menu = NewInstance(fConfig);
  Clone(menu.get());
  return menu;
}

void TCustomActionMenu::Clone(TCustomActionMenu* actionMenu) const {
  if (!actionMenu || actionMenu == this) return;
  actionMenu->fTemplateMenu = fTemplateMenu;
  actionMenu->fOnClick = fOnClick;
  actionMenu->fConfig = fConfig;
  // The table is copied whole, because cloning the items calls no handler that would fill it.
  actionMenu->FObjectIdToAction = FObjectIdToAction;
  fItems->Clone(actionMenu->fItems.get());
}

TCustomActionItem* TCustomActionMenu::AddMenuItem(const QString& caption, int actionId,
                                                  PCtrlRec shortCut) {
  auto* item = new TCustomActionItem(fItems.get());
  item->SetCaption(caption);
  item->SetActionId(actionId);
  // the default action comes after the id, so building maps no kind
  item->setDefaultAction(actionId);
  // SetActionId computed the icon before the default action was known, so it is computed again
  // here.
  item->fImageIndex = item->actionImage();
  if (shortCut) item->SetShortCut(::ShortCut(shortCut->Key, shortCut->Shift));
  return item;
}

// Returns -1 for a kind outside the table.
int TCustomActionMenu::GetActionId(int objectId) const {
  return objectId >= 0 && objectId < ObjectKindCount ? FObjectIdToAction[size_t(objectId)] : -1;
}

ITemplate* TCustomActionMenu::GetActionTemplate(TLdapEntry* entry) const {
  return fItems->FindTemplate(entry);
}

// Finds the first enabled item with this action, or nullptr if it is missing or lies below a
// disabled item.
TCustomActionItem* TCustomActionMenu::GetActionItem(int actionId) const {
  return fItems->FindAction(actionId);
}

// ---------------------------------------------------------------------------
// Default menus of the directory types

namespace {

struct DefaultItem {
  const char* caption;
  int action;
  char16_t key;  // Ctrl + key; 0 for none
};

void addItems(TCustomActionMenu* menu, std::initializer_list<DefaultItem> items) {
  for (const DefaultItem& d : items) {
    // The record lives only for this pass of the loop, which is enough: AddMenuItem turns it into
    // a code before it returns.
    const TCtrlRec rec{d.key, ssCtrl};
    menu->AddMenuItem(QString::fromUtf8(d.caption), d.action, d.key ? &rec : nullptr);
  }
}

}  // namespace

TPosixActionMenu::TPosixActionMenu(TCustomConfig* config) : TCustomActionMenu(config, NoLoad{}) {
  // Called here rather than in the base constructor, so that the BuildDefaultMenu below is the one
  // that runs.
  Initialize();
}

void TPosixActionMenu::BuildDefaultMenu() {
  TCustomActionMenu::BuildDefaultMenu();
  // The items appear in this order. The key u'U' stands for Ctrl+U.
  addItems(this, {{"&Entry...", aidEntry, 0},
                  {"&User...", aidUser, u'U'},
                  {"&Computer...", aidComputer, u'W'},
                  {"&Group...", aidGroup, u'G'},
                  {"&Mailing list...", aidMailingList, 0},
                  {"&Transport table...", aidTransportTable, 0},
                  {"&Organizational unit...", aidOrganizationalUnit, u'O'},
                  {"&Host...", aidHost, 0},
                  {"&Locality...", aidLocality, 0},
                  {"Grou&p of unique names...", aidGroupOfUniqueNames, 0},
                  {"Alias...", aidAlias, 0}});
}

std::unique_ptr<TCustomActionMenu> TPosixActionMenu::NewInstance(TCustomConfig* config) const {
  return std::make_unique<TPosixActionMenu>(config);
}

TADActionMenu::TADActionMenu(TCustomConfig* config) : TCustomActionMenu(config, NoLoad{}) {
  Initialize();
}

void TADActionMenu::BuildDefaultMenu() {
  TCustomActionMenu::BuildDefaultMenu();
  // Users, groups and computers have Active Directory actions of their own, so changing one of
  // these items maps the Active Directory kinds and leaves the POSIX ones alone. The shortcut keys
  // are the same as in the POSIX menu.
  addItems(this, {{"&Entry...", aidEntry, 0},
                  {"&User...", aidAdUser, u'U'},
                  {"&Group...", aidAdGroup, u'G'},
                  {"&Computer...", aidAdComputer, u'W'},
                  {"&Organizational unit...", aidOrganizationalUnit, u'O'},
                  {"&Host...", aidHost, 0},
                  {"&Locality...", aidLocality, 0},
                  {"Container...", aidAdContainer, 0}});
}

std::unique_ptr<TCustomActionMenu> TADActionMenu::NewInstance(TCustomConfig* config) const {
  return std::make_unique<TADActionMenu>(config);
}
