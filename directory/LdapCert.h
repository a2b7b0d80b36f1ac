#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Server certificate checks with OpenSSL: path validation for the TLS server
// purpose against the system trust store plus an optional PEM file of extra
// anchors, and a host check against the subject alternative names (DNS and IP)
// with the common name as fall-back.

// Problem texts of the check, as the certificate question lists them.
extern const char* const CertProblemSignature;   // "Signature check failed!"
extern const char* const CertProblemTime;        // expired or not yet valid
extern const char* const CertProblemName;        // name does not match
extern const char* const CertProblemIssuer;      // "Issuer certificate not found"
extern const char* const CertProblemSelfSigned;  // self-signed root

// Every problem of the certificate `der` for a connection to `host`; an empty
// list means it can be trusted. The host check is always made.
// `intermediates` (DER) are what else the server sent: untrusted, used only to
// build the path from `der` to a trust anchor.
QStringList VerifyServerCertificate(const QByteArray& der, const QString& host,
                                    const QString& caFile,
                                    const QList<QByteArray>& intermediates = {});

// Trust anchors besides the system store: PEM files (one that cannot be read
// is a problem of the check) and the trust OpenLDAP's tools are given
// (ldap.conf, .ldaprc, LDAPTLS_CACERT, LDAPTLS_CACERTDIR: a file, and a folder
// whose every PEM file is read), where what cannot be read is passed over.
struct TCertTrust {
  QStringList Files;
  // The PEM text of each of OpenLDAP's trust files that passed its check,
  // read through the descriptor that was checked.
  QList<QByteArray> OpenLdapPem;
  // "<file> is not used: <why>" for each file that would have named or held
  // trust anchors and was passed over; listed among the problems of a
  // certificate that does not verify, so that the user learns why.
  QStringList Refused;
};
// The trust anchors OpenLDAP's tools are given on this machine, read as
// libldap reads them, in its order, the last setting winning: TLS_CACERT and
// TLS_CACERTDIR of /etc/ldap/ldap.conf, ~/ldaprc, ~/.ldaprc, $LDAPCONF,
// ~/$LDAPRC and ~/.$LDAPRC, then LDAPTLS_CACERT and LDAPTLS_CACERTDIR
// (nothing with LDAPNOINIT). A file counts only where the user or root owns
// it and nobody else can write it or its folders (vx::readTrustedFile), and
// ldaprc in the working folder, which libldap also reads, never does. Every
// session trusts them besides the system store.
TCertTrust OpenLdapCertTrust();
QStringList VerifyServerCertificate(const QByteArray& der, const QString& host,
                                    const TCertTrust& trust,
                                    const QList<QByteArray>& intermediates = {});

// RFC 6125 host check: DNS names of the SANs ignoring case, "*." wildcards in
// the left-most label only; an IP address matches IP SANs; the common name is
// used only when there is no SAN of the host's kind.
bool CertMatchesHost(const QByteArray& der, const QString& host);

// Kinds of DER objects the viewer knows.
enum TCertContextType { cctAuto = 0, cctCertificate = 1, cctCrl = 2, cctCtl = 3 };

// The kind found in `der` when asked with cctAuto (certificate, then CRL);
// 0 when the bytes are neither.
int CertificateContextType(const QByteArray& der, int wanted = cctAuto);

// Field name and value pairs for a viewer (version, serial, issuer, subject,
// validity, key, extensions, fingerprints); empty for bytes that are neither a
// certificate nor a CRL.
QList<QPair<QString, QString>> CertificateFields(const QByteArray& der, int type = cctAuto);

// The full text dump of the certificate or CRL.
QString CertificateText(const QByteArray& der, int type = cctAuto);

// The question shown for a doubtful server certificate, with the problem list.
QString CertificateQuestion(const QStringList& problems);
