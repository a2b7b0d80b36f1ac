// The Active Directory user editor's logic without its windows: the name
// patterns and the transliteration, the derivation over pre-filled fields, the
// account option bits, the expiry pickers and the grid cells of the logon
// hours under three time-zone biases.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include "accounts/ADUser.h"
#include "accounts/User.h"
#include "directory/Config.h"
#include "platform/Exception.h"
#include "support/ScopedEnv.h"

namespace {

// The editor's fields in memory: typed text marks a field modified.
class FakeFields : public TNameFields {
 public:
  // Stores the fields that have been given a text. An absent key reads as empty, and tests that
  // compare the whole map notice any field that was filled unexpectedly.
  std::map<TNameField, QString> text;
  std::set<TNameField> modified;
  // Holds just the fields written through SetText, so a test can tell what the derivation filled
  // from what was typed.
  std::set<TNameField> setByDerivation;
  QString homeDrive;

  // Stands for the user's input. A test that needs a field with a text but unmodified writes to
  // the map directly instead.
  void type(TNameField f, const QString& t) {
    text[f] = t;
    modified.insert(f);
  }
  QString Text(TNameField f) const override {
    auto i = text.find(f);
    return i == text.end() ? QString() : i->second;
  }
  // A derived text marks its field modified as well, just as typed text does.
  void SetText(TNameField f, const QString& t) override {
    text[f] = t;
    modified.insert(f);
    setByDerivation.insert(f);
  }
  bool Modified(TNameField f) const override { return modified.count(f); }
  void ClearModified(TNameField f) override { modified.erase(f); }
  bool HomeDriveSelected() const override { return !homeDrive.isEmpty(); }
  // Takes a drive letter with its colon, such as "H:", and ignores other text, leaving the
  // selection as it was.
  void SelectHomeDrive(const QString& d) override {
    if (d.size() == 2 && d[1] == u':') homeDrive = d;
  }
};

// An account of an in-memory storage with some settings.
struct Account {
  // Must stay declared before the account, whose initializer uses it: members are initialized in
  // the order of their declaration.
  TXmlConfigStorage storage{QString()};
  TAccount* account = storage.RootFolder()->Items()->AddAccount("a", false);
  explicit Account(std::initializer_list<std::pair<const char*, const char*>> settings = {}) {
    for (const auto& [k, v] : settings) account->WriteString(k, QString::fromUtf8(v));
  }
};

// One pattern with the names put into it. If no text is expected, the error text is compared
// instead. The domain setting is written just when a row gives one.
struct PatternCase {
  const char* name;
  const char* pattern;
  const char* first;
  const char* last;
  const char* expected;  // nullptr: an error is raised
  const char* error = "";
  const char* ntDomainSetting = nullptr;
};
void PrintTo(const PatternCase& c, std::ostream* os) {
  *os << c.name;
}

class NamePattern : public ::testing::TestWithParam<PatternCase> {};

TEST_P(NamePattern, Expands) {
  const PatternCase& c = GetParam();
  Account acc;
  // Written before the derivation object is made, so that the setting is there from the start.
  if (c.ntDomainSetting) acc.account->WriteString("Ad\\NTDomain", c.ntDomainSetting);
  TNameDerivation names(acc.account, DefaultTranscodeTable);
  FakeFields f;
  f.type(TNameField::GivenName, QString::fromUtf8(c.first));
  f.type(TNameField::Sn, QString::fromUtf8(c.last));
  // The field and the setting hold different domains, so the result shows which of the two was
  // used.
  f.type(TNameField::NTDomain, "FIELD\\");
  f.type(TNameField::Cn, "user.cn");
  if (c.expected) {
    EXPECT_EQ(names.FormatName(QString::fromUtf8(c.pattern), f), QString::fromUtf8(c.expected));
  } else {
    try {
      (void)names.FormatName(QString::fromUtf8(c.pattern), f);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.message(), QString::fromUtf8(c.error));
    }
  }
}

