#include <algorithm>
#include <vector>

#include "sync/PhoneNumber.h"

namespace {

struct Country {
  const char* prefix;
  int digits;                  // after the country code
  int codeLen;                 // city or operator code
  std::vector<int> operators;  // empty: every number is split
};

// Tried in this order; the first prefix the number starts with wins.
const Country kCountries[] = {
    {"+375", 9, 2, {25, 29, 33, 44}},
    {"+380", 9, 2, {39, 50, 63, 66, 67, 68, 73, 89, 91, 92, 93, 94, 95, 96, 97, 98, 99}},
    {"+998", 9, 2, {}},
    {"+996", 9, 3, {}},
    {"+992", 9, 2, {}},
    {"+993", 8, 2, {}},
    {"+994", 9, 2, {}},
    {"+374", 8, 2, {}},
    {"+373", 8, 2, {}},
    {"+7", 10, 3, {}},
};

// The separators a number may be written with: ASCII white space, parentheses
// and dashes. Read by hand: a user's number is parsed on every run, and a
// regular expression per step cost more than the rest of the user's logic.
bool isSeparator(char16_t c) {
  return c == u' ' || (c >= u'\t' && c <= u'\r') || c == u'(' || c == u')' || c == u'-';
}

bool isDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// The longest number a country's rules accept: '+' and 15 digits.
constexpr qsizetype kLongest = 16;

// Where a number splits. `rest`, the digits after the country code, points
// into the buffer split() wrote the number to.
struct TSplit {
  const Country* country = nullptr;
  QStringView rest;
  int codeLen = 0;
};

// Reads `text` by the rules: a number of a known country, written into `buf`
// as '+' and digits, or false. Every user's number is read on every run, so
// this allocates nothing.
bool split(QStringView text, char16_t (&buf)[kLongest], TSplit& out) {
  QStringView in = text.trimmed();
  const bool plus = in.startsWith(u'+');
  if (plus) in = in.mid(1);
  if (in.isEmpty()) return false;
  // One digit more than a number holds may come, as "00" becomes '+'; the
  // length is checked once the national forms are read.
  char16_t digits[kLongest + 1];
  qsizetype n = 0;
  for (QChar c : in) {
    if (isDigit(c.unicode())) {
      if (n == kLongest + 1) return false;
      digits[n++] = c.unicode();
    } else if (!isSeparator(c.unicode())) {
      return false;
    }
  }
  // The national forms: "00" for '+', a trunk 8 or a bare 7 before eleven
  // digits, and ten digits alone being Russian.
  QStringView d(digits, n);
  QStringView country = u"+";
  if (!plus && d.startsWith(u"00")) {
    d = d.mid(2);
  } else if (!plus && n == 11 && d[0] == u'8') {
    country = u"+7";
    d = d.mid(1);
  } else if (!plus && n == 10) {
    country = u"+7";
  }
  const qsizetype size = country.size() + d.size();
  if (size < 9 || size > kLongest) return false;
  std::copy_n(country.utf16(), country.size(), buf);
  std::copy_n(d.utf16(), d.size(), buf + country.size());
  const QStringView number(buf, size);
  // "+", a first digit other than 0, then 7 to 14 digits.
  if (number[1] == u'0') return false;
  for (const Country& c : kCountries) {
    const QLatin1StringView prefix(c.prefix);
    if (number[1] != QLatin1Char(c.prefix[1]) || !number.startsWith(prefix)) continue;
    out.country = &c;
    out.rest = number.mid(prefix.size());
    if (out.rest.size() != c.digits) return false;
    out.codeLen = c.codeLen;
    if (!c.operators.empty()) {
      const int op = (out.rest[0].unicode() - u'0') * 10 + (out.rest[1].unicode() - u'0');
      if (std::find(c.operators.begin(), c.operators.end(), op) == c.operators.end())
        out.codeLen = 0;
    }
    return true;
  }
  return false;
}

}  // namespace

QString TPhoneNumber::AsText() const {
  return IsEmpty() ? QString() : CountryCode + CityCode + PhoneNumber;
}

bool TPhoneNumber::IsEmpty() const {
  return CountryCode.isEmpty() && CityCode.isEmpty() && PhoneNumber.isEmpty();
}

bool TPhoneNumber::IsValid() const {
  // Valid: split as the parser splits the number it makes of the parts,
  // which is never longer than the longest number.
  const qsizetype size = CountryCode.size() + CityCode.size() + PhoneNumber.size();
  if (size == 0 || size > kLongest) return false;
  char16_t text[kLongest];
  char16_t* at = text;
  for (const QString* part : {&CountryCode, &CityCode, &PhoneNumber})
    at = std::copy_n(part->utf16(), part->size(), at);
  char16_t buf[kLongest];
  TSplit s;
  return split(QStringView(text, size), buf, s) &&
         CountryCode == QLatin1StringView(s.country->prefix) &&
         CityCode == s.rest.first(s.codeLen) && PhoneNumber == s.rest.sliced(s.codeLen);
}

bool TPhoneNumber::Equals(const TPhoneNumber& Other) const {
  return CountryCode == Other.CountryCode && CityCode == Other.CityCode &&
         PhoneNumber == Other.PhoneNumber && description == Other.description;
}

bool TryParsePhoneNumber(const QString& Text, TPhoneNumber& Phone) {
  Phone = TPhoneNumber{};
  char16_t buf[kLongest];
  TSplit s;
  if (!split(Text, buf, s)) return false;
  Phone.CountryCode = QLatin1StringView(s.country->prefix);
  Phone.CityCode = s.rest.first(s.codeLen).toString();
  Phone.PhoneNumber = s.rest.sliced(s.codeLen).toString();
  return true;
}
