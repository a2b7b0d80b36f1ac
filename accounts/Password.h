#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// userPassword values in the eleven schemes of the password dialog, numbered
// as its list: 0 plain text, 1 Unix crypt, 2 MD5 crypt, 3 MD4, 4 MD5, 5 SHA1,
// 6 SMD5, 7 SSHA, 8 SHA-256 crypt, 9 SHA-512 crypt, 10 RIPEMD-160.
//
// Every scheme but plain text hashes the UTF-8 bytes of the password, which
// is what an LDAP v3 client sends at bind; plain text is stored as typed.

constexpr int PasswordSchemeCount = 11;
constexpr int DefaultPasswordScheme = 5;

// The list texts, in scheme order ("Plain text" ... "RIPEMD-160").
const QStringList& PasswordSchemeNames();
// What the dialog says beside a scheme: "OpenLDAP does not verify it" for
// MD4 and RIPEMD-160, whose values slapd has no check for (a bind with the
// right password fails, also with its contributed password modules); empty
// for the others.
QString PasswordSchemeNote(int Scheme);
// The stored prefix of a scheme ("{SHA}"; empty for plain text).
QString PasswordSchemePrefix(int Scheme);
// How many salt characters a scheme draws; 0 for the unsalted ones.
int PasswordSaltLength(int Scheme);

// The prefix followed by the scheme's value. The salted schemes draw a new
// salt at every call. Raises Exception for a scheme outside 0-10.
QString EncodePassword(int Scheme, const QString& Password);
// The same with the salt given (its first PasswordSaltLength characters are
// used), so that a value can be checked against another implementation.
QString EncodePassword(int Scheme, const QString& Password, const QByteArray& Salt);

// N characters drawn independently and uniformly from
// "A-Za-z0-9./" by the system's cryptographically secure generator.
QByteArray RandomSalt(int N);