// A capital letter takes the first character, and a count in brackets takes that many:
// "%f[1]%l[3]" gives "F" and "Las". A count past the end takes the whole name, and 0 takes
// nothing. An unknown placeholder and a lone percent sign at the end are copied as they stand. For
// %n the account's setting goes before the field.
INSTANTIATE_TEST_SUITE_P(
    Cases, NamePattern,
    ::testing::Values(
        PatternCase{"initialAndSurname", "%F%l", "First", "Last", "FLast"},
        PatternCase{"counts", "%f[1]%l[3]", "First", "Last", "FLas"},
        PatternCase{"countPastTheEnd", "%f[10]", "First", "Last", "First"},
        PatternCase{"countZero", "x%f[0]y", "First", "Last", "xy"},
        PatternCase{"emptyFirstName", "%F.%l", "", "Last", ".Last"},
        PatternCase{"userName", "\\home\\%u", "First", "Last", "\\home\\user.cn"},
        PatternCase{"otherPlaceholderAndTrailingPercent", "%x%f%", "A", "B", "%xA%"},
        PatternCase{"ntDomainFromTheField", "%n%u", "A", "B", "FIELD\\user.cn"},
        PatternCase{"ntDomainSetting", "%n%u", "A", "B", "ACME\\user.cn", "", "ACME\\"},
        PatternCase{"unclosed", "%f[2", "First", "Last", nullptr, "Invalid (Unclosed) parameter!"},
        PatternCase{"countNoNumber", "%l[x]", "First", "Last", nullptr,
                    "'x' is not a valid integer value"}),
    [](const auto& info) { return std::string(info.param.name); });

// The records of the global setting as the AD editor takes them.
TEST(Transcode, LastMatchingRecordWinsAndSourcesMayBeLong) {
  // Character 30 ends a record and character 31 separates the source text from its replacement.
  const QChar rs(30), fs(31);
  // Two of the records are unusable, one without a separator and one with an empty source. Both
  // have to be skipped. The first and the last record share a source so that the order can be
  // seen.
  const QString table = QStringLiteral("\u0434") + fs + "ae" + rs + "sch" + fs + "S" + rs + "noSeparator" +
                        rs + fs + "empty" + rs + "s" + fs + "z" + rs + QStringLiteral("\u0434") + fs +
                        "d" + rs;
  // An account is not required; the table is passed in separately.
  TNameDerivation names(nullptr, table);
  EXPECT_EQ(names.Transcode(QStringLiteral("\u0434a")), "da");
  // "s" is tried before "sch" (the later record first) and wins.
  EXPECT_EQ(names.Transcode("schas"), "zchaz");
  EXPECT_EQ(names.Transcode(QStringLiteral("\u0414")), QStringLiteral("\u0414"));  // case-sensitive

  TNameDerivation defaults(nullptr, DefaultTranscodeTable);
  // The first three letters become "ae", "oe" and "ue". The exclamation mark has no record and
  // passes through.
  EXPECT_EQ(defaults.Transcode(QStringLiteral("\u0434\u0446\u044C!")), "aeoeue!");
}

// The whole derivation: which fields it fills, and with what.
TEST(SetNames, DefaultsFillEveryEmptyField) {
  TNameDerivation names(nullptr, DefaultTranscodeTable);
  FakeFields f;
  f.type(TNameField::GivenName, "First");
  f.type(TNameField::Sn, "Last");
  // There is no account here, so the patterns are the built-in defaults.
  names.SetNames(f);
  const std::map<TNameField, QString> expected{
      {TNameField::GivenName, "First"},         {TNameField::Sn, "Last"},
      {TNameField::DisplayName, "First Last"},  {TNameField::Cn, "first.last"},
      {TNameField::SamAccountName, "first.last"}, {TNameField::LogonName, "first.last"},
      {TNameField::HomeDirectory, "\\home\\first.last"}, {TNameField::ScriptPath, "first.last.cmd"}};
  // The whole map is compared, so the test also fails if a field outside this list is filled, for
  // example the profile path.
  EXPECT_EQ(f.text, expected);
  EXPECT_EQ(f.homeDrive, "H:");
  // The marks on the two names are cleared once the derivation is through, so a later call does
  // not take them for new input.
  EXPECT_FALSE(f.Modified(TNameField::GivenName));
  EXPECT_FALSE(f.Modified(TNameField::Sn));
}

