#pragma once

#include <QKeyCombination>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "directory/NotifyEvents.h"
#include "directory/ObjectKinds.h"

class QObject;
class TCustomConfig;
class TLdapEntry;
class ITemplate;

// The "New" action menu of a connection: a tree of action items, each naming
// an action id or an entry template, stored per account under "Menu". It also
// maps object kinds to the action that edits them.

// Shift states of a shortcut description.
enum TShiftStateFlag : unsigned {
  ssShift = 1,
  ssAlt = 2,
  ssCtrl = 4,
  ssLeft = 8,
  ssRight = 16,
  ssMiddle = 32
};
using TShiftState = unsigned;

// A shortcut description: a key (its virtual key code, e.g. 'U') with shifts.
struct TCtrlRec {
  char16_t Key = 0;
  TShiftState Shift = 0;
};
using PCtrlRec = const TCtrlRec*;

// Stored shortcut codes: the virtual key code plus 0x2000 with Shift, 0x4000
// with Ctrl and 0x8000 with Alt. The stored form stays; windows convert it to
// and from Qt key combinations.
constexpr quint16 scShift = 0x2000;
constexpr quint16 scCtrl = 0x4000;
constexpr quint16 scAlt = 0x8000;
quint16 ShortCut(char16_t key, TShiftState shift);
// An empty combination for 0 and for key codes without a Qt key.
QKeyCombination ShortCutToKey(quint16 shortCut);
// 0 for keys without a stored code.
quint16 KeyToShortCut(QKeyCombination key);

class TCustomActionItem {
 public:
  using TActionChangeEvent = std::function<void(TCustomActionItem*)>;

  // An empty item: enabled, no icon, action id 0, default action -1. With a
  // parent it is appended to the parent's children and takes over the
  // parent's OnActionChange.
  explicit TCustomActionItem(TCustomActionItem* parent = nullptr);
  ~TCustomActionItem();
  TCustomActionItem(const TCustomActionItem&) = delete;
  TCustomActionItem& operator=(const TCustomActionItem&) = delete;

  TCustomActionItem* Parent() const { return fParent; }
  int Count() const { return int(fItems.size()); }
  // Raises on an index out of range.
  TCustomActionItem* GetItem(int index) const;

  const QString& TemplateName() const { return fTemplateName; }
  // Stored only while the action id is 2.
  void SetTemplateName(const QString& value);
  const QString& Caption() const { return fCaption; }
  void SetCaption(const QString& value) { fCaption = value; }
  // A window's action object carried into built menu items; not owned.
  QObject* Action() const { return fAction; }
  void SetAction(QObject* action) { fAction = action; }
  quint16 ShortCut() const { return fShortCut; }
  void SetShortCut(quint16 value) { fShortCut = value; }
  bool Enabled() const { return fEnabled; }
  void SetEnabled(bool value) { fEnabled = value; }
  int ImageIndex() const { return fImageIndex; }
  int ActionId() const { return fActionId; }
  // Stores a changed id, works out the icon again and calls OnActionChange.
  void SetActionId(int value);
  int DefaultAction() const { return fDefaultAction; }
  const TActionChangeEvent& OnActionChange() const { return fOnActionChange; }
  void SetOnActionChange(TActionChangeEvent handler) { fOnActionChange = std::move(handler); }

  void Add(TCustomActionItem* item);
  void Delete(int index);
  void Move(int curIndex, int newIndex);
  // Takes the item out of its parent and inserts it into dest's children.
  void Move(TCustomActionItem* dest, int index);
  // Copies everything, children included, into item (without OnActionChange).
  void Clone(TCustomActionItem* item) const;

  // Depth first, an item before its children; a disabled item is passed over
  // with everything below it.
  TCustomActionItem* FindAction(int actionId);
  ITemplate* FindTemplate(TLdapEntry* entry);

 private:
  friend class TCustomActionMenu;
  void setDefaultAction(int value);
  int actionImage() const;

  TCustomActionItem* fParent = nullptr;
  std::vector<TCustomActionItem*> fItems;
  QString fTemplateName;
  QString fCaption;
  QObject* fAction = nullptr;
  quint16 fShortCut = 0;
  bool fEnabled = true;
  int fImageIndex = -1;
  int fActionId = 0;
  int fDefaultAction = -1;
  TActionChangeEvent fOnActionChange;
};

class TCustomActionMenu {
 public:
  // Loads the stored menu of the account, or builds the default one.
  explicit TCustomActionMenu(TCustomConfig* config);
  virtual ~TCustomActionMenu();
  TCustomActionMenu(const TCustomActionMenu&) = delete;
  TCustomActionMenu& operator=(const TCustomActionMenu&) = delete;

  // The root item: caption "&New...", action id 1.
  TCustomActionItem* Items() const { return fItems.get(); }
  // A menu item appended after a separator to built menus; not owned.
  QObject* TemplateMenu() const { return fTemplateMenu; }
  void SetTemplateMenu(QObject* menu) { fTemplateMenu = menu; }
  // Handed to every built menu item whose action id is above 1.
  const TNotifyEvent& OnClick() const { return fOnClick; }
  void SetOnClick(const TNotifyEvent& handler) { fOnClick = handler; }
  TCustomConfig* Config() const { return fConfig; }
  bool DefaultMenu() const { return fDefault; }

  virtual void BuildDefaultMenu();
  // False without an account or when it holds no stored item.
  virtual bool Load();
  virtual void Save();
  // Deletes the stored menu when save is true and builds the default one.
  void Reset(bool save);
  // A new menu of the same class over the same account, holding a copy of this one.
  std::unique_ptr<TCustomActionMenu> Clone() const;
  void Clone(TCustomActionMenu* actionMenu) const;

  TCustomActionItem* AddMenuItem(const QString& caption, int actionId, PCtrlRec shortCut = nullptr);
  // The action for object kind objectId (0-24); -1 outside that range.
  int GetActionId(int objectId) const;
  ITemplate* GetActionTemplate(TLdapEntry* entry) const;
  TCustomActionItem* GetActionItem(int actionId) const;

  const std::array<int, ObjectKindCount>& KindToAction() const { return FObjectIdToAction; }

 protected:
  struct NoLoad {};
  // For subclasses: sets the menu up without loading; the subclass
  // constructor calls Initialize() when it is done.
  TCustomActionMenu(TCustomConfig* config, NoLoad);
  void Initialize();
  virtual std::unique_ptr<TCustomActionMenu> NewInstance(TCustomConfig* config) const;

 private:
  void actionChanged(TCustomActionItem* item);
  bool loadMenuItems(TCustomActionItem* item, const QString& path);
  void saveMenuItem(const TCustomActionItem* item, const QString& path);

  std::array<int, ObjectKindCount> FObjectIdToAction{};
  std::unique_ptr<TCustomActionItem> fItems;
  QObject* fTemplateMenu = nullptr;
  TNotifyEvent fOnClick;
  TCustomConfig* fConfig = nullptr;
  bool fDefault = false;
};

class TPosixActionMenu : public TCustomActionMenu {
 public:
  explicit TPosixActionMenu(TCustomConfig* config);
  void BuildDefaultMenu() override;

 protected:
  std::unique_ptr<TCustomActionMenu> NewInstance(TCustomConfig* config) const override;
};

class TADActionMenu : public TCustomActionMenu {
 public:
  explicit TADActionMenu(TCustomConfig* config);
  void BuildDefaultMenu() override;

 protected:
  std::unique_ptr<TCustomActionMenu> NewInstance(TCustomConfig* config) const override;
};
