// How the entries of replies are read: the attribute walk against libldap's
// own reader on the same bytes, the shared pieces of value bytes, the names
// by position.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "directory/EntryBlock.h"

namespace {

// ---- BER by hand -----------------------------------------------------------------

std::string lengthOf(size_t n) {
  if (n < 0x80) return std::string(1, char(n));
  std::string bytes;
  for (; n > 0; n >>= 8) bytes.insert(bytes.begin(), char(n & 0xff));
  return char(0x80 | bytes.size()) + bytes;
}

std::string tlv(unsigned char tag, const std::string& contents) {
  return char(tag) + lengthOf(contents.size()) + contents;
}

std::string octets(const std::string& s) {
  return tlv(0x04, s);
}

std::string attribute(const std::string& name, const std::vector<std::string>& values) {
  std::string set;
  for (const std::string& v : values) set += octets(v);
  return tlv(0x30, octets(name) + tlv(0x31, set));
}

struct Attr {
  std::string name;
  std::vector<std::string> values;
  bool operator==(const Attr&) const = default;
};

void PrintTo(const Attr& a, std::ostream* os) {
  *os << a.name << "{";
  for (const std::string& v : a.values) *os << '"' << v << "\" ";
  *os << "}";
}

// A BerElement inside the attribute list `list` (its contents), as
// ldap_get_dn_ber leaves the one of an entry: the list ends where it ends.
BerElement* insideList(const std::string& list) {
  const std::string whole = tlv(0x30, list);
  berval bytes{ber_len_t(whole.size()), const_cast<char*>(whole.data())};
  BerElement* ber = ber_init(&bytes);  // a copy of its own
  ber_len_t length = 0;
  if (!ber || ber_skip_tag(ber, &length) == LBER_DEFAULT ||
      ber_set_option(ber, LBER_OPT_REMAINING_BYTES, &length) != LBER_OPT_SUCCESS)
    ADD_FAILURE() << "no element";
  return ber;
}

// What libldap's reader gives (ldap_get_attribute_ber: "{mM}" while bytes
// remain), up to where it stops.
std::vector<Attr> byLibldap(const std::string& list) {
  std::vector<Attr> got;
  BerElement* ber = insideList(list);
  for (;;) {
    ber_len_t left = 0;
    ber_get_option(ber, LBER_OPT_BER_REMAINING_BYTES, &left);
    if (left == 0) break;
    berval name{0, nullptr};
    BerVarray values = nullptr;
    ber_len_t size = sizeof(berval);
    if (ber_scanf(ber, "{mM}", &name, &values, &size, ber_len_t(0)) == LBER_ERROR) break;
    Attr a{std::string(name.bv_val, name.bv_len), {}};
    for (BerVarray v = values; v && v->bv_val; ++v) a.values.emplace_back(v->bv_val, v->bv_len);
    ber_memfree(values);
    got.push_back(a);
  }
  ber_free(ber, 1);
  return got;
}

std::vector<Attr> byWalk(const std::string& list) {
  std::vector<Attr> got;
  BerElement* ber = insideList(list);
  vx::TAttributeWalk walk(ber);
  berval name{0, nullptr};
  std::vector<berval> values{{1, const_cast<char*>("x")}};  // appended to
  while (walk.next(name, values)) {
    Attr a{std::string(name.bv_val, name.bv_len), {}};
    for (size_t i = 1; i < values.size(); ++i)
      a.values.emplace_back(values[i].bv_val, values[i].bv_len);
    values.resize(1);
    got.push_back(a);
  }
  EXPECT_EQ(values.size(), 1u) << "a failed attribute left values behind";
  EXPECT_FALSE(walk.next(name, values)) << "the walk went on after its end";
  ber_free(ber, 1);
  return got;
}

struct WalkCase {
  const char* name;
  std::string list;
  std::vector<Attr> expected;
};

void PrintTo(const WalkCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string kLong(300, 'v');

std::vector<WalkCase> walkCases() {
  const std::string cn = attribute("cn", {"Anna"});
  return {
      {"OneValueEach", cn + attribute("sn", {"S"}), {{"cn", {"Anna"}}, {"sn", {"S"}}}},
      // Merging equal values is the reader's caller's business.
      {"ManyValuesAsSent",
       attribute("mail", {"b", "a", "b"}),
       {{"mail", {"b", "a", "b"}}}},
      {"EmptySetAndEmptyValue",
       attribute("objectClass", {}) + attribute("x", {""}),
       {{"objectClass", {}}, {"x", {""}}}},
      {"NoAttributes", "", {}},
      {"LongLengths", attribute("photo", {kLong, "s"}), {{"photo", {kLong, "s"}}}},
      {"LongFormOfAShortLength",
       cn + tlv(0x30, octets("d") + tlv(0x31, std::string("\x04\x81\x03xyz", 6))),
       {{"cn", {"Anna"}}, {"d", {"xyz"}}}},
      // Tags are not looked at, a tag number past 30 takes more bytes.
      {"TagsOfMoreBytes",
       tlv(0x30, octets("t") + tlv(0x31, std::string("\x1f\x81\x01\x02hi", 6))),
       {{"t", {"hi"}}}},
      {"OtherTags",
       tlv(0x30, tlv(0x80, "u") + tlv(0xa0, tlv(0x0c, "v"))),
       {{"u", {"v"}}}},
      // Where an attribute does not parse, the reading stops; what came
      // before stays.
      {"ValueLongerThanItsSet",
       cn + tlv(0x30, octets("d") + tlv(0x31, std::string("\x04\x0axyz", 5))),
       {{"cn", {"Anna"}}}},
      {"IndefiniteLength",
       cn + tlv(0x30, octets("d") + tlv(0x31, std::string("\x04\x80xyz\0\0", 7))),
       {{"cn", {"Anna"}}}},
      {"LengthOfTooManyBytes",
       cn + tlv(0x30, octets("d") + tlv(0x31, std::string("\x04\x89\0\0\0\0\0\0\0\0\x01x", 12))),
       {{"cn", {"Anna"}}}},
      {"AttributePastTheList", cn + std::string("\x30\x7f\x04\x01x", 5), {{"cn", {"Anna"}}}},
      {"TagWithoutLength", cn + std::string("\x30", 1), {{"cn", {"Anna"}}}},
  };
}

class AttributeWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(AttributeWalk, ReadsWhatLibldapReads) {
  const WalkCase& c = GetParam();
  EXPECT_EQ(byLibldap(c.list), c.expected) << "libldap";
  EXPECT_EQ(byWalk(c.list), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Lists, AttributeWalk, ::testing::ValuesIn(walkCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- value bytes ------------------------------------------------------------------

TEST(ValueBytes, PartsAreTheirValuesAndOutliveTheirPieces) {
  std::vector<std::string> values;
  // More than one piece's worth.
  for (int i = 0; i < 300; ++i) values.push_back(std::string(size_t(i % 151), char('a' + i % 26)));
  values.push_back(std::string(vx::TValueBytes::kAlone + 1, 'z'));  // alone
  values.push_back("");
  size_t total = 0;
  for (const std::string& v : values)
    if (v.size() <= vx::TValueBytes::kAlone) total += v.size() + 1;
  std::vector<QByteArray> parts;
  {
    vx::TValueBytes bytes(total);
    for (const std::string& v : values) parts.push_back(bytes.copy(v.data(), v.size()));
  }
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(parts[i].toStdString(), values[i]) << i;
    EXPECT_EQ(parts[i].constData()[parts[i].size()], '\0') << i;
    EXPECT_FALSE(parts[i].isNull()) << i;
  }
  // A part changed gets bytes of its own; its neighbours stay.
  parts[10].append("++");
  parts[11][0] = '!';
  EXPECT_EQ(parts[10].toStdString(), values[10] + "++");
  EXPECT_EQ(parts[11].toStdString(), "!" + values[11].substr(1));
  EXPECT_EQ(parts[12].toStdString(), values[12]);
  // The last part of a piece keeps it alone; it still reads and grows.
  QByteArray last = parts[150];
  parts.clear();
  EXPECT_EQ(last.toStdString(), values[150]);
  last.append(QByteArray(5000, 'q'));
  EXPECT_EQ(last.left(qsizetype(values[150].size())).toStdString(), values[150]);
  EXPECT_EQ(last.size(), qsizetype(values[150].size()) + 5000);
}

// ---- names -------------------------------------------------------------------------

TEST(NameCache, NamesByPositionFollowTheirSpelling) {
  vx::TNameCache names;
  auto text = [&names](const char* n) {
    return names.next({ber_len_t(strlen(n)), const_cast<char*>(n)}).text.toStdString();
  };
  EXPECT_EQ(text("cn"), "cn");
  EXPECT_EQ(text("mail"), "mail");
  names.restart();
  EXPECT_EQ(text("cn"), "cn");
  EXPECT_EQ(text("Mail"), "Mail");  // another spelling at the same place
  EXPECT_EQ(text("sn"), "sn");      // a place more
  names.restart();
  EXPECT_EQ(text("sn"), "sn");
  const char* ranged = "member;range=0-1499";
  const vx::TNameCache::TName& r = names.next({ber_len_t(strlen(ranged)), const_cast<char*>(ranged)});
  EXPECT_TRUE(r.ranged);
  EXPECT_EQ(r.id, vx::attributeNameId(ranged, strlen(ranged)));
  EXPECT_FALSE(vx::hasRangeOption({2, const_cast<char*>("cn")}));
  EXPECT_TRUE(vx::hasRangeOption({18, const_cast<char*>("member;RANGE=0-*;x")}));
}

}  // namespace
