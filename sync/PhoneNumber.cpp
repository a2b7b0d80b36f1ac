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

bool allDigits(QStringView s) {
  return std::all_of(s.begin(), s.end(), [](QChar c) { return isDigit(c.unicode()); });
}

}  // namespace

QString TPhoneNumber::AsText() const {
  return IsEmpty() ? QString() : CountryCode + CityCode + PhoneNumber;
}

bool TPhoneNumber::IsEmpty() const {
  return CountryCode.isEmpty() && CityCode.isEmpty() && PhoneNumber.isEmpty();
}

bool TPhoneNumber::IsValid() const {
  TPhoneNumber p;
  return !IsEmpty() && TryParsePhoneNumber(AsText(), p) && p.CountryCode == CountryCode &&
         p.CityCode == CityCode && p.PhoneNumber == PhoneNumber;
}

bool TPhoneNumber::Equals(const TPhoneNumber& Other) const {
  return CountryCode == Other.CountryCode && CityCode == Other.CityCode &&
         PhoneNumber == Other.PhoneNumber && description == Other.description;
}

bool TryParsePhoneNumber(const QString& Text, TPhoneNumber& Phone) {
  Phone = TPhoneNumber{};
  const QString trimmed = Text.trimmed();
  // An optional '+' first, then digits and separators only, at least one of them.
  QStringView in(trimmed);
  if (in.startsWith(u'+')) in = in.mid(1);
  if (in.isEmpty()) return false;
  QString s;
  s.reserve(trimmed.size() + 2);
  if (trimmed.startsWith(u'+')) s += u'+';
  for (QChar c : in) {
    if (isDigit(c.unicode()))
      s += c;
    else if (!isSeparator(c.unicode()))
      return false;
  }
  if (s.startsWith(QLatin1String("00"))) s.replace(0, 2, QLatin1Char('+'));
  const bool digitsOnly = allDigits(s);
  if (digitsOnly && s.size() == 11 && s.startsWith(u'8')) {
    s.replace(0, 1, QStringLiteral("+7"));
  } else if (digitsOnly && s.size() == 11 && s.startsWith(u'7')) {
    s.prepend(QLatin1Char('+'));
  } else if (digitsOnly && s.size() == 10) {
    s.prepend(QStringLiteral("+7"));
  } else if (!s.isEmpty() && !s.startsWith(QLatin1Char('+'))) {
    s.prepend(QLatin1Char('+'));
  }
  // "+", a first digit other than 0, then 7 to 14 digits.
  if (s.size() < 9 || s.size() > 16 || s[0] != u'+' || s[1] == u'0' ||
      !allDigits(QStringView(s).mid(1)))
    return false;

  for (const Country& c : kCountries) {
    const QLatin1String prefix(c.prefix);
    if (!s.startsWith(prefix)) continue;
    const QString rest = s.mid(prefix.size());
    if (rest.size() != c.digits) return false;
    int codeLen = c.codeLen;
    if (!c.operators.empty()) {
      const int op = rest.left(2).toInt();
      if (std::find(c.operators.begin(), c.operators.end(), op) == c.operators.end()) codeLen = 0;
    }
    Phone.CountryCode = prefix;
    Phone.CityCode = rest.left(codeLen);
    Phone.PhoneNumber = rest.mid(codeLen);
    return true;
  }
  return false;
}
