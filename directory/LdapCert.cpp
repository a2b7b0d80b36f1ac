/*
 * Checks an LDAP server's certificate and turns certificates and CRLs into readable text, with
 * OpenSSL doing the parsing and verifying. VerifyServerCertificate returns a list of problem
 * texts, and an empty list is the one sign of success. OpenLdapCertTrust gathers the CA
 * certificates that OpenLDAP's own settings name, for use as extra anchors in that check, along
 * with notes on the files it refused. CertificateQuestion turns the problem list into a question
 * for the user. The display functions first settle whether the bytes are a certificate or a CRL,
 * then parse them again to print them.
 */
#include "directory/LdapCert.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <memory>

#include "platform/FileTrust.h"

// These texts go unchanged into the problem list, where collectErrors compares them by content to
// drop repeats.
const char* const CertProblemSignature = "Signature check failed!";
const char* const CertProblemTime = "The security certificate has expired or is not yet valid!";
const char* const CertProblemName =
    "The name of the security certificate is invalid or does not match the server name!";
const char* const CertProblemIssuer = "Issuer certificate not found";
const char* const CertProblemSelfSigned = "The certificate is self-signed root certificate";

namespace {

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct CrlFree {
  void operator()(X509_CRL* p) const { X509_CRL_free(p); }
};
struct StoreFree {
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
};
struct CtxFree {
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
// Frees the certificates along with the stack, so whatever is pushed must hand over its ownership.
// BioFree would not do for this, nor would a plain sk_X509_free, which leaves the elements alive.
struct CertStackFree {
  void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using CrlPtr = std::unique_ptr<X509_CRL, CrlFree>;

// Returns null for empty or undecodable input, so callers must test the result. d2i_X509 moves the
// pointer it is given, hence the local copy p.
X509Ptr parseCert(const QByteArray& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
  return X509Ptr(der.isEmpty() ? nullptr : d2i_X509(nullptr, &p, long(der.size())));
}

CrlPtr parseCrl(const QByteArray& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
  return CrlPtr(der.isEmpty() ? nullptr : d2i_X509_CRL(nullptr, &p, long(der.size())));
}

// Folds OpenSSL's codes into the few messages shown to the user. Several codes share one text on
// purpose, since they mean the same to the user.
QString problemOf(int err) {
  switch (err) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      return QString::fromLatin1(CertProblemSelfSigned);
    // A root the server sent along but that none of our anchors is: the
    // issuer is as unknown as one that was not sent at all.
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return QString::fromLatin1(CertProblemIssuer);
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
      return QString::fromLatin1(CertProblemSignature);
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return QString::fromLatin1(CertProblemTime);
    // Everything else, such as a certificate not meant for servers, keeps OpenSSL's own wording.
    default:
      return QString::fromUtf8(X509_verify_cert_error_string(err));
  }
}

// Collects every failure of the chain instead of stopping at the first one.
// Called by OpenSSL: nothing may be thrown from here.
int collectErrors(int ok, X509_STORE_CTX* ctx) noexcept {
  if (!ok) {
    try {
      auto* list = static_cast<QStringList*>(X509_STORE_CTX_get_app_data(ctx));
      if (list) {
        const QString p = problemOf(X509_STORE_CTX_get_error(ctx));
        // One cause can raise several codes. A lone server certificate with an unknown issuer
        // typically gives UNABLE_TO_GET_ISSUER_CERT_LOCALLY and then
        // UNABLE_TO_VERIFY_LEAF_SIGNATURE; both map to CertProblemIssuer, so the list gets one
        // entry.
        if (!list->contains(p)) list->append(p);
      }
    } catch (...) {
      // The problem could not be written down: stop, so that the chain fails and
      // the caller names the error instead of trusting it.
      return 0;
    }
  }
  // Returning 1 makes OpenSSL carry on after a failure, so X509_verify_cert can report success for
  // a bad chain. The list, not that return value, is therefore the verdict.
  return 1;
}

// The data pointer belongs to the BIO; fromUtf8 copies the bytes, so the result outlives it. An
// empty BIO gives a null string.
QString bioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? QString::fromUtf8(data, int(n)) : QString();
}

QString nameText(const X509_NAME* name) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  // Clearing ESC_MSB keeps non-ASCII letters as UTF-8 bytes, which bioText decodes; with the flag
  // set they would show up as backslash escapes.
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  return bioText(bio.get());
}

