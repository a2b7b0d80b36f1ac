/*
 * Tests host name matching and certificate verification on certificates built in memory. makeCert
 * signs each one with its own fresh key and uses its subject as issuer, so the same certificate
 * can be presented by the server and, written out as PEM, act as the CA file that vouches for it.
 * The host table drives CertMatchesHost alone; the verify tests check which problems
 * VerifyServerCertificate lists.
 */
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

#include "directory/LdapCert.h"

namespace {

// A self-signed server certificate with the given common name and SANs
// ("DNS:..", "IP:.."), valid from `fromDays` to `toDays` around now.
QByteArray makeCert(const char* cn, const char* san, long fromDays = -1, long toDays = 30,
                    QByteArray* pem = nullptr) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  // Offsets from now in seconds: -30 days becomes -2592000.
  X509_gmtime_adj(X509_getm_notBefore(x), fromDays * 86400);
  X509_gmtime_adj(X509_getm_notAfter(x), toDays * 86400);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  if (cn && *cn)
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // The issuer is a copy of the name, so the CN has to be added before this call.
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  auto add = [&](const char* ext, const char* value) {
    X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &ctx, ext, value);
    // X509_add_ext stores a copy, so the extension is still freed here; freeing null is harmless.
    if (e) X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
  };
  add("basicConstraints", "critical,CA:TRUE");
  add("extendedKeyUsage", "serverAuth");
  if (san && *san) add("subjectAltName", san);
  // The signature covers all fields and extensions, so signing has to come after them.
  X509_sign(x, key, EVP_sha256());
  // With a null buffer i2d_X509 allocates one itself; the bytes are copied into the QByteArray
  // before it is freed.
  unsigned char* buf = nullptr;
  const int len = i2d_X509(x, &buf);
  QByteArray der(reinterpret_cast<char*>(buf), len);
  OPENSSL_free(buf);
  if (pem) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, x);
    char* data = nullptr;
    // The pointer leads into memory owned by the BIO, so the text is copied before BIO_free.
    const long n = BIO_get_mem_data(bio, &data);
    *pem = QByteArray(data, int(n));
    BIO_free(bio);
  }
  X509_free(x);
  EVP_PKEY_free(key);
  return der;
}

// An empty san leaves the extension out altogether, which is what lets the cnFallBack row match by
// common name.
struct HostCase {
  const char* name;
  const char* cn;
  const char* san;
  const char* host;
  bool match;
};
void PrintTo(const HostCase& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace

class LdapCertHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(LdapCertHost, Matches) {
  const HostCase& c = GetParam();
  EXPECT_EQ(CertMatchesHost(makeCert(c.cn, c.san), QString::fromUtf8(c.host)), c.match);
}

// The rows fix these rules: a wildcard stands for one whole label, so *.example.com covers
// dc1.example.com but neither a.dc1.example.com nor example.com; an address needs an IP SAN, not a
// DNS one with the same text; and a common name that fits does not help when the DNS SAN names
// another host.
INSTANTIATE_TEST_SUITE_P(
    Table, LdapCertHost,
    ::testing::Values(
        HostCase{"dnsIgnoringCase", "x", "DNS:DC1.Example.com", "dc1.example.COM", true},
        HostCase{"secondDns", "x", "DNS:a.example.com,DNS:dc1.example.com", "dc1.example.com",
                 true},
        HostCase{"otherDns", "dc1.example.com", "DNS:a.example.com", "dc1.example.com", false},
        HostCase{"wildcard", "x", "DNS:*.example.com", "dc1.example.com", true},
        HostCase{"wildcardOneLabelOnly", "x", "DNS:*.example.com", "a.dc1.example.com", false},
        HostCase{"wildcardNotParent", "x", "DNS:*.example.com", "example.com", false},
        HostCase{"partialWildcard", "x", "DNS:dc*.example.com", "dc1.example.com", false},
        HostCase{"ipSan", "x", "IP:10.0.0.1", "10.0.0.1", true},
        HostCase{"ipOtherAddress", "x", "IP:10.0.0.1", "10.0.0.2", false},
        HostCase{"ipNotFromDns", "x", "DNS:10.0.0.1", "10.0.0.1", false},
        HostCase{"ipv6", "x", "IP:::1", "::1", true},
        HostCase{"ipv6Bracketed", "x", "IP:::1", "[::1]", true},
        HostCase{"cnFallBack", "dc1.example.com", "", "DC1.example.com", true},
        HostCase{"cnOther", "dc2.example.com", "", "dc1.example.com", false},
        HostCase{"emptyHost", "x", "DNS:x", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LdapCertVerify, ListsEveryProblem) {
  // Expired a day ago, issued by itself and made for another host, so three independent checks
  // fail at once.
  const QByteArray der = makeCert("dc1", "DNS:dc1.example.com", -30, -1);
  QStringList problems = VerifyServerCertificate(der, "other.example.com", QString());
  EXPECT_TRUE(problems.contains(CertProblemSelfSigned)) << problems.join(";").toStdString();
  EXPECT_TRUE(problems.contains(CertProblemTime)) << problems.join(";").toStdString();
  EXPECT_TRUE(problems.contains(CertProblemName)) << problems.join(";").toStdString();
  // removeDuplicates returns how many items it removed, so 0 means no problem was listed twice.
  EXPECT_EQ(problems.removeDuplicates(), 0);
}

TEST(LdapCertVerify, TrustAnchorFromCaFile) {
  QByteArray pem;
  const QByteArray der = makeCert("dc1", "DNS:dc1.example.com", -1, 30, &pem);
  QTemporaryDir dir;
  QFile f(dir.filePath("ca.pem"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(pem);
  f.close();
  EXPECT_EQ(VerifyServerCertificate(der, "dc1.example.com", f.fileName()), QStringList());
  // Trusting the issuer settles only the question of trust; a wrong host is still reported.
  EXPECT_EQ(VerifyServerCertificate(der, "dc2.example.com", f.fileName()),
            QStringList{CertProblemName});
  // A CA file that does not exist gives two problems, although the host and the dates are good.
  EXPECT_EQ(VerifyServerCertificate(der, "dc1.example.com", dir.filePath("missing.pem")).size(), 2);
  // Bytes that are no certificate give a single problem, not one for each check.
  EXPECT_EQ(VerifyServerCertificate(QByteArray("junk"), "dc1", QString()).size(), 1);
}

TEST(LdapCertVerify, QuestionText) {
  EXPECT_EQ(CertificateQuestion({"a", "b"}),
            "The server you are trying to connect to is using a certificate which could not be "
            "verified!\n\n\t- a\n\t- b\n\nDo you want to proceed?");
}
