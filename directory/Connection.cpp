/*
 * Binds an LDAP session to a stored account and builds the objects that depend on its directory
 * type when they are first asked for. The type selects the identity object, which classifies
 * entries and creates the action menu; the classification in turn selects an entry's icon. Free
 * uid and gid numbers are found by searching below Base, either in random order or as one past the
 * highest in use. Nothing reserves such a number on the server, so the shared-id reports search
 * again once the entry has been written.
 */
#include "directory/Connection.h"

#include <QHash>
#include <QRandomGenerator>

#include "directory/AccountCertificates.h"
#include "directory/Bookmarks.h"
#include "directory/Config.h"
#include "directory/CustomMenus.h"
#include "directory/ObjectKinds.h"
#include "directory/Schema.h"
#include "directory/TemplateCatalog.h"
#include "platform/Interaction.h"

// GetImageIndex reads this on each call, so a change shows at the next icon lookup.
bool UseTemplateImages = false;

TConnection::TConnection(TAccount* Account) : FAccount(Account) {
  try {
    // A failure here is shown and leaves FBookmarks null. The connection is constructed all the
    // same, so callers of Bookmarks() must allow for null.
    FBookmarks = std::make_unique<TBookmarks>(this);
  } catch (const Exception& e) {
    vx::showError(e);
  }
}

TConnection::~TConnection() {
  // Disconnect first: the disconnect handlers may still use the schema, the
  // menu or the bookmarks of this connection.
  try {
    Disconnect();
  } catch (const Exception& e) {
    vx::showError(e);
  } catch (const std::exception& e) {
    vx::showError(e);
  } catch (...) {
    // Nothing but our own and the standard errors is thrown below; a destructor must not throw.
  }
  releaseCompanions();
}

// Runs from the destructor body, while the connection the companions point back to is still whole.
// Each guarded step has its own try block, so a failure in one does not keep the later ones from
// running.
void TConnection::releaseCompanions() {
  auto guarded = [](auto&& release) {
    try {
      release();
    } catch (const Exception& e) {
      vx::showError(e);
    } catch (const std::exception& e) {
      vx::showError(e);
    } catch (...) {
      // As in the destructor: nothing else is thrown, and none may leave it.
    }
  };
  guarded([this] { FActionMenu.reset(); });
  guarded([this] { FSchema.reset(); });
  // The bookmarks are saved before they are freed. The reset stands outside this step so that a
  // failed save still releases them.
  guarded([this] {
    if (FBookmarks) FBookmarks->Save();
  });
  FBookmarks.reset();
  FDirectoryIdentity.reset();
  FHelper.reset();
}

TLDAPSchema* TConnection::Schema() {
  if (!FSchema) FSchema = std::make_unique<TLDAPSchema>(this);
  return FSchema.get();
}

// While disconnected, an undecided account yields dtAutodetect itself, so callers must be ready
// for a third value. Without an account a detected type has nowhere to be stored and is looked up
// again at each call.
TDirectoryType TConnection::DirectoryType() {
  const auto stored = TDirectoryType(FAccount ? FAccount->DirectoryType() : int(dtAutodetect));
  if (stored != dtAutodetect || !GetConnected()) return stored;
  // An empty DN with base scope reads the root DSE. Active Directory publishes
  // isGlobalCatalogReady there, so any value means Active Directory and an empty answer counts as
  // POSIX.
  const QString ready = Lookup(QString(), QStringLiteral("(objectclass=*)"),
                               QStringLiteral("isGlobalCatalogReady"), LDAP_SCOPE_BASE);
  const TDirectoryType detected = ready.isEmpty() ? dtPosix : dtActiveDirectory;
  if (FAccount) FAccount->SetDirectoryType(detected);
  return detected;
}

// The type is asked only while no identity exists, so the answer at the first call settles which
// class serves this connection from then on.
IDirectoryIdentity* TConnection::DI() {
  if (!FDirectoryIdentity) {
    if (DirectoryType() == dtActiveDirectory)
      FDirectoryIdentity = std::make_shared<TADDirectoryIdentity>(this);
    else
      FDirectoryIdentity = std::make_shared<TPosixDirectoryIdentity>(this);
  }
  return FDirectoryIdentity.get();
}

TCustomActionMenu* TConnection::ActionMenu() {
  if (!FActionMenu) FActionMenu = DI()->CreateMenu();
  return FActionMenu.get();
}

TADHelper* TConnection::Helper() {
  // A null result is not remembered: the type is asked again at the next call, so an autodetect
  // account can still get its helper once it is connected.
  if (!FHelper && DirectoryType() == dtActiveDirectory)
    FHelper = AccountEditors().CreateADHelper(this);
  return FHelper.get();
}

int TConnection::GetObjectId(TLdapEntry* Entry) {
  return DI()->ClassifyLdapEntry(Entry);
}

