#pragma once

#include <QByteArray>
#include <QString>

// Protection of stored passwords for the current user: AES-256-GCM under a
// random key that only this user can read (a 0600 file below the XDG data
// folder, "VxLdapIntegration/data-protection.key"). The key is created on first
// use. Blobs start with a fixed prefix and version, so values that older
// versions stored in clear can be told apart.
namespace vx {

// The protected form of `plain`; empty when the key is unusable (logged).
QByteArray protectData(const QByteArray& plain);

// Restores the plain bytes; false (and `plain` cleared) for a blob that is not
// ours, was changed, or when the key is missing or unusable.
bool unprotectData(const QByteArray& blob, QByteArray& plain);

// True when `blob` carries the prefix of protectData's output.
bool isProtectedBlob(const QByteArray& blob);

// Text forms for settings stored as strings: base64 of the blob.
QString protectText(const QString& plain);
// True when `stored` is the text form of a protected blob.
bool isProtectedText(const QString& stored);
// True when `stored` is the text form of another system's protected blob (base64
// of a Windows data-protection blob): it can never be restored here.
bool isForeignProtectedText(const QString& stored);
// False when `stored` looks protected but cannot be restored; `plain` is then empty.
bool unprotectText(const QString& stored, QString& plain);

// The key file in use (for diagnostics and tests).
QString dataProtectionKeyPath();

}  // namespace vx
