#pragma once

#include <QString>

// A telephone number split for the access-control system.
struct TPhoneNumber {
  QString CountryCode;  // "+7"
  QString CityCode;     // empty when not split
  QString PhoneNumber;
  QString description;

  QString AsText() const;
  bool IsEmpty() const;
  bool IsValid() const;
  bool Equals(const TPhoneNumber& Other) const;
};

// Normalises a free-text telephone number of one of the known countries.
bool TryParsePhoneNumber(const QString& Text, TPhoneNumber& Phone);