int TConnection::GetImageIndex(TLdapEntry* Entry) {
  const int kind = GetObjectId(Entry);
  // The range check guards the table access; a kind outside the table gets -1, no icon.
  const int icon = kind >= 0 && kind < ObjectKindCount ? ObjectImageTable[size_t(kind)] : -1;
  // The icons are compared, not the kinds, so a kind that shares the icon of okUnclassified goes
  // through the template lookup as well.
  if (icon == ObjectImageTable[okUnclassified] && UseTemplateImages && Entry) {
    ITemplateCatalog& catalog = TemplateParser();
    for (int i = 0; i < catalog.Count(); ++i) {
      const ITemplate* t = catalog.GetTemplate(i);
      // The first match in catalog order wins. Templates without an icon are passed over even when
      // they match, which lets a later one supply it.
      if (t && t->ImageIndex() != -1 && t->Matches(Entry->ObjectClass())) return t->ImageIndex();
    }
  }
  return icon;
}

// ---------------------------------------------------------------------------
// Free uid and gid numbers

int TConnection::freeId(const QString& objectClass, const QString& attribute, int Min, int Max,
                        bool Sequential) {
  // Both searches answer -1 for a used-up range and for an empty one, such as Min 2000 with Max
  // 1000. The exception below spares callers that check.
  const int id = Sequential ? GetSequentialFreeId(objectClass, attribute, Min, Max)
                            : GetRandomFreeId(objectClass, attribute, Min, Max);
  if (id == -1)
    throw Exception(
        QStringLiteral("Pool depleted! No more available free id's for %1!").arg(attribute));
  return id;
}

int TConnection::GetFreeUidNumber(int MinUid, int MaxUID, bool Sequential) {
  return freeId(QStringLiteral("posixAccount"), QStringLiteral("uidNumber"), MinUid, MaxUID,
                Sequential);
}

int TConnection::GetFreeGidNumber(int MinGid, int MaxGid, bool Sequential) {
  return freeId(QStringLiteral("posixGroup"), QStringLiteral("gidNumber"), MinGid, MaxGid,
                Sequential);
}

int TConnection::GetUid() {
  // IdType 0 means that no id is chosen, 2 takes the sequential search and other values the random
  // one. A missing setting or account counts as 1, random within 1000 to 65534.
  const int idType = FAccount ? FAccount->ReadInteger(QStringLiteral("Posix\\IdType"), 1) : 1;
  if (idType == 0) return -1;
  return GetFreeUidNumber(
      FAccount ? FAccount->ReadInteger(QStringLiteral("Posix\\FirstUID"), 1000) : 1000,
      FAccount ? FAccount->ReadInteger(QStringLiteral("Posix\\LastUID"), 65534) : 65534,
      idType == 2);
}

int TConnection::GetGid() {
  const int idType = FAccount ? FAccount->ReadInteger(QStringLiteral("Posix\\IdType"), 1) : 1;
  if (idType == 0) return -1;
  return GetFreeGidNumber(
      FAccount ? FAccount->ReadInteger(QStringLiteral("Posix\\FirstGID"), 1000) : 1000,
      FAccount ? FAccount->ReadInteger(QStringLiteral("Posix\\LastGID"), 65534) : 65534,
      idType == 2);
}

int TConnection::GetRandomFreeId(const QString& objectClass, const QString& attribute, int Min,
                                 int Max) {
  // Every id of the range is tried once, in random order: a Fisher-Yates
  // shuffle whose moved slots alone are kept, so any range width works.
  qint64 count = qint64(Max) - qint64(Min) + 1;
  QHash<qint64, qint64> moved;
  // Slot i stands for the offset i until an entry in moved replaces it, so memory grows with the
  // number of failed tries and not with the width of the range.
  auto slot = [&moved](qint64 i) { return moved.value(i, i); };
  QRandomGenerator* rng = QRandomGenerator::global();  // seeded once from the system
  while (count > 0) {
    const qint64 i = qint64(rng->bounded(quint64(count)));
    const qint64 candidate = qint64(Min) + slot(i);
    const QString filter =
        QStringLiteral("(&(objectclass=%1)(%2=%3))").arg(objectClass, attribute).arg(candidate);
    // The search asks for objectclass because each LDAP entry has one: an empty answer then means
    // that no entry holds the id.
    if (Lookup(Base, filter, QStringLiteral("objectclass"), LDAP_SCOPE_SUBTREE).isEmpty())
      return int(candidate);
    // The last slot moves into the one just used, and the range shrinks by one. With Min 1000 and
    // Max 1002, a first draw of i = 0 tries 1000 and sets slot 0 to 2; a second draw of 0 then
    // tries 1002. Inserting before removing also covers i == count - 1, where the new entry is
    // dropped again.
    moved.insert(i, slot(count - 1));
    moved.remove(count - 1);
    --count;
  }
  return -1;
}