// The display name keeps the letters as typed, while cn and both logon names are transliterated
// and put in lower case.
TEST(SetNames, TransliteratesNamesButNotTheDisplayName) {
  TNameDerivation names(nullptr, DefaultTranscodeTable);
  FakeFields f;
  f.type(TNameField::GivenName, "Anna");
  f.type(TNameField::Sn, QStringLiteral("M\u0434ller"));
  names.SetNames(f);
  EXPECT_EQ(f.Text(TNameField::DisplayName), QStringLiteral("Anna M\u0434ller"));
  EXPECT_EQ(f.Text(TNameField::Cn), "anna.maeller");
  EXPECT_EQ(f.Text(TNameField::SamAccountName), "anna.maeller");
  EXPECT_EQ(f.Text(TNameField::LogonName), "anna.maeller");
}

TEST(SetNames, WithoutFirstNameTheLowerCasedSurnameIsTheDisplayName) {
  TNameDerivation names(nullptr, DefaultTranscodeTable);
  FakeFields f;
  f.type(TNameField::Sn, "Last");
  names.SetNames(f);
  EXPECT_EQ(f.Text(TNameField::DisplayName), "last");
  // With the first name empty, no stray dot is left in front of the surname.
  EXPECT_EQ(f.Text(TNameField::Cn), "last");
}

// A field that already has a text stays, also against a setting: the drive remains Z: although the
// account says K:. The empty profile path is filled, with the typed cn in place of %u.
TEST(SetNames, FilledFieldsAreNeverOverwritten) {
  Account acc({{"Samba\\ProfilePath", "\\\\srv\\profiles\\%u"}, {"Ad\\HomeDrive", "K:"}});
  TNameDerivation names(acc.account, DefaultTranscodeTable);
  FakeFields f;
  f.type(TNameField::GivenName, "First");
  f.type(TNameField::Sn, "Last");
  f.type(TNameField::Cn, "Typed Name");
  f.type(TNameField::HomeDirectory, "\\\\typed");
  f.type(TNameField::ScriptPath, "logon.bat");
  f.homeDrive = "Z:";
  names.SetNames(f);
  // With cn typed, the logon names are left alone too.
  EXPECT_EQ(f.Text(TNameField::Cn), "Typed Name");
  EXPECT_EQ(f.Text(TNameField::SamAccountName), "");
  EXPECT_EQ(f.Text(TNameField::LogonName), "");
  EXPECT_EQ(f.Text(TNameField::HomeDirectory), "\\\\typed");
  EXPECT_EQ(f.Text(TNameField::ScriptPath), "logon.bat");
  EXPECT_EQ(f.Text(TNameField::ProfilePath), "\\\\srv\\profiles\\Typed Name");
  EXPECT_EQ(f.homeDrive, "Z:");
  // Names exactly the fields that were written, so even overwriting a field with the same text
  // would be noticed.
  EXPECT_EQ(f.setByDerivation,
            (std::set<TNameField>{TNameField::DisplayName, TNameField::ProfilePath}));
}

TEST(SetNames, UnchangedNamesFillOnlyThePaths) {
  Account acc({{"Ad\\HomeDir", "\\\\%n\\%u"}});
  TNameDerivation names(acc.account, DefaultTranscodeTable);
  FakeFields f;
  // Written to the map directly and so not modified. The names then count as unchanged, and
  // neither the display name nor the logon names are derived from them.
  f.text[TNameField::GivenName] = "First";
  f.text[TNameField::Sn] = "Last";
  f.text[TNameField::Cn] = "first.last";
  f.type(TNameField::NTDomain, "DOM\\");
  names.SetNames(f);
  // No Ad\NTDomain of the account: the %n pattern leaves the home directory empty.
  EXPECT_EQ(f.setByDerivation, (std::set<TNameField>{TNameField::ScriptPath}));
  EXPECT_EQ(f.homeDrive, "H:");

  // A new derivation object is made after the setting is written. The home directory is still
  // empty, so the second run can fill it.
  acc.account->WriteString("Ad\\NTDomain", "ACME");
  TNameDerivation withDomain(acc.account, DefaultTranscodeTable);
  withDomain.SetNames(f);
  EXPECT_EQ(f.Text(TNameField::HomeDirectory), "\\\\ACME\\first.last");
}

