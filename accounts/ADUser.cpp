/*
 * Works out values for a directory user in plain functions, without touching a window.
 * TNameDerivation reads and writes the editor through TNameFields: SetNames first derives the
 * display, user and logon names, then builds the paths, which may use the user name just set. The
 * other functions convert between stored and shown forms in pairs: option items and the bits of
 * userAccountControl, an expiry and its pickers, stored logon hours and an array of 21 bytes. They
 * keep no state of their own, so each pair has to stay an exact counterpart.
 */
#include "accounts/ADUser.h"

#include <QDateTime>
#include <QTimeZone>

#include "accounts/User.h"
#include "directory/Config.h"
#include "platform/StrToInt.h"

// Account is kept as a plain pointer and read again by setting() on later calls, so it must
// outlive this object. Whether it has an NT domain is settled here once.
TNameDerivation::TNameDerivation(TCustomConfig* Account, const QString& TranscodeTable)
    : fAccount(Account),
      fHasNTDomain(Account && Account->ValueExist(QStringLiteral("Ad\\NTDomain"))),
      fTranscodeList(TranscodeList(TranscodeTable)) {}

QString TNameDerivation::setting(const QString& Key, const QString& Default) const {
  return fAccount ? fAccount->ReadString(Key, Default) : Default;
}

QString TNameDerivation::FormatName(const QString& Pattern, const TNameFields& Fields) const {
  TNameParts parts;
  parts.FirstName = Fields.Text(TNameField::GivenName);
  parts.SecondName = Fields.Text(TNameField::Sn);
  parts.Uid = Fields.Text(TNameField::Cn);
  // The account's own domain wins; the NTDomain field serves only as the default when the key has
  // no value.
  parts.NetbiosName = setting(QStringLiteral("Ad\\NTDomain"), Fields.Text(TNameField::NTDomain));
  return ExpandNameFormat(Pattern, parts);
}

QString TNameDerivation::Transcode(const QString& Text) const {
  return TranscodeName(Text, fTranscodeList);
}

void TNameDerivation::fillFromPattern(TNameFields& Fields, TNameField Field,
                                      const QString& Pattern) const {
  // Text already in the field is kept, so a value typed by the operator is never overwritten, and
  // an empty pattern means there is nothing to fill.
  if (!Fields.Text(Field).isEmpty() || Pattern.isEmpty()) return;
  // Without an NT domain of the account's own, %n would name the field's
  // guess; such a path is better left for the operator.
  if (!fHasNTDomain && Pattern.contains(QLatin1String("%n"))) return;
  Fields.SetText(Field, FormatName(Pattern, Fields));
}

void TNameDerivation::SetNames(TNameFields& Fields) const {
  // Names are derived only after a change to the first name or surname. Both flags are cleared at
  // the end of the block, so a second call without a new edit goes straight to the paths.
  if (Fields.Modified(TNameField::GivenName) || Fields.Modified(TNameField::Sn)) {
    QString base;
    if (!Fields.Text(TNameField::GivenName).isEmpty()) {
      // With the default patterns, "Anna" and "Berg" give the base "anna.berg" and the display
      // name "Anna Berg"; only the base is lowercased.
      base = FormatName(setting(QStringLiteral("Ad\\UserPrincipalName"), QStringLiteral("%f.%l")),
                        Fields)
                 .toLower();
      Fields.SetText(TNameField::DisplayName,
                     FormatName(setting(QStringLiteral("Ad\\DisplayName"), QStringLiteral("%f %l")),
                                Fields));
    } else {
      // Without a first name the pattern would leave a stray separator, so the lowercased surname
      // serves as both base and display name.
      base = Fields.Text(TNameField::Sn).toLower();
      Fields.SetText(TNameField::DisplayName, base);
    }
    // An existing cn blocks all three assignments: the account and logon names are filled only
    // together with a new cn, and then only where they are empty.
    if (Fields.Text(TNameField::Cn).isEmpty()) {
      Fields.SetText(TNameField::Cn, Transcode(base));
      if (Fields.Text(TNameField::SamAccountName).isEmpty())
        Fields.SetText(TNameField::SamAccountName, Fields.Text(TNameField::Cn));
      if (Fields.Text(TNameField::LogonName).isEmpty())
        Fields.SetText(TNameField::LogonName, Transcode(base));
    }
    Fields.ClearModified(TNameField::GivenName);
    Fields.ClearModified(TNameField::Sn);
  }
  // Has to come after the cn is set, because %u expands to it: "anna.berg" gives
  // "\home\anna.berg".
  fillFromPattern(Fields, TNameField::HomeDirectory,
                  setting(QStringLiteral("Ad\\HomeDir"), QStringLiteral("\\home\\%u")));
  fillFromPattern(Fields, TNameField::ProfilePath,
                  setting(QStringLiteral("Samba\\ProfilePath"), QString()));
  if (Fields.Text(TNameField::ScriptPath).isEmpty())
    Fields.SetText(TNameField::ScriptPath,
                   FormatName(setting(QStringLiteral("Ad\\Script"), QStringLiteral("%u.cmd")), Fields));
  if (!Fields.HomeDriveSelected())
    Fields.SelectHomeDrive(setting(QStringLiteral("Ad\\HomeDrive"), QStringLiteral("H:")));
}

// ---------------------------------------------------------------------------
// Account options

