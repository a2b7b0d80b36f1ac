/*
 * Sorts LDAP entries into object kinds by their objectClass values and opens the dialog that fits
 * an action id, once for POSIX directories and once for Active Directory. Classification gathers
 * the class values of an entry and hands them to a rule function that needs no connection.
 * Creating and editing share one switch per directory type and differ only in the mode passed to
 * it. The identity classes keep no state here beyond the connection, which they pass to the
 * dialogs and ask for the account when a menu is built.
 */
#include "directory/DirectoryIdentity.h"

#include <QStringList>

#include "directory/AccountEditors.h"
#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/CustomMenus.h"
#include "directory/LDAPClasses.h"
#include "directory/ObjectKinds.h"

namespace {

// Folds only A to Z, so the outcome does not depend on the locale; every other character stays as
// it is. The class names compared below are plain ASCII in lower case.
QString asciiLower(const QString& s) {
  QString out = s;
  for (QChar& c : out)
    if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
  return out;
}

// Keeps the order of the values, because both classifiers give a different result when the order
// changes. A null entry gives an empty list.
QStringList objectClassesOf(TLdapEntry* entry) {
  QStringList values;
  if (!entry) return values;
  const TLdapAttribute* oc = entry->ObjectClass();
  for (int i = 0; i < oc->ValueCount(); ++i) values << oc->Values(i)->AsString();
  return values;
}

}  // namespace

// Most branches overwrite the kind found so far, but posixaccount and posixgroup only fill an
// empty one, wherever they stand. With "posixAccount, sambaSamAccount" the walk sets
// okSambaAccount first and posixAccount then leaves it. With "posixAccount, posixGroup" the result
// is okPosixGroup, since the last of two such weak classes is met first. Unknown classes are
// skipped.
int ClassifyPosixObjectClasses(const QStringList& objectClasses, const QString& dn) {
  int kind = okUnclassified;
  // later values are looked at first, so the first ones decide
  for (qsizetype i = objectClasses.size() - 1; i >= 0; --i) {
    const QString v = asciiLower(objectClasses.at(i));
    if (v == u"organizationalunit") {
      kind = okOrganizationalUnit;
    } else if (v == u"posixaccount") {
      if (kind == okUnclassified) kind = okPosixAccount;
    } else if (v == u"sambasamaccount") {
      // A first RDN ending in "$" marks a computer: in "uid=pc1$,ou=x" the comma is at 8 and the
      // "$" at 7. Without a comma, or with one at position 0, the entry counts as an account, and
      // the test on comma also keeps the index valid.
      const qsizetype comma = dn.indexOf(u',');
      kind = comma > 0 && dn.at(comma - 1) == u'$' ? okSambaComputer : okSambaAccount;
    } else if (v == u"sambagroupmapping") {
      kind = okSambaGroupMapping;
    } else if (v == u"mailgroup") {
      kind = okMailGroup;
    } else if (v == u"posixgroup") {
      if (kind == okUnclassified) kind = okPosixGroup;
    } else if (v == u"groupofuniquenames") {
      kind = okGroupOfUniqueNames;
    } else if (v == u"alias") {
      kind = okAlias;
    } else if (v == u"transporttable") {
      kind = okTransportTable;
    } else if (v == u"sudorole") {
      kind = okSudoRole;
    } else if (v == u"iphost") {
      kind = okHost;
    } else if (v == u"locality") {
      kind = okLocality;
    } else if (v == u"sambadomain") {
      kind = okSambaDomain;
    } else if (v == u"sambaunixidpool") {
      kind = okSambaIdPool;
    }
  }
  return kind;
}

// Works like the POSIX rules, but only user is weak here. Active Directory computer objects also
// hold the class user, so "user, computer" must give okAdComputer; if user overwrote the kind,
// computers would be sorted as users.
int ClassifyADObjectClasses(const QStringList& objectClasses) {
  int kind = okUnclassified;
  for (qsizetype i = objectClasses.size() - 1; i >= 0; --i) {
    const QString v = asciiLower(objectClasses.at(i));
    if (v == u"organizationalunit") {
      kind = okOrganizationalUnit;
    } else if (v == u"container") {
      kind = okAdContainer;
    } else if (v == u"user") {
      if (kind == okUnclassified) kind = okAdUser;
    } else if (v == u"computer") {
      kind = okAdComputer;
    } else if (v == u"group") {
      kind = okAdGroup;
    } else if (v == u"locality") {
      kind = okLocality;
    } else if (v == u"configuration") {
      kind = okConfigContainer;
    } else if (v == u"classschema") {
      kind = okClassSchema;
    } else if (v == u"attributeschema") {
      kind = okAttributeSchema;
    } else if (v == u"dmd" || v == u"subschema") {
      kind = okSchemaContainer;
    }
  }
  return kind;
}

// ---------------------------------------------------------------------------
// POSIX

int TPosixDirectoryIdentity::ClassifyLdapEntry(TLdapEntry* Entry) {
  // A null entry is okUnclassified, a kind that IsContainer accepts.
  return Entry ? ClassifyPosixObjectClasses(objectClassesOf(Entry), Entry->dn()) : okUnclassified;
}