// The bracket in the display name pattern is not closed, so the derivation throws while working on
// that field and leaves it empty.
TEST(SetNames, PatternErrorKeepsWhatWasFilledBefore) {
  Account acc({{"Ad\\DisplayName", "%f %l["}});
  TNameDerivation names(acc.account, DefaultTranscodeTable);
  FakeFields f;
  f.type(TNameField::GivenName, "First");
  f.type(TNameField::Sn, "Last");
  EXPECT_THROW(names.SetNames(f), Exception);
  EXPECT_EQ(f.Text(TNameField::DisplayName), "");
  EXPECT_TRUE(f.Modified(TNameField::Sn));  // the next try derives again
}

// 66050 is 65536 + 512 + 2. Items 2 and 4 own the bits 2 and 65536, and 512 belongs to no item, so
// the rest must read as unset.
TEST(AccountOptions, ItemsOwnTheirBitsAndTheRestIsKept) {
  EXPECT_TRUE(AccountOptionSet("66050", 2));
  EXPECT_TRUE(AccountOptionSet("66050", 4));
  for (int item : {0, 1, 3, 5, 6, 7, 8, 9, 10}) EXPECT_FALSE(AccountOptionSet("66050", item)) << item;
  std::array<bool, AccountOptionCount> checked{};
  checked[2] = checked[4] = checked[10] = true;
  // Checking item 10 as well adds 32, and 512 is carried over from the old value: 66050 + 32 =
  // 66082.
  EXPECT_EQ(StoreAccountOptions("66050", checked), "66082");
  // 0x80000000 and 0x200 belong to no item; unchecking everything keeps them.
  EXPECT_EQ(StoreAccountOptions("-2147483136", {}), "2147484160");
  // An empty old value counts as 0, so just the checked bits remain: 65536 + 32 + 2.
  EXPECT_EQ(StoreAccountOptions("", checked), "65570");
  // The bits of all items together must be exactly the complement of the mask. An item added
  // without changing the mask fails here.
  quint32 owned = 0;
  for (int i = 0; i < AccountOptionCount; ++i) owned |= AccountOptionBit(i);
  EXPECT_EQ(owned, ~AccountOptionsMask);
}

// Switching the option on writes "0". Switching it off writes "-1" just where "0" was stored;
// another time, or an empty value, stays as it is, so saving without a change does not alter it.
TEST(AccountOptions, MustChangeMovesPwdLastSetOnlyFromAndToZero) {
  EXPECT_EQ(PwdLastSetFor(true, "133000000000000000"), "0");
  EXPECT_EQ(PwdLastSetFor(false, "0"), "-1");
  EXPECT_EQ(PwdLastSetFor(false, "133000000000000000"), "133000000000000000");
  EXPECT_EQ(PwdLastSetFor(false, ""), "");
}

// An expiry at midnight on 1 May means that 30 April is the last day, so the picker shows 30 April
// with the time switched off. Converting back adds the day again. An expiry with a time of day is
// not shifted.
TEST(ExpiryPickers, MidnightShowsTheDayBeforeAndComesBackUnchanged) {
  const TDateTime midnight = vx::encodeDateTime(2024, 5, 1, 0, 0, 0, 0);
  const TExpiryPickers p = ExpiryPickersOf(midnight);
  EXPECT_EQ(p, (TExpiryPickers{QDate(2024, 4, 30), QTime(0, 0), false}));
  EXPECT_EQ(ExpiryOfPickers(p), midnight);

  const TDateTime afternoon = vx::encodeDateTime(2024, 12, 31, 16, 30, 0, 0);
  const TExpiryPickers q = ExpiryPickersOf(afternoon);
  EXPECT_EQ(q, (TExpiryPickers{QDate(2024, 12, 31), QTime(16, 30), true}));
  EXPECT_EQ(ExpiryOfPickers(q), afternoon);
}