const QStringList& AccountOptionTexts() {
  // The position in this list is the item number used by AccountOptionBit and the Opt constants,
  // so a text can't be moved or inserted without changing those too.
  static const QStringList texts{
      QStringLiteral("User must change the password on next logon"),
      QStringLiteral("User cannot change password"),
      QStringLiteral("Password never expires"),
      QStringLiteral("Store password using reversible encryption"),
      QStringLiteral("Account is disabled"),
      QStringLiteral("Smartcard is required for interactive logon"),
      QStringLiteral("Account is enabled for delegation"),
      QStringLiteral("Account is sensitive and cannot be delegated"),
      QStringLiteral("Use Kerberos DES encryption"),
      QStringLiteral("Do not require Kerberos preauthentication"),
      QStringLiteral("Password is not required"),
  };
  return texts;
}

quint32 AccountOptionBit(int Item) {
  // Items 0 and 1 have no bit here; item 0 is handled by PwdLastSetFor. The nine bits together
  // make 0x7D00A2, the exact complement of AccountOptionsMask, and a new bit must be taken out of
  // that mask as well.
  static constexpr quint32 bits[AccountOptionCount] = {
      0, 0, 0x10000, 0x80, 0x2, 0x40000, 0x80000, 0x100000, 0x200000, 0x400000, 0x20};
  return Item >= 0 && Item < AccountOptionCount ? bits[Item] : 0;
}

quint32 AccountControlBits(const QString& Current) {
  qint64 v = 0;
  if (!vx::tryStrToInt64(Current, v)) return 0;
  // Parsing as 64 bits and then narrowing accepts both signed and unsigned text: "-2147483648" and
  // "2147483648" both give 0x80000000.
  return quint32(v);
}

bool AccountOptionSet(const QString& Current, int Item) {
  const quint32 bit = AccountOptionBit(Item);
  return bit && (AccountControlBits(Current) & bit);
}

QString StoreAccountOptions(const QString& Current,
                            const std::array<bool, AccountOptionCount>& Checked) {
  // Bits owned by an item are dropped first, so an unchecked item ends up cleared. For "514"
  // (0x202) with only item 2 checked, 0x200 stays, 0x2 goes and 0x10000 is added, giving "66048".
  quint32 v = AccountControlBits(Current) & AccountOptionsMask;
  for (int i = 2; i < AccountOptionCount; ++i)
    if (Checked[size_t(i)]) v |= AccountOptionBit(i);
  return QString::number(v);
}

QString PwdLastSetFor(bool MustChange, const QString& Current) {
  if (MustChange) return QStringLiteral("0");
  // Active Directory takes -1 as "set to the current time", which lifts the forced change that 0
  // stands for.
  return Current == u"0" ? QStringLiteral("-1") : Current;
}

// ---------------------------------------------------------------------------
// Expiry

TExpiryPickers ExpiryPickersOf(TDateTime Expiry) {
  TExpiryPickers p;
  QDate date;
  QTime time;
  // An expiry that can't be decoded gives an invalid date and time with the time unchecked.
  if (!vx::decodeDateTime(Expiry, date, time)) return p;
  if (time == QTime(0, 0)) {
    // An expiry of 1 May 00:00 shows as 30 April, time unchecked; ExpiryOfPickers adds the day
    // back.
    p.Date = date.addDays(-1);
    p.Time = QTime(0, 0);
  } else {
    p.Date = date;
    p.Time = time;
    p.TimeChecked = true;
  }
  return p;
}

TDateTime ExpiryOfPickers(const TExpiryPickers& Pickers) {
  const TDateTime day =
      vx::encodeDate(Pickers.Date.year(), Pickers.Date.month(), Pickers.Date.day());
  // TDateTime counts in days, so adding 1 gives 00:00 of the next day.
  if (!Pickers.TimeChecked) return day + 1;
  return day + vx::encodeTime(Pickers.Time.hour(), Pickers.Time.minute(), Pickers.Time.second(),
                              Pickers.Time.msec());
}

// ---------------------------------------------------------------------------
// Logon hours

TLoginTime AllHoursAllowed() {
  TLoginTime t;
  t.fill(0xFF);
  return t;
}

TLoginTime LoginTimeOf(const QByteArray* Stored) {
  if (!Stored) return AllHoursAllowed();
  // Zeroed first, so hours beyond a short value are denied. An empty array therefore denies the
  // whole week, while a null pointer allows it.
  TLoginTime t{};
  for (size_t i = 0; i < t.size() && qsizetype(i) < Stored->size(); ++i)
    t[i] = quint8((*Stored)[qsizetype(i)]);
  return t;
}

QByteArray LoginTimeBytes(const TLoginTime& Days) {
  return QByteArray(reinterpret_cast<const char*>(Days.data()), qsizetype(Days.size()));
}

// Shifts the local cell to UTC and wraps at most one day, so TzBias must stay within 24 hours
// either way. Sunday's first hour (Row 7, Column 1) with a bias of -2 becomes hour 22 of Saturday:
// byte 20, bit 6.
THourBit HourBitOfCell(int Row, int Column, int TzBias) {
  int w = Row == 7 ? 0 : Row;
  int h = Column - 1 + TzBias;
  if (h > 23) {
    h -= 24;
    w = (w + 1) % 7;
  } else if (h < 0) {
    h += 24;
    // Adding 6 instead of subtracting 1 keeps the operand of % from going negative on Sunday.
    w = (w + 6) % 7;
  }
  return {w * 3 + h / 8, h % 8};
}

int SystemTzBias() {
  const QTimeZone zone = QTimeZone::systemTimeZone();
  if (!zone.isValid()) return 0;
  // Bias in minutes is UTC minus local; its hours rounded toward zero.
  const int biasMinutes = -zone.standardTimeOffset(QDateTime::currentDateTimeUtc()) / 60;
  // A zone at UTC+5:30 has a bias of -330 minutes and gives -5, as integer division drops the half
  // hour.
  return biasMinutes / 60;
}
