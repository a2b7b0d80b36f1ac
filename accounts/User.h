#pragma once

// What the POSIX user editor works out without a display: user, display and
// home names from the per-account name formats, the transcoding of generated
// user names, and the group memberships the editor shows and changes.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class TLDAPSession;
class TLdapEntry;
class TLdapEntryList;

// --- Name formats -------------------------------------------------------------

// The texts a name format draws on: the first and second name, the user name
// and the NetBIOS name of the Samba server.
struct TNameParts {
  QString FirstName;
  QString SecondName;
  QString Uid;
  QString NetbiosName;
};

// Expands the codes of a name format: %F and %L the first character of the
// first and second name, %f and %l the whole names and %f[n] and %l[n] their
// first n characters, %n the NetBIOS name, %u the user name. Any other code is
// copied with its "%", as is a "%" that ends the format. Raises Exception
// "Invalid (Unclosed) parameter!" for a "[" without "]", EConvertError for a
// count that is no number.
[[nodiscard]] QString ExpandNameFormat(const QString& Format, const TNameParts& Parts);

// --- Account keys of the user editor ------------------------------------------------

namespace UserKeys {
// Formats of the generated user name, display name and home directory.
inline const QString UserName = QStringLiteral("Posix\\UserName");
inline const QString DisplayName = QStringLiteral("Inet\\DisplayName");
inline const QString HomeDir = QStringLiteral("Posix\\HomeDir");
// Integer: the gidNumber of a new user; none is preset without it.
inline const QString Group = QStringLiteral("Posix\\Group");
inline const QString LoginShell = QStringLiteral("Posix\\LoginShell");
// Integer: the group kind of the Membership page (TGroupKind).
inline const QString LastMemberOf = QStringLiteral("General\\LastMemberOf");
// The domain preselected for a new Samba account.
inline const QString SambaDomainName = QStringLiteral("Samba\\DomainName");
// The value of %n; without it no path on the server is generated.
inline const QString NetbiosName = QStringLiteral("Samba\\NetbiosName");
// Formats of sambaHomePath, sambaProfilePath and sambaLogonScript.
inline const QString HomeShare = QStringLiteral("Samba\\HomeShare");
inline const QString ProfilePath = QStringLiteral("Samba\\ProfilePath");
inline const QString Script = QStringLiteral("Samba\\Script");
// The drive of a new Samba account ("H:").
inline const QString HomeDrive = QStringLiteral("Samba\\HomeDrive");
// Formats of maildrop and of the first mail address.
inline const QString Maildrop = QStringLiteral("Postfix\\Maildrop");
inline const QString MailAddress = QStringLiteral("Postfix\\MailAddress");
}  // namespace UserKeys

// --- Transcoding of generated user names ----------------------------------------

// The global setting of the transcoding records.
inline const QString TranscodeTableKey = QStringLiteral("TranscodeTable");
// The default records: source, character 31, target, each ended by character 30.
extern const QString DefaultTranscodeTable;

// The records of a table: the text split at every character 30.
[[nodiscard]] QStringList TranscodeList(const QString& Table);
// The name with the records applied: at each position the records are tried
// from the last to the first, and the first whose source stands there
// (case-sensitive) puts its target in place of it; where none does, the
// character is kept. Records without character 31 or with an empty source are
// ignored.
[[nodiscard]] QString TranscodeName(const QString& Name, const QStringList& Records);

// --- Group memberships ------------------------------------------------------------

// The group kinds the membership page chooses from (the account key
// General\LastMemberOf holds the choice).
enum TGroupKind { gkAllGroups = 0, gkPosixGroups = 1, gkSambaGroups = 2, gkMailGroups = 3 };
constexpr int GroupKindCount = 4;

// The groups a user is in, and the groups he is not in, by kind: POSIX groups
// list the user name in memberUid, the others the user's DN in member or
// uniqueMember. Both texts are escaped as filter values, so that any user name
// or DN finds exactly its own groups. A kind out of range is taken as all
// groups.
[[nodiscard]] QString MemberGroupsFilter(int Kind, const QString& Uid, const QString& UserDn);
[[nodiscard]] QString NonMemberGroupsFilter(int Kind, const QString& Uid, const QString& UserDn);

// The groups that hold the user under any of the kinds.
[[nodiscard]] QString HeldGroupsFilter(const QString& Uid, const QString& UserDn);

// Searches the subtree of the session's base for the groups of the filter,
// every one of them: paged and past the account's size limit, since a group
// left out would look as if it did not hold the user. Empty when all were
// read; otherwise why some are missing, and Result holds those the server
// gave. ErrLDAP passes.
[[nodiscard]] QString SearchEveryGroup(TLDAPSession* Session, const QString& Filter,
                                       const QStringList& Attributes, bool NoValues,
                                       TLdapEntryList* Result);

// The attribute of a group that holds its members, and the value that stands
// for the user in it: uniqueMember for a groupOfUniqueNames, member for a
// groupOfNames or mailGroup (both with the user's DN), otherwise memberUid
// with the user name.
struct TGroupMembership {
  QString Attribute;
  QString Value;
};
[[nodiscard]] TGroupMembership GroupMembership(TLdapEntry* Group, const QString& Uid,
                                               const QString& UserDn);

// The names by which groups hold a user: the user name in memberUid, the DN
// in member and uniqueMember.
struct TMemberNames {
  QString Uid;
  QString Dn;
};

// The memberships changed on the membership page: every group DN with a
// counter that adding raises and removing lowers. Made on the first change
// with the groups then listed, each at 0.
class TGroupChanges {
 public:
  [[nodiscard]] bool Made() const { return fMade; }
  // Starts the record with the listed groups; nothing once made.
  void Make(const QStringList& ListedDns);
  // Adds Delta to the counter of Dn (appended when missing).
  void Change(const QString& Dn, int Delta);
  [[nodiscard]] int Counter(const QString& Dn) const;
  // The DNs with a counter other than 0, in record order.
  [[nodiscard]] QStringList Pending() const;

  // Reads, before anything is written, what Apply needs: when the names
  // differ, every group under the Session's base that holds Old
  // (HeldGroupsFilter), paged and without the account's size limit.
  // Exception, naming why, when the server still gives only part of them:
  // nothing is to be written then.
  void Prepare(TLDAPSession* Session, const TMemberNames& Old, const TMemberNames& New);

  // Writes every pending change, in record order, each group read and
  // written on its own. Old are the names the groups hold, New those the
  // user has now: a group added gets New in its membership attribute; a
  // group removed loses Old from every membership attribute that holds it.
  // When the names differ, every other group that holds Old gets New in its
  // place: those read by Prepare, or when it was not called since the last
  // Apply, by Apply itself before it writes any group (its Exception then
  // passes). A written group's counter goes back to 0, so a second call
  // changes only what is left. A group that fails does not stop the others:
  // Exception names each one with its reason when all are done. A group that
  // was to lose the user and does not hold him is named once; its counter
  // goes back to 0.
  void Apply(TLDAPSession* Session, const TMemberNames& Old, const TMemberNames& New);

 private:
  struct Item {
    QString Dn;
    int Counter = 0;
  };
  Item* find(const QString& Dn);
  const Item* find(const QString& Dn) const;

  std::vector<Item> fItems;
  bool fMade = false;
  // The groups that hold the old names, read by Prepare for the next Apply.
  std::optional<QStringList> fHeld;
};