// Row 1 is Monday and row 7 Sunday; column 1 is the hour from 0:00. The bias is the number of
// hours to add to local time to get UTC.
struct CellCase {
  int bias, row, column;
  THourBit bit;
};

TEST(LogonHours, CellsMapToTheirUtcBits) {
  // The bits count the hours of a week that starts on Sunday at 0:00 UTC, eight to a byte. Monday
  // 1:00 with bias -3 is hour 24 + 1 - 3 = 22, which is byte 2, bit 6. Hours past the end wrap
  // around: Saturday 22:00 with bias 3 is hour 169, which becomes 1.
  const CellCase cases[] = {
      {0, 7, 1, {0, 0}},    // Sunday 0:00
      {0, 6, 24, {20, 7}},  // Saturday 23:00
      {0, 1, 9, {4, 0}},    // Monday 8:00: the second byte of the day
      {-3, 1, 2, {2, 6}},   // Monday 1:00 is Sunday 22:00 UTC
      {-3, 1, 4, {3, 0}},   // Monday 3:00 is Monday 0:00 UTC
      {3, 6, 23, {0, 1}},   // Saturday 22:00 is Sunday 1:00 UTC
      {3, 6, 22, {0, 0}},   // Saturday 21:00 is Sunday 0:00 UTC
      {3, 7, 24, {3, 2}},   // Sunday 23:00 is Monday 2:00 UTC
  };
  for (const CellCase& c : cases)
    EXPECT_EQ(HourBitOfCell(c.row, c.column, c.bias), c.bit)
        << "bias " << c.bias << " row " << c.row << " column " << c.column;

  // Each of the 7 * 24 cells must have a bit of its own within the 21 bytes. If two cells shared a
  // bit, the set would hold fewer than 168 pairs.
  for (int bias : {-3, 0, 3}) {
    std::set<std::pair<int, int>> bits;
    for (int row = 1; row <= 7; ++row)
      for (int column = 1; column <= 24; ++column) {
        const THourBit b = HourBitOfCell(row, column, bias);
        EXPECT_TRUE(b.Byte >= 0 && b.Byte < 21 && b.Bit >= 0 && b.Bit < 8);
        bits.insert({b.Byte, b.Bit});
      }
    EXPECT_EQ(bits.size(), 168u) << "bias " << bias;
  }
}

TEST(LogonHours, StoredValuesOfOtherLengths) {
  // A missing value means no restriction, so every hour is allowed.
  EXPECT_EQ(LoginTimeOf(nullptr), AllHoursAllowed());
  // The bytes that a short value lacks are taken as 0, which is not the same as a missing value.
  const QByteArray shortValue = QByteArray::fromHex("ffff01");
  TLoginTime expected{};
  expected[0] = expected[1] = 0xFF;
  expected[2] = 0x01;
  EXPECT_EQ(LoginTimeOf(&shortValue), expected);
  // Whatever follows the 21 bytes of the week is dropped, and writing gives 21 bytes again.
  const QByteArray longValue = QByteArray(21, '\x0F') + "extra";
  EXPECT_EQ(LoginTimeBytes(LoginTimeOf(&longValue)), QByteArray(21, '\x0F'));
}

// The sign is the opposite of the usual offset: Moscow, three hours ahead of UTC, gives -3. Berlin
// gives -1 in summer too. Half hours are cut off towards zero, so 5:30 ahead becomes -5 and 3:30
// behind becomes 3.
TEST(LogonHours, BiasIsTheStandardOffsetWithoutDaylight) {
  const struct {
    const char* zone;
    int bias;
  } zones[] = {{"Europe/Moscow", -3}, {"UTC", 0}, {"America/Sao_Paulo", 3},
               {"Europe/Berlin", -1}, {"Asia/Kolkata", -5}, {"America/St_Johns", 3}};
  for (const auto& z : zones) {
    vxtest::ScopedTimeZone tz(z.zone);
    EXPECT_EQ(SystemTzBias(), z.bias) << z.zone;
  }
}

}  // namespace