QString timeText(const ASN1_TIME* t) {
  // A CRL may leave out its next update, in which case the time is null and the field is shown
  // empty.
  if (!t) return QString();
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  ASN1_TIME_print(bio.get(), t);
  return bioText(bio.get());
}

// Two upper-case digits per byte, joined by colons: the bytes 10 and 255 become "0A:FF".
QString hexText(const unsigned char* p, unsigned n) {
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(p), int(n)).toHex(':').toUpper());
}

}  // namespace

bool CertMatchesHost(const QByteArray& der, const QString& host) {
  if (host.isEmpty()) return false;
  X509Ptr cert = parseCert(der);
  if (!cert) return false;
  QString h = host;
  // IPv6 addresses may come in URL form: "[::1]" has 5 characters, so mid(1, 3) leaves "::1",
  // which setAddress can parse.
  if (h.startsWith('[') && h.endsWith(']')) h = h.mid(1, h.size() - 2);
  QHostAddress addr;
  const QByteArray hb = h.toUtf8();
  if (addr.setAddress(h)) {
    // An address is only ever matched against IP SANs.
    return X509_check_ip_asc(cert.get(), hb.constData(), 0) == 1;
  }
  // DNS SANs, "*." wildcards in the left-most label only; the common name only
  // when there are no DNS SANs.
  return X509_check_host(cert.get(), hb.constData(), size_t(hb.size()),
                         X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

// Shorthand for a single optional CA file. The trust it builds has no OpenLDAP certificates and no
// refusals; an empty caFile leaves just OpenSSL's default anchors.
QStringList VerifyServerCertificate(const QByteArray& der, const QString& host,
                                    const QString& caFile,
                                    const QList<QByteArray>& intermediates) {
  TCertTrust trust;
  if (!caFile.isEmpty()) trust.Files << caFile;
  return VerifyServerCertificate(der, host, trust, intermediates);
}

namespace {

// Every certificate of each PEM text.
void loadOpenLdapTrust(X509_STORE* store, const TCertTrust& trust) {
  for (const QByteArray& pem : trust.OpenLdapPem) {
    // The BIO reads straight from pem's memory without copying it, so pem must stay alive and
    // unchanged until the parsing is done.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    if (!bio) continue;
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr);
    // A text that cannot be parsed is skipped as a whole, and the other texts still count.
    if (!infos) continue;
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i)
      if (X509* c = sk_X509_INFO_value(infos, i)->x509) X509_STORE_add_cert(store, c);
    // X509_STORE_add_cert takes its own reference, so the parsed entries can be freed here.
    // Entries holding just a CRL or a key have a null x509 and were passed over above.
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
  }
  ERR_clear_error();
}

// TLS_CACERT and TLS_CACERTDIR as one ldap.conf-style file sets them: a line
// is an option's name and its value up to the end of the line, trailing
// blanks cut; names without regard to case; "#" lines are comments.
void readTrustOptions(const QByteArray& text, QString& caFile, QString& caFolder) {
  for (const QByteArray& raw : text.split('\n')) {
    const QByteArray line = raw.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    qsizetype cut = 0;
    while (cut < line.size() && line[cut] != ' ' && line[cut] != '\t') ++cut;
    const QByteArray name = line.left(cut).toUpper();
    const QString value = QFile::decodeName(line.mid(cut).trimmed());
    // A name without a value is ignored and does not clear what an earlier file set.
    if (value.isEmpty()) continue;
    if (name == "TLS_CACERT") caFile = value;
    if (name == "TLS_CACERTDIR") caFolder = value;
  }
}

}  // namespace