int TConnection::GetSequentialFreeId(const QString& objectClass, const QString& attribute, int Min,
                                     int Max) {
  // The whole subtree, page by page and past the account's size limit: ids
  // in use deeper down count too, and the next id after part of them may be
  // one that an entry not read holds.
  TLdapEntryList list;
  {
    TWholeRead whole(this);
    Search(QStringLiteral("(objectclass=%1)").arg(objectClass), Base, LDAP_SCOPE_SUBTREE,
           {attribute}, false, &list);
  }
  if (!IncompleteSearch().isEmpty())
    throw Exception(QStringLiteral("No free %1 can be chosen: not every %2 entry below %3 can be "
                                   "read (%4), so the highest %1 in use is not known.")
                        .arg(attribute, objectClass, Base, IncompleteSearch()));
  // Held in 64 bits so that v + 1 cannot overflow when Max is the largest int.
  qint64 next = Min;
  for (TLdapEntry* entry : list) {
    const TLdapAttribute* a = entry->Attributes()->AttributeOf(attribute);
    if (!a || a->ValueCount() == 0) continue;
    bool ok = false;
    const int v = a->Values(0)->AsString().trimmed().toInt(&ok, 10);
    if (!ok) continue;  // not an id: skipped
    // Entries may come in any order, as next only grows. With a range of 1000 to 65534 and the ids
    // 1005, 1000, 500 and 70000, next becomes 1006 and stays there: gaps below it are not filled,
    // and ids outside the range do not count.
    if (next <= v && v <= Max) {
      next = qint64(v) + 1;
      if (next > Max) return -1;
    }
  }
  return next > Max ? -1 : int(next);
}

void TConnection::ReportSharedUid(int Uid, const QString& Dn) {
  reportSharedId(QStringLiteral("posixAccount"), QStringLiteral("uidNumber"), Uid, Dn);
}

void TConnection::ReportSharedGid(int Gid, const QString& Dn) {
  reportSharedId(QStringLiteral("posixGroup"), QStringLiteral("gidNumber"), Gid, Dn);
}

void TConnection::reportSharedId(const QString& objectClass, const QString& attribute, int Id,
                                 const QString& Dn) {
  QStringList others;
  try {
    TLdapEntryList list;
    {
      TWholeRead whole(this);
      // The attribute name "1.1" asks an LDAP server for no attributes; only the DNs are needed
      // here.
      Search(QStringLiteral("(&(objectclass=%1)(%2=%3))").arg(objectClass, attribute).arg(Id), Base,
             LDAP_SCOPE_SUBTREE, {QStringLiteral("1.1")}, true, &list);
    }
    // The new entry is found by this search too. DNs are compared in normalized form so that a
    // different spelling of its own DN is not reported as another holder.
    for (TLdapEntry* entry : list)
      if (NormalizedDn(entry->dn()) != NormalizedDn(Dn)) others << entry->dn();
  } catch (const Exception& e) {
    // The entry is written; only the check failed.
    vx::interaction().message(vx::MessageKind::Warning, QStringLiteral("Warning"),
                              QStringLiteral("Whether another entry holds %1 %2 too, as %3 does, "
                                             "cannot be told: %4")
                                  .arg(attribute)
                                  .arg(Id)
                                  .arg(Dn, e.Message));
    return;
  }
  if (others.isEmpty()) return;
  // The DN and the list go into one arg call, so a percent sign followed by a digit in the first
  // is not taken for a place marker.
  vx::interaction().message(
      vx::MessageKind::Warning, QStringLiteral("Warning"),
      QStringLiteral("%1 %2 of %3 is held by %4 too: give one of them another %1.")
          .arg(attribute)
          .arg(Id)
          .arg(Dn, others.join(QStringLiteral(", "))));
}

void ApplyAccountSettings(TLDAPSession* Session, TAccount* Account) {
  // Checked before the first setter, so that unreadable credentials leave the session as it was.
  const QString problem = Account->CredentialsProblem();
  if (!problem.isEmpty())
    throw Exception(QStringLiteral("The stored credentials of the connection \"%1\" cannot be "
                                   "read (%2); enter its user name and password again.")
                        .arg(Account->Name(), problem));
  Session->SetServer(Account->Server());
  Session->Base = Account->Base();
  Session->SetUser(Account->User());
  Session->SetPassword(Account->Password());
  Session->SetSSL(Account->SSL());
  Session->SetTLS(Account->TLS());
  Session->SetPort(Account->Port());
  Session->SetVersion(Account->LdapVersion());
  Session->SetTimeLimit(Account->TimeLimit());
  Session->SetSizeLimit(Account->SizeLimit());
  Session->PagedSearch = Account->PagedSearch();
  Session->PageSize = Account->PageSize();
  Session->SetDereferenceAliases(Account->DereferenceAliases());
  Session->SetChaseReferrals(Account->ChaseReferrals());
  Session->SetReferralHops(Account->ReferralHops());
  Session->SetOperationalAttrs(Account->OperationalAttrs());
  Session->SetAuthMethod(Account->AuthMethod());
  MoveAccountCertificates(Account);
  // A certificate is accepted only if its DER bytes equal a stored one for the same host and port,
  // so a renewed certificate does not pass as the old one. The function captures nothing and so
  // does not depend on the lifetime of Account.
  Session->IsCertificateAccepted = [](const QString& Host, int Port, const QByteArray& Der) {
    return AcceptedCertificates(Host, Port).contains(Der);
  };
  Session->OnCertificateAccepted = &AddAcceptedCertificate;
}
