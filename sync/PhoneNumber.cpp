#include <QRegularExpression>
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

bool whole(const QRegularExpression& re, const QString& s) {
  const QRegularExpressionMatch m = re.match(s);
  return m.hasMatch() && m.capturedLength() > 0;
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
  static const QRegularExpression allowed(QStringLiteral("^\\+?[\\d\\s\\(\\)\\-]+$"));
  static const QRegularExpression separators(QStringLiteral("[\\s\\(\\)\\-]"));
  static const QRegularExpression trunk8(QStringLiteral("^8\\d{10}$"));
  static const QRegularExpression with7(QStringLiteral("^7\\d{10}$"));
  static const QRegularExpression ten(QStringLiteral("^\\d{10}$"));
  static const QRegularExpression international(QStringLiteral("^\\+[1-9]\\d{7,14}$"));

  Phone = TPhoneNumber{};
  QString s = Text.trimmed();
  if (!whole(allowed, s)) return false;
  s.remove(separators);
  if (s.startsWith(QLatin1String("00"))) s.replace(0, 2, QLatin1Char('+'));
  if (whole(trunk8, s)) {
    s = QStringLiteral("+7") + s.mid(1);
  } else if (whole(with7, s)) {
    s.prepend(QLatin1Char('+'));
  } else if (whole(ten, s)) {
    s.prepend(QStringLiteral("+7"));
  } else if (!s.isEmpty() && !s.startsWith(QLatin1Char('+'))) {
    s.prepend(QLatin1Char('+'));
  }
  if (!whole(international, s)) return false;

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