// Finds the CA file and folder by going through the sources from weakest to strongest: the system
// file, the user's files, LDAPCONF, LDAPRC, then the LDAPTLS_ variables. The order of the calls is
// the precedence, so moving one changes which setting wins. The files' contents are returned, not
// their paths, so the verification uses exactly the bytes that were checked.
TCertTrust OpenLdapCertTrust() {
  TCertTrust trust;
  // Being set is enough to switch all of this off, even with an empty value; the variables below
  // count only when not empty.
  if (qEnvironmentVariableIsSet("LDAPNOINIT")) return trust;
  QString caFile, caFolder;
  const auto refuse = [&trust](const QString& file, const QString& why) {
    // The two-argument arg() fills both places in one pass, so a "%2" inside a file name stays as
    // it is.
    trust.Refused << QStringLiteral("%1 is not used: %2").arg(file, why);
  };
  const auto readFile = [&](const QString& file) {
    // Configuration files are optional, so a missing one is passed over without a note.
    if (!QFileInfo::exists(file)) return;
    const vx::TrustedFile read = vx::readTrustedFile(file);
    if (read.refusal.isEmpty())
      readTrustOptions(read.bytes, caFile, caFolder);
    else
      refuse(file, read.refusal);
  };
  const QString home = qEnvironmentVariable("HOME");
  const QString here = QDir::currentPath();
  // The home folder's files, and the working folder's one, which does not
  // count (unless it is the home folder's).
  const auto userFiles = [&](const QString& name) {
    if (!home.isEmpty()) {
      readFile(home + u'/' + name);
      readFile(home + QStringLiteral("/.") + name);
    }
    const QString local = QDir(here).filePath(name);
    const QFileInfo fi(local);
    // Canonical paths are compared so that working in the home folder, or reaching it through a
    // symbolic link, does not report a file that was already read from there.
    if (fi.exists() && (home.isEmpty() || fi.canonicalFilePath() !=
                                              QFileInfo(home + u'/' + name).canonicalFilePath()))
      refuse(local, QStringLiteral("it lies in the working folder"));
  };
  readFile(QStringLiteral("/etc/ldap/ldap.conf"));
  userFiles(QStringLiteral("ldaprc"));
  if (const QString conf = qEnvironmentVariable("LDAPCONF"); !conf.isEmpty()) readFile(conf);
  if (const QString rc = qEnvironmentVariable("LDAPRC"); !rc.isEmpty()) userFiles(rc);
  if (const QString f = qEnvironmentVariable("LDAPTLS_CACERT"); !f.isEmpty()) caFile = f;
  if (const QString d = qEnvironmentVariable("LDAPTLS_CACERTDIR"); !d.isEmpty()) caFolder = d;
  const auto take = [&](const QString& file) {
    vx::TrustedFile read = vx::readTrustedFile(file);
    if (read.refusal.isEmpty())
      trust.OpenLdapPem << std::move(read.bytes);
    else
      refuse(file, read.refusal);
  };
  // File and folder add up: when both are set, the certificates of both are taken.
  if (!caFile.isEmpty()) take(caFile);
  // With GnuTLS the folder's files need no hashed names: each is read.
  if (!caFolder.isEmpty() && QFileInfo(caFolder).isDir()) {
    // The folder itself is judged first; if it is refused, none of its files is read. Otherwise
    // each file still has to pass readTrustedFile on its own. Hidden files are not listed.
    if (const QString why = vx::untrustedBecause(caFolder); !why.isEmpty())
      refuse(caFolder, why);
    else
      for (const QFileInfo& f : QDir(caFolder).entryInfoList(QDir::Files | QDir::Readable))
        take(f.filePath());
  }
  return trust;
}

