/*
 * Works out an entry's kind, editing action and icon, starting from the kind that the connection's
 * directory identity gives. ActionId and ImageIndex both go through ObjectID and look at templates
 * for an okUnclassified entry. An entry without a TConnection as its session can give its dn, but
 * a first request for the rest throws.
 */
#include "directory/ObjectInfo.h"

#include "directory/Connection.h"
#include "directory/CustomMenus.h"
#include "directory/LDAPClasses.h"
#include "directory/ObjectKinds.h"
#include "directory/TemplateCatalog.h"
#include "platform/Exception.h"

TObjectInfo::TObjectInfo(TLdapEntry* Entry, bool OwnsEntry)
    : FEntry(Entry), FOwnsEntry(OwnsEntry) {}

TObjectInfo::~TObjectInfo() {
  if (FOwnsEntry) delete FEntry;
}

QString TObjectInfo::dn() const {
  return FEntry ? FEntry->dn() : QString();
}

TConnection* TObjectInfo::connection() const {
  auto* c = FEntry ? dynamic_cast<TConnection*>(FEntry->Session()) : nullptr;
  if (!c) throw Exception(QStringLiteral("Invalid class typecast"));
  return c;
}

int TObjectInfo::ObjectID() {
  if (FObjectID == -1) FObjectID = connection()->DI()->ClassifyLdapEntry(FEntry);
  return FObjectID;
}

int TObjectInfo::ActionId() {
  // -2 marks an answer not worked out yet, since -1 is itself a result (no action) and is kept as
  // well.
  if (FActionID != -2) return FActionID;
  TCustomActionMenu* menu = connection()->ActionMenu();
  const int kind = ObjectID();
  int action;
  if (kind != okUnclassified)
    action = menu->GetActionId(kind);
  else
    action = menu->GetActionTemplate(FEntry) ? int(aidTemplate) : -1;
  // Also reached when the menu gives a classified kind the template action; without a matching
  // template the action becomes -1.
  if (action == aidTemplate) {
    FTemplate = menu->GetActionTemplate(FEntry);
    if (!FTemplate) action = -1;
  }
  FActionID = action;
  return FActionID;
}

int TObjectInfo::ImageIndex() {
  if (FImageIndex != -2) return FImageIndex;
  const int kind = ObjectID();
  auto iconOf = [](const ITemplate* t) {
    return t->ImageIndex() != -1 ? t->ImageIndex() : TemplateDefaultImage;
  };
  ITemplate* actionTemplate =
      kind == okUnclassified ? connection()->ActionMenu()->GetActionTemplate(FEntry) : nullptr;
  if (actionTemplate) {
    FImageIndex = iconOf(actionTemplate);
  } else if (kind != okUnclassified || !UseTemplateImages) {
    // A kind outside the table gets no icon instead of an out-of-range read.
    FImageIndex = kind >= 0 && kind < ObjectKindCount ? ObjectImageTable[size_t(kind)] : -1;
  } else {
    FImageIndex = ObjectImageTable[okUnclassified];
    ITemplateCatalog& catalog = TemplateParser();
    for (int i = 0; i < catalog.Count(); ++i) {
      const ITemplate* t = catalog.GetTemplate(i);
      if (t && t->Matches(FEntry->ObjectClass())) {
        FImageIndex = iconOf(t);
        break;
      }
    }
  }
  return FImageIndex;
}

bool TObjectInfo::IsContainer() {
  return connection()->DI()->IsContainer(ObjectID());
}
