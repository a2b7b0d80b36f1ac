#pragma once

// What the Active Directory user editor works out without its windows: the
// names a new user gets from the first name and the surname, the account
// options of userAccountControl, the expiry as the date and time pickers show
// it, and the week of logon hours.

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <QTime>
#include <array>

#include "platform/DateTime.h"

class TCustomConfig;

// --- Name derivation -------------------------------------------------------

// The fields of the user editor that the derivation reads or fills.
enum class TNameField {
  GivenName,
  Sn,
  DisplayName,
  Cn,
  SamAccountName,
  // The logon name: the part of userPrincipalName before "@".
  LogonName,
  HomeDirectory,
  ProfilePath,
  ScriptPath,
  // The disabled field of the NetBIOS domain followed by "\".
  NTDomain,
};

// The editor's fields as the derivation sees them. SetText fills a field as if
// the operator typed it: its change handler stores the attribute and the
// field counts as modified.
class TNameFields {
 public:
  virtual ~TNameFields() = default;
  virtual QString Text(TNameField Field) const = 0;
  virtual void SetText(TNameField Field, const QString& Text) = 0;
  // Changed by the operator since the flag was last cleared.
  virtual bool Modified(TNameField Field) const = 0;
  virtual void ClearModified(TNameField Field) = 0;
  virtual bool HomeDriveSelected() const = 0;
  // Selects the home-drive item of this text; none when the list lacks it.
  virtual void SelectHomeDrive(const QString& Drive) = 0;
};

// The patterns of one account (Ad\... and Samba\ProfilePath, with their
// defaults) and the transliteration table, read once. Patterns and table are
// those of the POSIX user editor (ExpandNameFormat, TranscodeName in User.h).
class TNameDerivation {
 public:
  // Account may be null (defaults only). The table is the text of the
  // global setting TranscodeTable.
  TNameDerivation(TCustomConfig* Account, const QString& TranscodeTable);

  // The pattern expanded from the fields: %f and %l the first name and the
  // surname, %u the user name (cn), %n the account's Ad\NTDomain or else the
  // NT-domain field. Raises what ExpandNameFormat raises.
  [[nodiscard]] QString FormatName(const QString& Pattern, const TNameFields& Fields) const;
  [[nodiscard]] QString Transcode(const QString& Text) const;
  // Fills the empty fields of a new user when the surname field is left.
  void SetNames(TNameFields& Fields) const;

 private:
  QString setting(const QString& Key, const QString& Default) const;
  void fillFromPattern(TNameFields& Fields, TNameField Field, const QString& Pattern) const;

  TCustomConfig* fAccount;
  bool fHasNTDomain;
  QStringList fTranscodeList;
};

// --- Account options -------------------------------------------------------

// The items of the account options' check list, in order.
[[nodiscard]] const QStringList& AccountOptionTexts();
enum { OptMustChangePassword = 0, OptCannotChangePassword = 1, AccountOptionCount = 11 };
// The userAccountControl bit of item 2 to 10; 0 for items 0 and 1.
[[nodiscard]] quint32 AccountOptionBit(int Item);
// The bits of userAccountControl that no option item owns.
constexpr quint32 AccountOptionsMask = 0xFF82FF5D;
// userAccountControl as text (unsigned decimal; "0" for none or no number):
// the stored bits no item owns, and the bits of the checked items 2 to 10.
[[nodiscard]] QString StoreAccountOptions(const QString& Current,
                                          const std::array<bool, AccountOptionCount>& Checked);
// Whether item 2 to 10 is set in a stored userAccountControl.
[[nodiscard]] bool AccountOptionSet(const QString& Current, int Item);
// The stored 32 bits of userAccountControl; 0 for none or no number.
[[nodiscard]] quint32 AccountControlBits(const QString& Current);
// pwdLastSet after item 0: "0" when checked; unchecked, a "0" becomes "-1";
// any other value stays.
[[nodiscard]] QString PwdLastSetFor(bool MustChange, const QString& Current);

// --- Expiry ----------------------------------------------------------------

// What the date and time pickers show for an expiry: 00:00 is "Midnight" at
// the end of the previous day, with the time unchecked.
struct TExpiryPickers {
  QDate Date;
  QTime Time;
  bool TimeChecked = false;
  bool operator==(const TExpiryPickers&) const = default;
};
[[nodiscard]] TExpiryPickers ExpiryPickersOf(TDateTime Expiry);
// The expiry the pickers give: date plus time when checked, else 00:00 of the
// next day.
[[nodiscard]] TDateTime ExpiryOfPickers(const TExpiryPickers& Pickers);

// --- Logon hours -----------------------------------------------------------

// logonHours: 7 days of 3 bytes from Sunday, one bit per UTC hour.
using TLoginTime = std::array<quint8, 21>;
[[nodiscard]] TLoginTime AllHoursAllowed();
// A stored value: the first 21 bytes, missing bytes read as 0 (no logon);
// nothing stored allows every hour.
[[nodiscard]] TLoginTime LoginTimeOf(const QByteArray* Stored);
[[nodiscard]] QByteArray LoginTimeBytes(const TLoginTime& Days);

// Byte and bit of the cell of the hours grid at Row (1 to 6 Monday to
// Saturday, 7 Sunday) and Column (1 to 24, local hours 0 to 23).
struct THourBit {
  int Byte = 0;
  int Bit = 0;
  bool operator==(const THourBit&) const = default;
};
[[nodiscard]] THourBit HourBitOfCell(int Row, int Column, int TzBias);
// Hours to add to a local hour for the UTC hour: the system zone's standard
// offset (no daylight part), rounded toward zero.
[[nodiscard]] int SystemTzBias();