// The full check: chain, validity, purpose and host name. It goes on after most failures so that
// the user sees all problems at once, and returns early only when no check can be run.
QStringList VerifyServerCertificate(const QByteArray& der, const QString& host,
                                    const TCertTrust& trust,
                                    const QList<QByteArray>& intermediates) {
  QStringList problems;
  X509Ptr cert = parseCert(der);
  if (!cert) {
    problems << QStringLiteral("The server sent no readable certificate!");
    return problems;
  }
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  std::unique_ptr<X509_STORE_CTX, CtxFree> ctx(X509_STORE_CTX_new());
  if (!store || !ctx) {
    problems << QStringLiteral("The certificate check could not be prepared!");
    return problems;
  }
  X509_STORE_set_default_paths(store.get());
  for (const QString& caFile : trust.Files) {
    const QByteArray path = caFile.toLocal8Bit();
    // An unreadable CA file is a problem in its own right, even if the chain verifies through
    // another anchor.
    if (X509_STORE_load_file(store.get(), path.constData()) != 1)
      problems << QStringLiteral("The CA file %1 could not be read!").arg(caFile);
  }
  loadOpenLdapTrust(store.get(), trust);
  // Intermediates the server sent only help to build the chain; they are kept out of the store, so
  // they never become anchors.
  std::unique_ptr<STACK_OF(X509), CertStackFree> untrusted(sk_X509_new_null());
  for (const QByteArray& i : intermediates)
    if (X509Ptr c = parseCert(i); c && sk_X509_push(untrusted.get(), c.get()) > 0) c.release();
  ERR_clear_error();
  if (X509_STORE_CTX_init(ctx.get(), store.get(), cert.get(), untrusted.get()) != 1) {
    problems << QStringLiteral("The certificate check could not be prepared!");
    return problems;
  }
  // Purpose, app data and callback must be set after X509_STORE_CTX_init, which resets the
  // context. The list is passed by address and must outlive the verification.
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
  X509_STORE_CTX_set_app_data(ctx.get(), &problems);
  X509_STORE_CTX_set_verify_cb(ctx.get(), collectErrors);
  // Covers a failure that left nothing in the list, such as an internal error or the callback
  // giving up after an exception. Without it, such a failure would look like success.
  if (X509_verify_cert(ctx.get()) != 1 && problems.isEmpty())
    problems << problemOf(X509_STORE_CTX_get_error(ctx.get()));
  ERR_clear_error();
  // The name is checked apart from the chain, so a mismatch is reported along with chain problems.
  // An empty host never matches and so is also reported.
  if (!CertMatchesHost(der, host)) problems << QString::fromLatin1(CertProblemName);
  // Refused trust files may explain why the issuer is unknown, but alone they are no reason to
  // distrust the server, so they are added only when something else failed.
  if (!problems.isEmpty()) problems << trust.Refused;
  return problems;
}

// Finds out what the bytes are by trying to parse them, certificate first. Returns cctCertificate
// or cctCrl, or 0 when the bytes do not parse as the wanted kind.
int CertificateContextType(const QByteArray& der, int wanted) {
  if ((wanted == cctAuto || wanted == cctCertificate) && parseCert(der)) return cctCertificate;
  if ((wanted == cctAuto || wanted == cctCrl) && parseCrl(der)) return cctCrl;
  ERR_clear_error();
  return 0;
}