namespace {

// Opens the POSIX editor of an action; false for an action without one.
bool posixEditor(TConnection* c, QObject* owner, int index, const QString& dn, TEditMode mode) {
  IAccountEditors& e = AccountEditors();
  switch (index) {
    case aidUser:
      e.UserDlg(owner, dn, c, mode);
      return true;
    case aidComputer:
      e.ComputerDlg(owner, dn, c, mode);
      return true;
    case aidGroup:
      // Only a new group takes the last argument from the account's settings, with 0 when there is
      // no connection or account. An existing group is opened with 0 whatever the setting says.
      if (mode == EM_ADD)
        e.GroupDlg(owner, dn, c, mode, true,
                   c && c->Account() ? c->Account()->ReadInteger(
                                           QStringLiteral("Posix\\PosixGroupOfUniqueNames"), 0)
                                     : 0);
      else
        e.GroupDlg(owner, dn, c, mode, true, 0);
      return true;
    case aidGroupOfUniqueNames:
      // A new group passes false and 1 here, while an existing one is opened with the same
      // arguments as under aidGroup.
      if (mode == EM_ADD)
        e.GroupDlg(owner, dn, c, mode, false, 1);
      else
        e.GroupDlg(owner, dn, c, mode, true, 0);
      return true;
    case aidMailingList:
      e.MailGroupDlg(owner, dn, c, mode);
      return true;
    case aidTransportTable:
      e.TransportDlg(owner, dn, c, mode);
      return true;
    case aidOrganizationalUnit:
      e.OuDlg(owner, dn, c, mode);
      return true;
    case aidHost:
      e.HostDlg(owner, dn, c, mode);
      return true;
    case aidLocality:
      e.LocalityDlg(owner, dn, c, mode);
      return true;
    case aidAlias:
      e.AliasDlg(owner, dn, c, mode, false);
      return true;
    default:
      return false;
  }
}

// The counterpart of posixEditor with the same contract. Organizational units, hosts and
// localities use the same dialogs as there; ids such as aidUser or aidGroup are not handled and
// give false without opening anything.
bool adEditor(TConnection* c, QObject* owner, int index, const QString& dn, TEditMode mode) {
  IAccountEditors& e = AccountEditors();
  switch (index) {
    case aidOrganizationalUnit:
      e.OuDlg(owner, dn, c, mode);
      return true;
    case aidHost:
      e.HostDlg(owner, dn, c, mode);
      return true;
    case aidLocality:
      e.LocalityDlg(owner, dn, c, mode);
      return true;
    case aidAdUser:
      e.ADUserDlg(owner, dn, c, mode);
      return true;
    case aidAdGroup:
      e.AdGroupDlg(owner, dn, c, mode, true, 0);
      return true;
    case aidAdComputer:
      e.AdComputerDlg(owner, dn, c, mode);
      return true;
    case aidAdContainer:
      e.AdContainerDlg(owner, dn, c, mode);
      return true;
    default:
      return false;
  }
}

}  // namespace

// The result says that a dialog exists for Index, not that something was saved: posixEditor
// returns true whatever the operator did in the dialog.
bool TPosixDirectoryIdentity::NewProperty(QObject* Owner, int Index, const QString& dn) {
  return posixEditor(Connection(), Owner, Index, dn, EM_ADD);
}

bool TPosixDirectoryIdentity::EditProperty(QObject* Owner, int Index, const QString& dn) {
  return posixEditor(Connection(), Owner, Index, dn, EM_MODIFY);
}

// The dialog works on the attribute userPassword of Entry, and the write to the directory happens
// here, only after it reported true. On false nothing is written by this method.
bool TPosixDirectoryIdentity::ChangePassword(TLdapEntry* Entry) {
  if (!AccountEditors().PasswordDlg(Entry, QStringLiteral("userPassword"))) return false;
  Entry->Write();
  return true;
}

// Unclassified entries count as containers, so an entry with no known class is still treated as
// one that may have children.
bool TPosixDirectoryIdentity::IsContainer(int Index) {
  return Index == okUnclassified || Index == okUnused || Index == okOrganizationalUnit ||
         Index == okLocality;
}

// Without a connection the menu is built with a null account.
std::unique_ptr<TCustomActionMenu> TPosixDirectoryIdentity::CreateMenu() {
  return std::make_unique<TPosixActionMenu>(Connection() ? Connection()->Account() : nullptr);
}

// ---------------------------------------------------------------------------
// Active Directory

int TADDirectoryIdentity::ClassifyLdapEntry(TLdapEntry* Entry) {
  return Entry ? ClassifyADObjectClasses(objectClassesOf(Entry)) : okUnclassified;
}

bool TADDirectoryIdentity::NewProperty(QObject* Owner, int Index, const QString& dn) {
  return adEditor(Connection(), Owner, Index, dn, EM_ADD);
}

bool TADDirectoryIdentity::EditProperty(QObject* Owner, int Index, const QString& dn) {
  return adEditor(Connection(), Owner, Index, dn, EM_MODIFY);
}

// Unlike the POSIX version there is no Write here; the dialog's own result is passed on.
bool TADDirectoryIdentity::ChangePassword(TLdapEntry* Entry) {
  return AccountEditors().ADPassDlg(Entry);
}

// Accepts the four kinds of the POSIX version and the container, schema and configuration kinds
// that ClassifyADObjectClasses can return.
bool TADDirectoryIdentity::IsContainer(int Index) {
  switch (Index) {
    case okUnclassified:
    case okUnused:
    case okOrganizationalUnit:
    case okLocality:
    case okAdContainer:
    case okSchemaContainer:
    case okConfigContainer:
      return true;
    default:
      return false;
  }
}

std::unique_ptr<TCustomActionMenu> TADDirectoryIdentity::CreateMenu() {
  return std::make_unique<TADActionMenu>(Connection() ? Connection()->Account() : nullptr);
}