// Name and value pairs in display order; empty when the bytes are not of the wanted kind. The
// context type is settled first, so the parse in each branch is known to work.
QList<QPair<QString, QString>> CertificateFields(const QByteArray& der, int type) {
  QList<QPair<QString, QString>> f;
  const int kind = CertificateContextType(der, type);
  if (kind == cctCertificate) {
    X509Ptr c = parseCert(der);
    // X.509 stores versions counted from zero: a v3 certificate holds 2 and is shown as 3. CRLs do
    // the same.
    f << qMakePair(QStringLiteral("Version"), QString::number(X509_get_version(c.get()) + 1));
    const ASN1_INTEGER* serial = X509_get0_serialNumber(c.get());
    f << qMakePair(QStringLiteral("Serial number"),
                   hexText(serial->data, unsigned(serial->length)));
    f << qMakePair(QStringLiteral("Signature algorithm"),
                   QString::fromLatin1(OBJ_nid2ln(X509_get_signature_nid(c.get()))));
    f << qMakePair(QStringLiteral("Issuer"), nameText(X509_get_issuer_name(c.get())));
    f << qMakePair(QStringLiteral("Valid from"), timeText(X509_get0_notBefore(c.get())));
    f << qMakePair(QStringLiteral("Valid to"), timeText(X509_get0_notAfter(c.get())));
    f << qMakePair(QStringLiteral("Subject"), nameText(X509_get_subject_name(c.get())));
    // The key is null when OpenSSL cannot decode it; the row is then left out.
    if (EVP_PKEY* key = X509_get0_pubkey(c.get()))
      f << qMakePair(QStringLiteral("Public key"),
                     QStringLiteral("%1 (%2 bits)")
                         .arg(QString::fromLatin1(OBJ_nid2ln(EVP_PKEY_get_base_id(key))))
                         .arg(EVP_PKEY_get_bits(key)));
    for (int i = 0; i < X509_get_ext_count(c.get()); ++i) {
      X509_EXTENSION* ext = X509_get_ext(c.get(), i);
      const ASN1_OBJECT* obj = X509_EXTENSION_get_object(ext);
      char oid[128];
      // The last argument 0 asks for the readable name when OpenSSL knows the object, and gives
      // the dotted number otherwise.
      OBJ_obj2txt(oid, sizeof oid, obj, 0);
      std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
      // Extensions OpenSSL has no printer for make this return 0; their raw content is printed
      // instead, so the row is not left empty.
      if (!X509V3_EXT_print(bio.get(), ext, 0, 0))
        ASN1_STRING_print(bio.get(), X509_EXTENSION_get_data(ext));
      f << qMakePair(QString::fromLatin1(oid), bioText(bio.get()).trimmed());
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    if (X509_digest(c.get(), EVP_sha1(), md, &n))
      f << qMakePair(QStringLiteral("SHA-1 fingerprint"), hexText(md, n));
    if (X509_digest(c.get(), EVP_sha256(), md, &n))
      f << qMakePair(QStringLiteral("SHA-256 fingerprint"), hexText(md, n));
  } else if (kind == cctCrl) {
    CrlPtr c = parseCrl(der);
    f << qMakePair(QStringLiteral("Version"), QString::number(X509_CRL_get_version(c.get()) + 1));
    f << qMakePair(QStringLiteral("Issuer"), nameText(X509_CRL_get_issuer(c.get())));
    f << qMakePair(QStringLiteral("This update"), timeText(X509_CRL_get0_lastUpdate(c.get())));
    f << qMakePair(QStringLiteral("Next update"), timeText(X509_CRL_get0_nextUpdate(c.get())));
    STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(c.get());
    // A CRL that revokes nothing may have no list at all, and the OpenSSL count of a null stack is
    // -1, hence the explicit 0.
    f << qMakePair(QStringLiteral("Revoked certificates"),
                   QString::number(revoked ? sk_X509_REVOKED_num(revoked) : 0));
  }
  ERR_clear_error();
  return f;
}

// OpenSSL's full text dump. With neither kind recognised nothing is written, and the result is an
// empty string.
QString CertificateText(const QByteArray& der, int type) {
  const int kind = CertificateContextType(der, type);
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (kind == cctCertificate)
    X509_print(bio.get(), parseCert(der).get());
  else if (kind == cctCrl)
    X509_CRL_print(bio.get(), parseCrl(der).get());
  ERR_clear_error();
  return bioText(bio.get());
}

// Puts each problem on its own indented line, such as "\t- Issuer certificate not found\n". It
// does not look at whether the list is empty, so callers should ask only when there are problems.
QString CertificateQuestion(const QStringList& problems) {
  QString list;
  for (const QString& p : problems) list += "\t- " + p + "\n";
  return QStringLiteral(
             "The server you are trying to connect to is using a certificate which could not be "
             "verified!\n\n%1\nDo you want to proceed?")
      .arg(list);
}
