// LDAP sessions over libldap: connecting, TLS with our own certificate check,
// binding, search, read, write, delete and rename; DN helpers and errors.

#include "directory/LDAPClasses.h"

#include <gnutls/gnutls.h>
#include <poll.h>
#include <signal.h>
#include <sasl/sasl.h>

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "directory/EntryBlock.h"
#include "directory/LdapCert.h"
#include "directory/Negotiate.h"
#include "directory/NotifyEvents.h"
#include "directory/ReadAhead.h"
#include "directory/Schema.h"
#include "platform/CodePage.h"
#include "platform/Interaction.h"
#include "platform/StrToInt.h"

bool EncodedStrings = false;

namespace {

// A write to a connection the server closed (the TLS close notice an unbind
// sends after a restart of the server) raises SIGPIPE, whose default ends the
// program; libldap sends over TLS without MSG_NOSIGNAL. Ignored, the write
// fails with EPIPE and the session sees a connection that is gone. A handler
// the program set is left alone.
void ignoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction old {};
    if (::sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL &&
        !(old.sa_flags & SA_SIGINFO))
      ::signal(SIGPIPE, SIG_IGN);
  });
}

QMutex g_settingsLock;
int g_legacyCodePage = 1252;
std::shared_ptr<vx::CodePageConverter> g_legacyConverter;
QString g_caFile;
std::atomic<int> g_defaultTimeoutMs{0};

std::shared_ptr<vx::CodePageConverter> legacyConverter() {
  QMutexLocker lock(&g_settingsLock);
  if (!g_legacyConverter)
    g_legacyConverter = std::make_shared<vx::CodePageConverter>(g_legacyCodePage);
  return g_legacyConverter;
}

bool isDnSpecial(QChar c) {
  switch (c.unicode()) {
    case ' ':
    case '"':
    case '#':
    case '+':
    case ',':
    case ';':
    case '<':
    case '=':
    case '>':
    case '\\':
      return true;
    default:
      return false;
  }
}

// Position of the first comma that no backslash takes; -1 when none.
qsizetype firstRdnEnd(const QString& dn) {
  for (qsizetype i = 0; i < dn.size(); ++i) {
    if (dn[i] == u'\\') {
      ++i;  // takes the next character with it; at the very end the scan ends
      continue;
    }
    if (dn[i] == u',') return i;
  }
  return -1;
}

// Texts for the Windows error codes that Active Directory reports in the
// "data NNN" part of its diagnostic messages.
QString adErrorText(unsigned code) {
  switch (code) {
    case 0x525:
      return QStringLiteral("The user does not exist.");
    case 0x52e:
      return QStringLiteral("The user name or password is incorrect.");
    case 0x52f:
      return QStringLiteral("Account restrictions prevent this user from signing in.");
    case 0x530:
      return QStringLiteral("The user may not log on at this time.");
    case 0x531:
      return QStringLiteral("The user may not log on from this workstation.");
    case 0x532:
      return QStringLiteral("The password has expired.");
    case 0x533:
      return QStringLiteral("The account is disabled.");
    case 0x568:
      return QStringLiteral("The logon token holds too many security identifiers.");
    case 0x701:
      return QStringLiteral("The account has expired.");
    case 0x773:
      return QStringLiteral("The password must be changed before the first logon.");
    case 0x775:
      return QStringLiteral("The account is locked out.");
    default:
      return QStringLiteral("Error code 0x%1 (%2).").arg(code, 0, 16).arg(code);
  }
}

// Attribute names as libldap takes them: a null-terminated array of pointers
// into `bytes`; none for an empty list (all user attributes).
void fillNames(const QStringList& names, std::vector<QByteArray>& bytes,
               std::vector<char*>& ptrs) {
  bytes.clear();
  ptrs.clear();
  if (names.isEmpty()) return;
  bytes.reserve(size_t(names.size()));
  for (const QString& n : names) bytes.push_back(n.toUtf8());
  for (QByteArray& b : bytes) ptrs.push_back(b.data());
  ptrs.push_back(nullptr);
}

// fillNames for one request; get() is nullptr for an empty list.
struct NameArray {
  explicit NameArray(const QStringList& names) { fillNames(names, bytes, ptrs); }
  char** get() { return ptrs.empty() ? nullptr : ptrs.data(); }
  std::vector<QByteArray> bytes;
  std::vector<char*> ptrs;
};

struct MsgFree {
  void operator()(LDAPMessage* m) const {
    if (m) ldap_msgfree(m);
  }
};
using MsgPtr = std::unique_ptr<LDAPMessage, MsgFree>;

struct BerFree {
  void operator()(BerElement* b) const {
    if (b) ber_free(b, 0);
  }
};
using BerPtr = std::unique_ptr<BerElement, BerFree>;

// Called by Cyrus SASL through libldap: nothing may be thrown from here.
// GSSAPI asks only for the authorization identity: none, so the server takes
// the authenticated principal. The credentials come from the Kerberos cache.
int saslInteract(LDAP*, unsigned, void*, void* in) noexcept {
  for (auto* i = static_cast<sasl_interact_t*>(in); i && i->id != SASL_CB_LIST_END; ++i) {
    i->result = i->defresult ? i->defresult : "";
    i->len = unsigned(strlen(static_cast<const char*>(i->result)));
  }
  return LDAP_SUCCESS;
}

// Where the references of a search that ended in "Referral" (a loop) led, by
// handle: the result of such a chase names none itself.
QMutex g_chasedLock;
QHash<const LDAP*, QString> g_chased;

void noteChased(const LDAP* ld, const QString& url) {
  QMutexLocker lock(&g_chasedLock);
  g_chased.insert(ld, url);
}

QString takeChased(const LDAP* ld) {
  QMutexLocker lock(&g_chasedLock);
  return g_chased.take(ld);
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings

int LegacyCodePage() {
  QMutexLocker lock(&g_settingsLock);
  return g_legacyCodePage;
}

void SetLegacyCodePage(int codePage) {
  QMutexLocker lock(&g_settingsLock);
  if (codePage <= 0) codePage = 1252;
  if (codePage == g_legacyCodePage && g_legacyConverter) return;
  g_legacyCodePage = codePage;
  g_legacyConverter.reset();
}

QByteArray EncodeLegacyText(const QString& text) {
  if (text.isEmpty()) return QByteArray();
  auto c = legacyConverter();
  return c->isValid() ? c->fromUnicode(text) : text.toLatin1();
}

QString DecodeLegacyText(const QByteArray& bytes) {
  if (bytes.isEmpty()) return QString();
  auto c = legacyConverter();
  return c->isValid() ? c->toUnicode(bytes) : QString::fromLatin1(bytes);
}

QString CertificateCaFile() {
  QMutexLocker lock(&g_settingsLock);
  return g_caFile;
}

void SetCertificateCaFile(const QString& fileName) {
  QMutexLocker lock(&g_settingsLock);
  g_caFile = fileName;
}

int DefaultRequestTimeout() {
  return g_defaultTimeoutMs.load();
}

void SetDefaultRequestTimeout(int ms) {
  g_defaultTimeoutMs = std::max(ms, 0);
}

// ---------------------------------------------------------------------------
// DN helpers

QString EscapeDnString(const QString& Value, QChar Esc) {
  if (EncodedStrings || Value.isEmpty()) return Value;
  const qsizetype n = Value.size();
  QString r;
  r.reserve(n + 8);
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = Value[i];
    // RFC 4514 wants NUL as "\00"; libldap also drops a tab, CR or LF at
    // either end as a blank. Control characters go out as hex pairs.
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
      r += Esc;
      r += QStringLiteral("%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
      continue;
    }
    const bool edge = i == 0 || i == n - 1;
    if (edge ? isDnSpecial(c) : (c != u' ' && isDnSpecial(c))) r += Esc;
    r += c;
  }
  return r;
}

QString UnescapeDnString(const QString& Value, QChar Esc) {
  if (EncodedStrings || Value.isEmpty()) return Value;
  const qsizetype n = Value.size();
  QString r;
  r.reserve(n);
  qsizetype i = 0;
  while (i < n) {
    const QChar c = Value[i];
    if (c != Esc || i + 1 >= n) {
      r += c;
      ++i;
      continue;
    }
    const QChar next = Value[i + 1];
    if (next == Esc || isDnSpecial(next)) {
      r += next;
      i += 2;
      continue;
    }
    if (i + 2 < n && vx::hexDigit(next) >= 0 && vx::hexDigit(Value[i + 2]) >= 0) {
      // A run of hex pairs is one UTF-8 sequence.
      QByteArray bytes;
      while (i + 2 < n && Value[i] == Esc && vx::hexDigit(Value[i + 1]) >= 0 &&
             vx::hexDigit(Value[i + 2]) >= 0) {
        bytes += char(vx::hexDigit(Value[i + 1]) * 16 + vx::hexDigit(Value[i + 2]));
        i += 3;
      }
      r += IsValidUtf8(bytes.constData(), bytes.size()) ? QString::fromUtf8(bytes)
                                                        : QString::fromLatin1(bytes);
      continue;
    }
    // Malformed: kept as it stands.
    r += c;
    ++i;
  }
  return r;
}

QString FirstRdn(const QString& dn) {
  const qsizetype e = firstRdnEnd(dn);
  return e < 0 ? dn : dn.left(e);
}

QString ParentDn(const QString& dn) {
  const qsizetype e = firstRdnEnd(dn);
  return e < 0 ? QString() : dn.mid(e + 1);
}

QString RdnAttributeName(const QString& dn) {
  const qsizetype eq = dn.indexOf(u'=');
  return eq < 0 ? dn : dn.left(eq);
}

QString RdnValue(const QString& dn) {
  const qsizetype eq = dn.indexOf(u'=');
  if (eq < 0) return QString();
  return FirstRdn(dn.mid(eq + 1));
}

void SplitRdn(const QString& dn, QString& AttributeName, QString& Value) {
  AttributeName = RdnAttributeName(dn);
  Value = RdnValue(dn);
}

QList<QPair<QString, QByteArray>> RdnPairs(const QString& dn) {
  QList<QPair<QString, QByteArray>> pairs;
  const QByteArray b = dn.toUtf8();
  if (b.isEmpty()) return pairs;  // libldap asserts on an empty text
  LDAPRDN rdn = nullptr;
  char* next = nullptr;
  if (ldap_str2rdn(b.constData(), &rdn, &next, LDAP_DN_FORMAT_LDAP) != LDAP_SUCCESS) return pairs;
  for (int i = 0; rdn && rdn[i]; ++i) {
    const LDAPAVA* ava = rdn[i];
    pairs.append({QString::fromUtf8(ava->la_attr.bv_val, qsizetype(ava->la_attr.bv_len)),
                  QByteArray(ava->la_value.bv_val, qsizetype(ava->la_value.bv_len))});
  }
  ldap_rdnfree(rdn);
  return pairs;
}

// RDN by RDN rather than by ldap_explode_dn: that one leaves a hole in its
// list for an RDN it cannot write, cutting the path short there and leaking
// the values behind the hole.
QString DnToPath(const QString& dn) {
  const QByteArray b = dn.toUtf8();
  LDAPDN parsed = nullptr;
  if (ldap_str2dn(b.constData(), &parsed, LDAP_DN_FORMAT_LDAP) != LDAP_SUCCESS) return QString();
  QString r;
  for (int i = 0; parsed && parsed[i]; ++i) {
    char* value = nullptr;
    const int rc = ldap_rdn2str(parsed[i], &value, LDAP_DN_FORMAT_UFN);
    if (value) r += QString::fromUtf8(value) + u'/';
    ldap_memfree(value);
    if (rc != LDAP_SUCCESS || !value) {
      r.clear();
      break;
    }
  }
  ldap_dnfree(parsed);
  return r;
}

QString NormalizedDn(const QString& dn) {
  const QByteArray b = dn.toUtf8();
  LDAPDN parsed = nullptr;
  QString r = dn;
  if (ldap_str2dn(b.constData(), &parsed, LDAP_DN_FORMAT_LDAPV3) == LDAP_SUCCESS) {
    char* text = nullptr;
    if (ldap_dn2str(parsed, &text, LDAP_DN_FORMAT_LDAPV3 | LDAP_DN_PRETTY) == LDAP_SUCCESS && text) {
      r = QString::fromUtf8(text);
      ldap_memfree(text);
    }
    ldap_dnfree(parsed);
  }
  return r.toCaseFolded();
}

QString LdapErrorText(int code) {
  return QString::fromUtf8(ldap_err2string(code));
}

// ---------------------------------------------------------------------------
// TLDAPSession: construction and parameters

TLDAPSession::TLDAPSession()
    : fOnConnect(std::make_unique<TNotifyEvents>()),
      fOnDisconnect(std::make_unique<TNotifyEvents>()),
      fOnRename(std::make_unique<TNotifyEvents>()),
      FReading(std::make_unique<vx::TEntryReading>()),
      FReadAhead(std::make_unique<vx::TReadAhead>(
          [this](const QString& dn, bool operational) {
            if (!ldappld) return 0;
            int msgid = 0;
            return sendRead(toServerText(dn), operational ? operationalNames() : nullptr,
                            msgid) == LDAP_SUCCESS
                       ? msgid
                       : 0;
          },
          [this](int msgid) {
            if (ldappld) ldap_abandon_ext(ldappld, msgid, nullptr, nullptr);
          })) {}

TLDAPSession::~TLDAPSession() {
  try {
    Disconnect();
  } catch (const Exception& e) {
    vx::showError(e.Message);
  } catch (...) {
    // A destructor must not throw; the handle is gone either way.
  }
  if (ldappld) unbindHandle();
}

void TLDAPSession::SetServer(const QString& v) {
  Disconnect();
  ldapServer = v;
}
void TLDAPSession::SetUser(const QString& v) {
  Disconnect();
  ldapUser = v;
}
void TLDAPSession::SetPassword(const QString& v) {
  Disconnect();
  ldapPassword = v;
}
void TLDAPSession::SetPort(int v) {
  Disconnect();
  ldapPort = v;
}
void TLDAPSession::SetVersion(int v) {
  Disconnect();
  ldapVersion = v;
}
void TLDAPSession::SetSSL(bool v) {
  Disconnect();
  ldapSSL = v;
}
void TLDAPSession::SetAuthMethod(int v) {
  Disconnect();
  ldapAuthMethod = v;
}

void TLDAPSession::SetTLS(bool v) {
  if (!ldappld || v == ldapTLS) {
    ldapTLS = v;
    return;
  }
  if (v) {
    applyOption(LDAP_OPT_X_TLS_REQUIRE_CERT, LDAP_OPT_X_TLS_ALLOW);
    applyOption(LDAP_OPT_X_TLS_NEWCTX, 0);
    CheckLdapError(ldap_start_tls_s(ldappld, nullptr, nullptr));
    try {
      checkCertificate(ldapServer, ldapPort);
    } catch (...) {
      // The channel is no longer one we trust.
      Disconnect();
      throw;
    }
    ldapTLS = true;
  } else {
    // libldap cannot stop TLS on a connection: connect again without it.
    ldapTLS = false;
    Disconnect();
    Connect();
  }
}

void TLDAPSession::applyOption(int option, int value) {
  if (!ldappld) return;
  const int rc = ldap_set_option(ldappld, option, &value);
  if (rc != LDAP_OPT_SUCCESS) CheckLdapError(rc == -1 ? LDAP_OTHER : rc);
}

namespace {
// A limit or option that libldap refused leaves the session usable with its
// old value: the person is told, and the work goes on.
template <class F>
void goingOn(F&& apply) {
  try {
    apply();
  } catch (const ErrLDAP& e) {
    vx::showError(e);
  }
}
}  // namespace

void TLDAPSession::SetTimeLimit(int v) {
  if (v == fTimeLimit) return;
  fTimeLimit = v;
  goingOn([&] { applyOption(LDAP_OPT_TIMELIMIT, v); });
  applyClientTimeout();
}

namespace {
// What a server is given beyond its time limit to say that it ran out of time.
constexpr int kTimeLimitGraceSeconds = 5;
// The page time-out of a paged search.
constexpr int kPageTimeoutSeconds = 60;
// How often a wait lets the window's events through when it is asked to.
constexpr qint64 kWaitEventsMs = 50;

timeval toTimeval(qint64 ms) {
  return timeval{time_t(ms / 1000), suseconds_t((ms % 1000) * 1000)};
}
}  // namespace

// Ms this side waits for an answer; 0 when it waits as long as it takes.
int TLDAPSession::clientTimeout() const {
  return fTimeLimit > 0 ? (fTimeLimit + kTimeLimitGraceSeconds) * 1000 : DefaultRequestTimeout();
}

QDeadlineTimer TLDAPSession::requestDeadline() const {
  const int ms = clientTimeout();
  return ms > 0 ? QDeadlineTimer(ms) : QDeadlineTimer(QDeadlineTimer::Forever);
}

// A server that has stopped answering must not hold a request forever: the
// requests that libldap waits for itself (the TCP connect, the TLS handshake,
// StartTLS and the Negotiate bind) give up after the same time as our own waits.
void TLDAPSession::applyClientTimeout() {
  if (!ldappld) return;
  const int ms = clientTimeout();
  const timeval tv = ms > 0 ? toTimeval(ms) : timeval{-1, 0};  // -1: as long as it takes
  if (ldap_set_option(ldappld, LDAP_OPT_TIMEOUT, &tv) != LDAP_OPT_SUCCESS ||
      ldap_set_option(ldappld, LDAP_OPT_NETWORK_TIMEOUT, &tv) != LDAP_OPT_SUCCESS)
    goingOn([this] { CheckLdapError(LDAP_OTHER); });
}

void TLDAPSession::SetSizeLimit(int v) {
  if (v == fSizeLimit) return;
  fSizeLimit = v;
  goingOn([&] { applyOption(LDAP_OPT_SIZELIMIT, v); });
}

TWholeRead::TWholeRead(TLDAPSession* Session)
    : fSession(Session), fSizeLimit(Session->SizeLimit()), fPaged(Session->PagedSearch) {
  fSession->SetSizeLimit(0);
  fSession->PagedSearch = true;
  ++fSession->fWholeReads;
}

TWholeRead::~TWholeRead() {
  --fSession->fWholeReads;
  // A server that cannot page has turned paging off for good.
  fSession->PagedSearch = fPaged && fSession->PagedSearch;
  fSession->SetSizeLimit(fSizeLimit);
}

void TLDAPSession::SetDereferenceAliases(int v) {
  if (v == fDerefAliases) return;
  fDerefAliases = v;
  goingOn([&] { applyOption(LDAP_OPT_DEREF, v); });
}

void TLDAPSession::SetReferralHops(int v) {
  if (v == fReferralHops) return;
  // Stored only: libldap has no settable hop limit (it stops after its own
  // fixed count of referral hops).
  fReferralHops = v;
}

void TLDAPSession::SetChaseReferrals(bool v) {
  if (v == fChaseReferrals) return;
  fChaseReferrals = v;
  if (!ldappld) return;
  const int rc = ldap_set_option(ldappld, LDAP_OPT_REFERRALS, v ? LDAP_OPT_ON : LDAP_OPT_OFF);
  if (rc != LDAP_OPT_SUCCESS) goingOn([this] { CheckLdapError(LDAP_OTHER); });
}

void TLDAPSession::SetOperationalAttrs(const QString& v) {
  // What was sent ahead asked for the attributes of before.
  FReadAhead->clear();
  // Comma text: items separated by commas or blanks, double quotes around an
  // item that holds either.
  fOperationalAttrs.clear();
  QString cur;
  bool quoted = false, have = false;
  for (qsizetype i = 0; i < v.size(); ++i) {
    const QChar c = v[i];
    if (quoted) {
      if (c == u'"') {
        if (i + 1 < v.size() && v[i + 1] == u'"') {
          cur += c;
          ++i;
        } else {
          quoted = false;
        }
      } else {
        cur += c;
      }
    } else if (c == u'"') {
      quoted = have = true;
    } else if (c == u',' || c.isSpace()) {
      if (have) fOperationalAttrs << cur;
      cur.clear();
      have = false;
    } else {
      cur += c;
      have = true;
    }
  }
  if (have) fOperationalAttrs << cur;
  fillNames(fOperationalAttrs, FOperationalBytes, FOperationalNames);
}

char** TLDAPSession::operationalNames() {
  return FOperationalNames.empty() ? nullptr : FOperationalNames.data();
}

void TLDAPSession::SetConnected(bool v) {
  if (v && !GetConnected())
    Connect();
  else if (!v && GetConnected())
    Disconnect();
}

bool TLDAPSession::GetConnected() {
  return ldappld != nullptr;
}

QString TLDAPSession::Uri() const {
  QString host = ldapServer.trimmed();
  bool ok = !host.isEmpty() && host == ldapServer;
  const bool bracketed = host.startsWith(u'[') && host.endsWith(u']');
  const QString inner = bracketed ? host.mid(1, host.size() - 2) : host;
  for (QChar c : inner) {
    // Anything that would end or change the authority part of the URI.
    if (c.unicode() <= 0x20 || c == u'/' || c == u'?' || c == u'#' || c == u'@' || c == u'\\' ||
        c == u'[' || c == u']' || c == u'%' || c.unicode() == 0x7f) {
      ok = false;
      break;
    }
  }
  if (ok && !bracketed && inner.contains(u':')) host = u'[' + inner + u']';
  if (!ok || inner.isEmpty())
    throw ErrLDAP(LDAP_PARAM_ERROR, 0,
                  QStringLiteral("LDAP error: Invalid server name \"%1\"!").arg(ldapServer));
  if (ldapPort <= 0 || ldapPort > 65535)
    throw ErrLDAP(LDAP_PARAM_ERROR, 0,
                  QStringLiteral("LDAP error: Invalid port %1!").arg(ldapPort));
  return QStringLiteral("%1://%2:%3")
      .arg(ldapSSL ? QStringLiteral("ldaps") : QStringLiteral("ldap"), host)
      .arg(ldapPort);
}

// ---------------------------------------------------------------------------
// Errors

QString TLDAPSession::LdapErrorMessage(int ErrCode, unsigned* ExtErrCode) {
  QString diag;
  if (ldappld) {
    char* text = nullptr;
    if (ldap_get_option(ldappld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &text) == LDAP_OPT_SUCCESS && text) {
      diag = QString::fromUtf8(text).trimmed();
      ldap_memfree(text);
    }
  }
  QString msg = diag.isEmpty()
                    ? QStringLiteral("LDAP error: %1!").arg(LdapErrorText(ErrCode))
                    : QStringLiteral("LDAP error! %1: %2.").arg(LdapErrorText(ErrCode), diag);
  unsigned ext = 0;
  static const QRegularExpression data(QStringLiteral("\\bdata ([0-9a-fA-F]+)\\b"));
  const QRegularExpressionMatch m = data.match(diag);
  if (m.hasMatch()) ext = m.captured(1).toUInt(nullptr, 16);
  if (ext != 0) msg += u'\n' + adErrorText(ext);
  if (ExtErrCode) *ExtErrCode = ext;
  return msg;
}

// One line per referral that was not followed, and why; the list is spent.
QString TLDAPSession::takeRefusedReferrals() {
  QString lines;
  for (auto it = FRefusedReferrals.cbegin(); it != FRefusedReferrals.cend(); ++it)
    lines += u'\n' +
             QStringLiteral("The referral to %1 was not followed: %2").arg(it.key(), it.value());
  FRefusedReferrals.clear();
  return lines;
}

void TLDAPSession::CheckLdapError(int ErrCode) {
  if (ErrCode == LDAP_SUCCESS) return;
  unsigned ext = 0;
  const QString msg = LdapErrorMessage(ErrCode, &ext) + takeRefusedReferrals();
  throw ErrLDAP(unsigned(ErrCode), ext, msg);
}

QString TLDAPSession::TOperation::text() const {
  QString t = what;
  t += subject;
  return t;
}

void TLDAPSession::timedOut(const TOperation& operation, qint64 ms) const {
  throw ErrLDAP(LDAP_TIMEOUT, 0,
                QStringLiteral("LDAP error: %1! The server %2:%3 did not answer the %4 within %5 s.")
                    .arg(LdapErrorText(LDAP_TIMEOUT), ldapServer)
                    .arg(ldapPort)
                    .arg(operation.text())
                    .arg(double(ms) / 1000.0));
}

LDAPMessage* TLDAPSession::awaitReply(int msgid, int all, const QDeadlineTimer& deadline,
                                      qint64 deadlineMs, const TOperation& operation,
                                      bool events) {
  const bool sliced = events && FWaitEvents;
  for (;;) {
    // One wait for the whole remaining time, unless a window waits with us.
    qint64 ms = deadline.isForever() ? -1 : std::max<qint64>(deadline.remainingTime(), 0);
    if (sliced) ms = ms < 0 ? kWaitEventsMs : std::min(ms, kWaitEventsMs);
    timeval tv = toTimeval(std::max<qint64>(ms, 0));
    LDAPMessage* raw = nullptr;
    const int type = ldap_result(ldappld, msgid, all, ms < 0 ? nullptr : &tv, &raw);
    if (type > 0) return raw;
    if (raw) ldap_msgfree(raw);
    if (type == 0 && sliced && !deadline.hasExpired()) {
      if (!FWaitEvents()) continue;
      ldap_abandon_ext(ldappld, msgid, nullptr, nullptr);
      throw ErrLDAP(unsigned(LDAP_USER_CANCELLED), 0,
                    QStringLiteral("LDAP error: %1!").arg(LdapErrorText(LDAP_USER_CANCELLED)));
    }
    if (type == 0) {
      // The server may still answer: it is told not to.
      ldap_abandon_ext(ldappld, msgid, nullptr, nullptr);
      timedOut(operation, deadlineMs);
    }
    // The connection failed: nothing is left to abandon, and libldap may
    // already have freed it (inside a referral's rebind, touching it aborts).
    int err = LDAP_SERVER_DOWN;
    ldap_get_option(ldappld, LDAP_OPT_RESULT_CODE, &err);
    CheckLdapError(err == LDAP_SUCCESS ? LDAP_SERVER_DOWN : err);
    throw ErrLDAP(LDAP_SERVER_DOWN, 0, LdapErrorText(LDAP_SERVER_DOWN));
  }
}

int TLDAPSession::finishRequest(int sent, int msgid, const TOperation& operation,
                                LDAPMessage** reply, const QDeadlineTimer* deadline) {
  if (sent != LDAP_SUCCESS) return sent;
  FRefusedReferrals.clear();
  MsgPtr res(awaitReply(msgid, LDAP_MSG_ALL, deadline ? *deadline : requestDeadline(),
                        clientTimeout(), operation));
  // Also sets the handle's diagnostic text, for the error message.
  int rc = LDAP_OTHER;
  if (ldap_parse_result(ldappld, res.get(), &rc, nullptr, nullptr, nullptr, nullptr, 0) !=
      LDAP_SUCCESS)
    rc = LDAP_OTHER;
  if (reply) *reply = res.release();
  return rc;
}

// ---------------------------------------------------------------------------
// Connect and disconnect

void TLDAPSession::unbindHandle() {
  LDAP* ld = ldappld;
  ldappld = nullptr;
  // What was sent ahead goes with the handle.
  FReadAhead->forget();
  if (!ld) return;
  takeChased(ld);
  const int rc = ldap_unbind_ext_s(ld, nullptr, nullptr);
  if (rc != LDAP_SUCCESS && rc != LDAP_SERVER_DOWN)
    vx::showError(QStringLiteral("LDAP error: %1!").arg(LdapErrorText(rc)));
}

namespace {

// The certificates the server sent, leaf first; only the leaf when the chain
// cannot be had. libldap hands out the leaf alone (LDAP_OPT_X_TLS_PEERCERT);
// the rest comes from the TLS session of its GnuTLS build, whose
// LDAP_OPT_X_TLS_SSL_CTX points at a record that starts with the gnutls
// session. The chain is used only when its first certificate is that leaf.
QList<QByteArray> peerCertificates(LDAP* ld) {
  QList<QByteArray> chain;
  berval cert{0, nullptr};
  if (ldap_get_option(ld, LDAP_OPT_X_TLS_PEERCERT, &cert) != LDAP_OPT_SUCCESS || !cert.bv_val)
    return chain;
  chain << QByteArray(cert.bv_val, qsizetype(cert.bv_len));
  ber_memfree(cert.bv_val);
  void* tls = nullptr;
  if (ldap_get_option(ld, LDAP_OPT_X_TLS_SSL_CTX, &tls) != LDAP_OPT_SUCCESS || !tls) return chain;
  gnutls_session_t session = *static_cast<gnutls_session_t*>(tls);
  if (!session || gnutls_certificate_type_get(session) != GNUTLS_CRT_X509) return chain;
  unsigned count = 0;
  const gnutls_datum_t* peers = gnutls_certificate_get_peers(session, &count);
  if (!peers || count < 2) return chain;
  const QByteArray first(reinterpret_cast<const char*>(peers[0].data), qsizetype(peers[0].size));
  if (first != chain.first()) return chain;
  for (unsigned i = 1; i < count; ++i)
    chain << QByteArray(reinterpret_cast<const char*>(peers[i].data), qsizetype(peers[i].size));
  return chain;
}

}  // namespace

void TLDAPSession::checkCertificate(const QString& host, int port) {
  const QList<QByteArray> chain = peerCertificates(ldappld);
  const QByteArray der = chain.value(0);
  QString h = host;
  if (h.startsWith(u'[') && h.endsWith(u']')) h = h.mid(1, h.size() - 2);
  // What the server sent beyond its own certificate is untrusted: it only
  // helps to build the path to an anchor of ours.
  TCertTrust trust = OpenLdapCertTrust();
  if (const QString file = CaFile.isEmpty() ? CertificateCaFile() : CaFile; !file.isEmpty())
    trust.Files << file;
  const QStringList problems = VerifyServerCertificate(der, h, trust, chain.mid(1));
  if (problems.isEmpty()) return;
  // What the user accepted holds where it was accepted, not for any host.
  const QString where = QStringLiteral("%1:%2").arg(h.toLower()).arg(port);
  if (FAcceptedHere.contains({where, der}) ||
      (IsCertificateAccepted && IsCertificateAccepted(h, port, der)))
    return;
  if (!vx::interaction().acceptCertificate(h, problems, der)) throw EAbort();
  FAcceptedHere.append({where, der});
  if (OnCertificateAccepted) OnCertificateAccepted(h, port, der);
}

namespace {

bool isLdaps(const LDAPURLDesc& d) {
  return QByteArray(d.lud_scheme ? d.lud_scheme : "") == "ldaps";
}

int portOf(const LDAPURLDesc& d) {
  return d.lud_port > 0 ? d.lud_port : (isLdaps(d) ? LDAPS_PORT : LDAP_PORT);
}

// "ldap://host:port" of a referral's URL, the key of why it was refused.
QString serverOf(const LDAPURLDesc* d) {
  return QStringLiteral("%1://%2:%3")
      .arg(isLdaps(*d) ? QStringLiteral("ldaps") : QStringLiteral("ldap"),
           QString::fromUtf8(d->lud_host ? d->lud_host : ""))
      .arg(portOf(*d));
}

QString serverOf(const QString& url) {
  const QByteArray u = url.toUtf8();
  LDAPURLDesc* d = nullptr;
  if (ldap_url_parse(u.constData(), &d) != LDAP_URL_SUCCESS || !d) return url;
  const QString s = serverOf(d);
  ldap_free_urldesc(d);
  return s;
}

// Asked by libldap right after the TCP connect of each connection of the
// handle, before a byte is sent: a connection it refuses is not made, and a
// referral to it is not followed. (Refusing it later, in the rebind procedure,
// would leave a search that met it as a search reference waiting for it.)
struct ConnectFilter {
  std::function<bool(const LDAPURLDesc&)> allows;
};

int filterConnection(LDAP*, Sockbuf*, LDAPURLDesc* srv, sockaddr*, ldap_conncb* ctx) noexcept {
  try {
    return !srv || static_cast<ConnectFilter*>(ctx->lc_arg)->allows(*srv) ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

// libldap calls it with no socket buffer just before it frees the handle.
void forgetFilter(LDAP*, Sockbuf* sb, ldap_conncb* ctx) noexcept {
  if (sb) return;
  delete static_cast<ConnectFilter*>(ctx->lc_arg);
  delete ctx;
}

bool installConnectFilter(LDAP* ld, std::function<bool(const LDAPURLDesc&)> allows) {
  auto* cb = new ldap_conncb{&filterConnection, &forgetFilter,
                             new ConnectFilter{std::move(allows)}};
  if (ldap_set_option(ld, LDAP_OPT_CONNECT_CB, cb) == LDAP_OPT_SUCCESS) return true;
  delete static_cast<ConnectFilter*>(cb->lc_arg);
  delete cb;
  return false;
}

}  // namespace

int TLDAPSession::referralRebind(LDAP* ld, const char* url, ber_tag_t, ber_int_t,
                                 void* session) {
  // Called by libldap: nothing may be thrown from here.
  auto* s = static_cast<TLDAPSession*>(session);
  const QString target = serverOf(QString::fromUtf8(url ? url : ""));
  try {
    if (!s || ld != s->ldappld) return LDAP_LOCAL_ERROR;
    s->checkReferredConnection(target);
    return LDAP_SUCCESS;
  } catch (const EAbort&) {
    s->FRefusedReferrals.insert(target, QStringLiteral("its server certificate was refused."));
  } catch (const Exception& e) {
    s->FRefusedReferrals.insert(target, e.Message);
  } catch (...) {
    s->FRefusedReferrals.insert(target, QStringLiteral("it could not be checked."));
  }
  return LDAP_CONNECT_ERROR;
}

// The account's own server: the same host and port as the session's.
bool TLDAPSession::isOwnServer(const QString& host, int port) const {
  QString own = ldapServer.trimmed();
  if (own.startsWith(u'[') && own.endsWith(u']')) own = own.mid(1, own.size() - 2);
  return !host.isEmpty() && host.compare(own, Qt::CaseInsensitive) == 0 && port == ldapPort;
}

// While libldap runs the rebind procedure, the handle's requests go to the
// referred connection: the TLS and certificate calls below see that one. The
// account's credentials go to its own server, or over TLS to a server whose
// certificate holds for the referred host's name; any other referral is not
// followed at all, not even to read without them.
void TLDAPSession::checkReferredConnection(const QString& url) {
  const QByteArray u = url.toUtf8();
  LDAPURLDesc* desc = nullptr;
  if (ldap_url_parse(u.constData(), &desc) != LDAP_URL_SUCCESS || !desc)
    throw Exception(QStringLiteral("the address cannot be read."));
  const QString host = QString::fromUtf8(desc->lud_host ? desc->lud_host : "");
  const int port = portOf(*desc);
  ldap_free_urldesc(desc);
  if (host.isEmpty())
    throw Exception(QStringLiteral("it names no server."));
  const bool own = isOwnServer(host, port);
  if (!ldap_tls_inplace(ldappld) && (ldapSSL || ldapTLS)) {
    // A session that is private must not go on in clear.
    const int rc = ldap_start_tls_s(ldappld, nullptr, nullptr);
    if (rc != LDAP_SUCCESS)
      throw Exception(QStringLiteral("TLS could not be started with it (%1).").arg(LdapErrorText(rc)));
  }
  if (!own && !ldap_tls_inplace(ldappld))
    throw Exception(QStringLiteral("it names another server than the account's, and the "
                                   "connection to it is not encrypted."));
  if (ldap_tls_inplace(ldappld)) checkCertificate(host, port);
  bind();
}

bool TLDAPSession::textIsUtf8() const {
  return ldapVersion >= 3;
}

QByteArray TLDAPSession::toServerText(const QString& text) const {
  return textIsUtf8() ? text.toUtf8() : EncodeLegacyText(text);
}

QString TLDAPSession::fromServerText(const QByteArray& bytes) const {
  return textIsUtf8() ? QString::fromUtf8(bytes) : DecodeLegacyText(bytes);
}

void TLDAPSession::bind() {
  switch (ldapAuthMethod) {
    case 0: {
      const QByteArray dn = ldapUser.toUtf8();
      QByteArray pw = toServerText(ldapPassword);
      berval cred{ber_len_t(pw.size()), pw.data()};
      int msgid = 0;
      const int sent = ldap_sasl_bind(ldappld, dn.constData(), LDAP_SASL_SIMPLE, &cred, nullptr,
                                      nullptr, &msgid);
      pw.fill('\0');
      int rc = sent;
      if (sent == LDAP_SUCCESS) {
        // Bound before anything else happens: no window events meanwhile.
        MsgPtr res(awaitReply(msgid, LDAP_MSG_ALL, requestDeadline(), clientTimeout(),
                              {QLatin1String("bind")}, false));
        if (ldap_parse_result(ldappld, res.get(), &rc, nullptr, nullptr, nullptr, nullptr, 0) !=
            LDAP_SUCCESS)
          rc = LDAP_OTHER;
      }
      CheckLdapError(rc);
      break;
    }
    case 1:
    case 3: {
      if (ldapAuthMethod == 3) {
        // Negotiate with encryption: at least a 56-bit security layer.
        ber_len_t minSsf = 56;
        if (ldap_set_option(ldappld, LDAP_OPT_X_SASL_SSF_MIN, &minSsf) != LDAP_OPT_SUCCESS)
          CheckLdapError(LDAP_OTHER);
      }
      // The service is named as the account names the server: libldap would
      // take the name a reverse lookup of its address gives, which on many
      // machines is another ("localhost" for 127.0.0.1).
      if (ldap_set_option(ldappld, LDAP_OPT_X_SASL_NOCANON, LDAP_OPT_ON) != LDAP_OPT_SUCCESS)
        CheckLdapError(LDAP_OTHER);
      const TNegotiateCredentials creds(ldapUser, ldapPassword);
      const int rc = ldap_sasl_interactive_bind_s(ldappld, nullptr, "GSSAPI", nullptr, nullptr,
                                                  LDAP_SASL_QUIET, saslInteract, nullptr);
      if (rc == LDAP_TIMEOUT) timedOut({QLatin1String("bind")}, clientTimeout());
      CheckLdapError(rc);
      break;
    }
    default:
      throw Exception(QStringLiteral("Unsupported authentication method: %1!").arg(ldapAuthMethod));
  }
}

void TLDAPSession::applyLimits() {
  // Every option is set explicitly: libldap's defaults need not be ours.
  goingOn([this] { applyOption(LDAP_OPT_TIMELIMIT, fTimeLimit); });
  goingOn([this] { applyOption(LDAP_OPT_SIZELIMIT, fSizeLimit); });
  goingOn([this] { applyOption(LDAP_OPT_DEREF, fDerefAliases); });
  if (ldap_set_option(ldappld, LDAP_OPT_REFERRALS, fChaseReferrals ? LDAP_OPT_ON : LDAP_OPT_OFF) !=
      LDAP_OPT_SUCCESS)
    goingOn([this] { CheckLdapError(LDAP_OTHER); });
}

void TLDAPSession::Connect() {
  if (ldappld) Disconnect();
  FClosedByServer = false;
  open();
  fOnConnect->Execute(this);
}

void TLDAPSession::open() {
  if (!ldapUser.isEmpty() && ldapPassword.isEmpty()) {
    QString pw;
    if (!vx::interaction().inputText(QStringLiteral("Enter password"),
                                     QStringLiteral("Password for : %1").arg(ldapUser), pw, true,
                                     true))
      throw EAbort();
    ldapPassword = pw;
  }
  if (ldapAuthMethod == 0 && !ldapUser.isEmpty() && ldapPassword.isEmpty()) {
    // Servers take a name with an empty password as an anonymous bind and
    // report success: never send it.
    throw ErrLDAP(LDAP_INAPPROPRIATE_AUTH, 0,
                  QStringLiteral("LDAP error: The password for %1 is empty; a bind without a "
                                 "password would be anonymous!")
                      .arg(ldapUser));
  }
  ignoreBrokenPipes();
  const QByteArray uri = Uri().toUtf8();
  LDAP* ld = nullptr;
  const int irc = ldap_initialize(&ld, uri.constData());
  if (irc != LDAP_SUCCESS || !ld) {
    if (ld) ldap_unbind_ext_s(ld, nullptr, nullptr);
    throw ErrLDAP(
        unsigned(irc ? irc : LDAP_LOCAL_ERROR), 0,
        QStringLiteral("LDAP error: %1!").arg(LdapErrorText(irc ? irc : LDAP_LOCAL_ERROR)));
  }
  ldappld = ld;
  try {
    // A connection that would carry the credentials in clear to a server
    // other than the account's is not made.
    if (!installConnectFilter(ldappld, [this](const LDAPURLDesc& srv) {
          const QString host = QString::fromUtf8(srv.lud_host ? srv.lud_host : "");
          // Nothing to read there: refused before a byte goes out, so that
          // neither a certificate nor a bind can hold the search up.
          if (srv.lud_dn && isOwnPartition(QString::fromUtf8(srv.lud_dn))) return false;
          // A session with TLS starts it on a referred connection before
          // anything else goes there (referralRebind).
          if (isLdaps(srv) || ldapSSL || ldapTLS || isOwnServer(host, portOf(srv))) return true;
          FRefusedReferrals.insert(serverOf(&srv),
                                   QStringLiteral("it names another server than the account's, "
                                                  "and the connection to it is not encrypted."));
          return false;
        }))
      CheckLdapError(LDAP_OTHER);
    applyOption(LDAP_OPT_PROTOCOL_VERSION, ldapVersion);
    applyClientTimeout();
    CheckLdapError(ldap_set_rebind_proc(ldappld, &TLDAPSession::referralRebind, this));
    if (ldapSSL || ldapTLS) {
      // The handshake must complete whatever the certificate is: we check it
      // ourselves before anything else is sent.
      applyOption(LDAP_OPT_X_TLS_REQUIRE_CERT, LDAP_OPT_X_TLS_ALLOW);
      applyOption(LDAP_OPT_X_TLS_NEWCTX, 0);
    }
    // The connection is made now (and for ldaps its TLS handshake), so that
    // its replies are read ahead from the start.
    const int connected = ldap_connect(ldappld);
    if (connected == LDAP_TIMEOUT) timedOut({QLatin1String("connect")}, clientTimeout());
    CheckLdapError(connected);
    addReadAhead();
    if (ldapTLS && !ldapSSL) {
      const int rc = ldap_start_tls_s(ldappld, nullptr, nullptr);
      if (rc == LDAP_TIMEOUT) timedOut({QLatin1String("StartTLS")}, clientTimeout());
      CheckLdapError(rc);
    }
    if (ldapSSL || ldapTLS) checkCertificate(ldapServer, ldapPort);
    bind();
    if (ldapVersion < 3) PagedSearch = false;
    readOwnPartitions();
    applyLimits();
  } catch (...) {
    unbindHandle();
    throw;
  }
}

namespace {

bool closedByServer(const ErrLDAP& e) {
  return e.ErrorCode() == unsigned(LDAP_SERVER_DOWN);
}

// The connection failed under a request: nothing sent on it will be answered.
bool lostConnection(const ErrLDAP& e) {
  return closedByServer(e) || e.ErrorCode() == unsigned(LDAP_CONNECT_ERROR);
}

}  // namespace

void TLDAPSession::reading(const std::function<void()>& read) {
  if (!ReopenClosed) return read();
  try {
    read();
    return;
  } catch (const ErrLDAP& e) {
    if (!closedByServer(e) || !ldappld) throw;
  }
  reopen();
  read();
}

void TLDAPSession::reopen() {
  // The old handle holds no request: what it had sent failed with it.
  unbindHandle();
  FClosedByServer = true;
  open();
  FClosedByServer = false;
}

void TLDAPSession::writing(const std::function<void()>& write) {
  if (WritesHeld) return;
  FReadAhead->wrote();
  try {
    write();
  } catch (const ErrLDAP& e) {
    if (!ReopenClosed || !closedByServer(e) || !ldappld) throw;
    ErrLDAP failed = e;
    failed.Message += u'\n' + reopenAfterWrite();
    throw failed;
  }
}

QString TLDAPSession::reopenAfterWrite() {
  try {
    reopen();
  } catch (const std::exception& e) {
    return messageOf(e);
  }
  return QStringLiteral(
      "The server had closed the connection; it is open again. Whether the change reached the "
      "server is not known.");
}

// Each read from the connection takes what has arrived, not one message's
// bytes: a reply of several messages (the entries of a search and its result)
// then costs one wait instead of one per message.
void TLDAPSession::addReadAhead() {
  Sockbuf* sb = nullptr;
  if (ldap_get_option(ldappld, LDAP_OPT_SOCKBUF, &sb) != LDAP_OPT_SUCCESS || !sb) return;
  if (ber_sockbuf_ctrl(sb, LBER_SB_OPT_HAS_IO, &ber_sockbuf_io_readahead)) return;
  ber_sockbuf_add_io(sb, &ber_sockbuf_io_readahead, LBER_SBIOD_LEVEL_PROVIDER, nullptr);
}

void TLDAPSession::Disconnect() {
  FClosedByServer = false;
  if (!ldappld) return;
  try {
    fOnDisconnect->Execute(this);
  } catch (...) {
    unbindHandle();
    throw;
  }
  unbindHandle();
}

// ---------------------------------------------------------------------------
// Reading replies

namespace {

// One range of an attribute's values: "member;range=0-1499" holds values 0
// to 1499 of "member"; "member;range=1500-*" the rest, the last range.
struct TValueRange {
  QString name;
  qint64 low = 0;
  qint64 high = -1;  // -1: "*"
  bool last() const { return high < 0; }
};

// False for a name without a range option.
bool splitRange(const QString& type, TValueRange& r) {
  // Every attribute of every entry passes here; few carry options at all.
  if (!type.contains(u';')) return false;
  static const QRegularExpression range(QStringLiteral("^(.+);range=(\\d{1,15})-(\\d{1,15}|\\*)$"),
                                        QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch m = range.match(type);
  if (!m.hasMatch()) return false;
  r.name = m.captured(1);
  r.low = m.captured(2).toLongLong();
  r.high = m.captured(3) == u'*' ? -1 : m.captured(3).toLongLong();
  return true;
}

// Why a range the server answered with cannot be taken, empty when it can:
// each range starts where the one before ended (`from`) and, but for the
// last, holds as many values as it names, and no fewer than the first one
// (`page`, the server's range size): a server that hands out a value or none
// at a time would be asked about as often as it likes.
QString rangeFault(const TValueRange& r, qint64 count, qint64 from, qint64 page) {
  if (r.low > from)
    return QStringLiteral("the values from number %1 to %2 are missing").arg(from).arg(r.low - 1);
  if (r.low < from) return QStringLiteral("values from number %1 came twice").arg(r.low);
  if (r.last()) return {};
  const qint64 width = r.high - r.low + 1;
  if (width <= 0 || count == 0) return QStringLiteral("the range from number %1 is empty").arg(r.low);
  if (count != width)
    return QStringLiteral("the range %1-%2 holds %3 values").arg(r.low).arg(r.high).arg(count);
  if (page > 0 && width < page)
    return QStringLiteral("the range %1-%2 is smaller than the first one of %3 values")
        .arg(r.low)
        .arg(r.high)
        .arg(page);
  return {};
}

}  // namespace

bool TLDAPSession::readAttributes(LDAPMessage* msg, TLdapAttributeList* list) {
  TLdapEntry* entry = list->Entry();
  const bool reading = entry && (entry->State() & esReading);
  const bool utf8 = textIsUtf8();
  BerElement* raw = nullptr;
  berval dn{0, nullptr};
  const int parsed = ldap_get_dn_ber(ldappld, msg, &raw, &dn);
  const BerPtr ber(raw);
  if (parsed != LDAP_SUCCESS) return false;
  // The whole entry first, so that its list is made at its size.
  vx::TEntryReading& r = *FReading;
  r.attributes.clear();
  r.values.clear();
  vx::TAttributeWalk walk(ber.get());
  berval type{0, nullptr};
  bool ranged = false;
  size_t bytes = 0;
  for (size_t before = 0; walk.next(type, r.values); before = r.values.size())
    r.attributes.push_back({type, r.values.size() - before});
  for (const berval& v : r.values)
    if (v.bv_len <= vx::TValueBytes::kAlone) bytes += v.bv_len + 1;
  vx::TValueBytes copies(bytes);
  list->Reserve(list->Count() + int(r.attributes.size()));
  r.names.restart();
  const berval* values = r.values.data();
  for (const vx::TEntryReading::TAttribute& a : r.attributes) {
    const vx::TNameCache::TName& name = r.names.next(a.name);
    ranged = ranged || name.ranged;
    TLdapAttribute* attr = list->Add(name.text);
    attr->fState |= asBrowse;
    // Values are merged by their bytes, the first of equal values staying.
    const std::span<const berval> kept = r.distinct.of({values, a.count});
    values += a.count;
    if (kept.empty()) continue;
    attr->fValues.reserve(qsizetype(kept.size()));
    for (const berval& v : kept)
      attr->fValues.push_back(std::unique_ptr<TLdapAttributeData>(
          new TLdapAttributeData(attr, copies.copy(v.bv_val, v.bv_len), utf8, reading)));
    if (!reading) {
      attr->fState |= asModified;
      if (entry) entry->fState |= esModified;
    }
  }
  return ranged;
}

void TLDAPSession::requireEntryOf(LDAPMessage* entry, const QString& dn) {
  // Where aliases are dereferenced as the base is found, an alias is
  // answered by the entry it names.
  if (fDerefAliases & LDAP_DEREF_FINDING) return;
  char* raw = ldap_get_dn(ldappld, entry);
  const QString got = raw ? fromServerText(QByteArray(raw)) : QString();
  if (raw) ldap_memfree(raw);
  if (NormalizedDn(got) != NormalizedDn(dn))
    throw ErrLDAP(LDAP_OTHER, 0,
                  QStringLiteral("LDAP error: the server answered the read of %1 with the entry "
                                 "%2!")
                      .arg(dn, got));
}

void TLDAPSession::readRanges(const QString& dn, TLdapAttributeList* list) {
  QByteArray dnText;
  // The whole read of the entry waits no longer than one request would.
  const QDeadlineTimer deadline = requestDeadline();
  for (TLdapAttribute* attr : *list) {
    TValueRange range;
    if (!splitRange(attr->fName, range)) continue;
    const QString name = range.name;
    const auto refuse = [&](const QString& why) {
      throw ErrLDAP(LDAP_OTHER, 0,
                    QStringLiteral("LDAP error: the server gave the values of %1 of %2 in ranges "
                                   "that cannot be put together: %3!")
                        .arg(name, dn, why));
    };
    const qint64 page = range.last() ? 0 : range.high - range.low + 1;
    if (const QString why = rangeFault(range, qint64(attr->fValues.size()), range.low, 0);
        !why.isEmpty())
      refuse(why);
    if (dnText.isNull()) dnText = toServerText(dn);
    const int op = attr->fValues.empty() ? ModOpUnchanged : attr->fValues.front()->fModOp;
    while (!range.last()) {
      const qint64 from = range.high + 1;
      NameArray asked({QStringLiteral("%1;range=%2-*").arg(name).arg(from)});
      int msgid = 0;
      LDAPMessage* raw = nullptr;
      const int sent = ldap_search_ext(ldappld, dnText.constData(), LDAP_SCOPE_BASE,
                                       "(objectClass=*)", asked.get(), 0, nullptr, nullptr,
                                       nullptr, -1, &msgid);
      const int rc = finishRequest(sent, msgid, {QLatin1String("read of "), dn}, &raw, &deadline);
      MsgPtr res(raw);
      CheckLdapError(rc);
      TLdapAttributeList part(nullptr);
      if (LDAPMessage* e = res ? ldap_first_entry(ldappld, res.get()) : nullptr) {
        requireEntryOf(e, dn);
        (void)readAttributes(e, &part);
      }
      bool answered = false;
      for (TLdapAttribute* got : part) {
        TValueRange gotRange;
        if (!splitRange(got->fName, gotRange) ||
            gotRange.name.compare(name, Qt::CaseInsensitive) != 0)
          continue;
        if (const QString why = rangeFault(gotRange, qint64(got->fValues.size()), from, page);
            !why.isEmpty())
          refuse(why);
        range = gotRange;
        answered = true;
        for (auto& v : got->fValues) {
          v->fAttribute = attr;
          v->fEntry = attr->Entry();
          v->fModOp = op;
          v->fOnServer = op == ModOpUnchanged;
          attr->fValues.push_back(std::move(v));
        }
        got->fValues.clear();
        break;
      }
      // A server that hands out nothing more would be asked for ever.
      if (!answered)
        throw ErrLDAP(LDAP_OTHER, 0,
                      QStringLiteral("LDAP error: the server gave the values of %1 of %2 only "
                                     "up to number %3!")
                          .arg(name, dn)
                          .arg(from));
    }
    attr->fName = name;
  }
}

// One entry of a reply. With values, they stay in the entry's compact block
// until first asked for; the entry reads as browsed (values unchanged) then.
std::unique_ptr<TLdapEntry> TLDAPSession::readResultEntry(LDAPMessage* msg, bool NoValues) {
  BerElement* raw = nullptr;
  berval dn{0, nullptr};
  const bool parsed = ldap_get_dn_ber(ldappld, msg, &raw, &dn) == LDAP_SUCCESS;
  const BerPtr ber(raw);
  auto entry = std::make_unique<TLdapEntry>(this, QString());
  if (NoValues || !parsed) {
    if (parsed && dn.bv_val)
      entry->fdn = fromServerText(QByteArray(dn.bv_val, qsizetype(dn.bv_len)));
  } else {
    if (!FBlockBuilder) FBlockBuilder = std::make_unique<vx::TEntryBlockBuilder>();
    FBlockBuilder->start();
    vx::TAttributeWalk walk(ber.get());
    std::vector<berval>& values = FReading->values;
    berval type{0, nullptr};
    bool ranged = false;
    for (values.clear(); walk.next(type, values); values.clear()) {
      ranged = ranged || vx::hasRangeOption(type);
      FBlockBuilder->add(type, values);
    }
    // The DN is decoded when first asked for, from the block.
    entry->FPacked = FBlockBuilder->finish(dn, textIsUtf8());
    entry->FDnPending = true;
    if (ranged) FRangedEntries.push_back(entry.get());
  }
  if (!NoValues) entry->fState = esBrowse;
  return entry;
}

void TLDAPSession::AddResultEntries(LDAPMessage* Reply, bool NoValues, TLdapEntryList* Result) {
  for (LDAPMessage* e = ldap_first_entry(ldappld, Reply); e; e = ldap_next_entry(ldappld, e))
    Result->Add(readResultEntry(e, NoValues));
}

// ---------------------------------------------------------------------------
// Search and read

namespace {

void requireHandle(LDAP* ld) {
  if (!ld)
    throw ErrLDAP(LDAP_SERVER_DOWN, 0,
                  QStringLiteral("LDAP error: %1!").arg(LdapErrorText(LDAP_SERVER_DOWN)));
}

// " It refers to <url>, ...": where a result of the code "Referral" sends the
// client, for the error's message; empty when it names no address.
QString referralsOf(LDAP* ld, LDAPMessage* result) {
  char** refs = nullptr;
  int err = LDAP_SUCCESS;
  QStringList urls;
  if (result &&
      ldap_parse_result(ld, result, &err, nullptr, nullptr, &refs, nullptr, 0) == LDAP_SUCCESS &&
      refs)
    for (char** r = refs; *r; ++r) urls << QString::fromUtf8(*r);
  if (refs) ber_memvfree(reinterpret_cast<void**>(refs));
  return urls.isEmpty() ? QString() : QStringLiteral(" It refers to %1.").arg(urls.join(", "));
}

// The references of a search as the server gives them when they are not
// chased: where a chase that ended in "Referral" (a loop) led, which its
// result does not say.
QString unchasedReferences(LDAP* ld, const QByteArray& base, int scope, const QByteArray& filter) {
  int chase = 0;
  ldap_get_option(ld, LDAP_OPT_REFERRALS, &chase);
  ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  char noAttrs[] = LDAP_NO_ATTRS;
  char* attrs[] = {noAttrs, nullptr};
  timeval tv{10, 0};
  LDAPMessage* raw = nullptr;
  const int rc = ldap_search_ext_s(ld, base.constData(), scope, filter.constData(), attrs, 1,
                                   nullptr, nullptr, &tv, 0, &raw);
  ldap_set_option(ld, LDAP_OPT_REFERRALS, chase ? LDAP_OPT_ON : LDAP_OPT_OFF);
  QStringList urls;
  for (LDAPMessage* r = raw ? ldap_first_reference(ld, raw) : nullptr; r;
       r = ldap_next_reference(ld, r)) {
    char** refs = nullptr;
    if (ldap_parse_reference(ld, r, &refs, nullptr, 0) == LDAP_SUCCESS && refs)
      for (char** u = refs; *u; ++u) urls << QString::fromUtf8(*u);
    if (refs) ber_memvfree(reinterpret_cast<void**>(refs));
  }
  if (raw) ldap_msgfree(raw);
  (void)rc;
  return urls.join(QStringLiteral(", "));
}

void sizeLimitWarning(int wholeReads) {
  if (wholeReads > 0) return;
  vx::interaction().message(vx::MessageKind::Warning, QStringLiteral("Warning"),
                            LdapErrorText(LDAP_SIZELIMIT_EXCEEDED));
}

}  // namespace

void TLDAPSession::throwReferral(LDAPMessage* result) {
  unsigned ext = 0;
  QString refs = referralsOf(ldappld, result);
  const QString chased = takeChased(ldappld);
  if (refs.isEmpty() && !chased.isEmpty()) refs = QStringLiteral(" It refers to %1.").arg(chased);
  const QString msg = LdapErrorMessage(LDAP_REFERRAL, &ext) + refs + takeRefusedReferrals();
  throw ErrLDAP(unsigned(LDAP_REFERRAL), ext, msg);
}

void TLDAPSession::requireOpen() {
  if (!ldappld && FClosedByServer && ReopenClosed) reopen();
  requireHandle(ldappld);
}

void TLDAPSession::plainSearch(const QByteArray& filter, const QByteArray& base, int scope,
                               char** attrs, bool noValues, TLdapEntryList* Result,
                               bool sizeLimitIsError) {
  int msgid = 0;
  LDAPMessage* raw = nullptr;
  const int sent = ldap_search_ext(ldappld, base.constData(), scope, filter.constData(), attrs,
                                   noValues ? 1 : 0, nullptr, nullptr, nullptr, -1, &msgid);
  const QString baseText = QString::fromUtf8(base);
  const int rc = finishRequest(sent, msgid, {QLatin1String("search in "), baseText}, &raw);
  MsgPtr res(raw);
  if (rc == LDAP_SIZELIMIT_EXCEEDED && !sizeLimitIsError) {
    if (res) AddResultEntries(res.get(), noValues, Result);
    FIncompleteSearch = LdapErrorText(LDAP_SIZELIMIT_EXCEEDED);
    sizeLimitWarning(fWholeReads);
    return;
  }
  if (rc == LDAP_REFERRAL) {
    noteChased(ldappld, unchasedReferences(ldappld, base, scope, filter));
    throwReferral(res.get());
  }
  CheckLdapError(rc);
  if (res) {
    AddResultEntries(res.get(), noValues, Result);
    for (LDAPMessage* r = ldap_first_reference(ldappld, res.get()); r;
         r = ldap_next_reference(ldappld, r))
      noteReferences(r);
  }
}

namespace {

// The DN of a referral's URL; empty when it names none.
QString dnOf(const QString& url) {
  const QByteArray u = url.toUtf8();
  LDAPURLDesc* d = nullptr;
  if (ldap_url_parse(u.constData(), &d) != LDAP_URL_SUCCESS || !d) return QString();
  const QString dn = QString::fromUtf8(d->lud_dn ? d->lud_dn : "");
  ldap_free_urldesc(d);
  return dn;
}

// DNs compared as a domain controller does: attribute types and values
// ignoring case, blanks around the separators dropped.
QString dnKey(const QString& dn) {
  static const QRegularExpression blanks(QStringLiteral("\\s*([,=])\\s*"));
  return dn.trimmed().toUpper().replace(blanks, QStringLiteral("\\1"));
}

}  // namespace

void TLDAPSession::readOwnPartitions() {
  fOwnPartitions.clear();
  // Only a domain controller names its configuration partition; a directory
  // that cannot tell loses nothing, its references count as before.
  try {
    TLdapEntryList list;
    NameArray names({QStringLiteral("configurationNamingContext"),
                     QStringLiteral("schemaNamingContext"), QStringLiteral("defaultNamingContext"),
                     QStringLiteral("namingContexts")});
    plainSearch("(objectClass=*)", "", LDAP_SCOPE_BASE, names.get(), false, &list, false);
    if (list.Count() == 0) return;
    TLdapAttributeList* a = list[0]->Attributes();
    auto values = [a](const char* name) {
      QStringList v;
      if (TLdapAttribute* at = a->AttributeOf(QString::fromLatin1(name)))
        for (int i = 0; i < at->ValueCount(); ++i) v << at->Values(i)->AsString();
      return v;
    };
    const QStringList config = values("configurationNamingContext");
    if (config.isEmpty()) return;
    const QStringList domain = values("defaultNamingContext");
    QStringList own = config + values("schemaNamingContext");
    // The other naming contexts of a domain controller are its application
    // partitions (the DNS zones); the domain's own is searched, not skipped.
    for (const QString& nc : values("namingContexts"))
      if (!domain.contains(nc, Qt::CaseInsensitive)) own << nc;
    for (const QString& dn : own) fOwnPartitions << dnKey(dn);
  } catch (const std::exception&) {
    fOwnPartitions.clear();
  }
}

bool TLDAPSession::isOwnPartition(const QString& dn) const {
  return !dn.isEmpty() && fOwnPartitions.contains(dnKey(dn));
}

// A search reference that reaches the caller was not followed (libldap
// follows those it can): the entries behind it are missing from the result,
// unless it names a partition of the directory's own that holds none.
void TLDAPSession::noteReferences(LDAPMessage* msg) {
  char** refs = nullptr;
  QStringList urls;
  if (ldap_parse_reference(ldappld, msg, &refs, nullptr, 0) == LDAP_SUCCESS && refs)
    for (char** r = refs; *r; ++r)
      if (const QString url = QString::fromUtf8(*r); !isOwnPartition(dnOf(url))) urls << url;
  if (refs) ber_memvfree(reinterpret_cast<void**>(refs));
  if (urls.isEmpty()) return;
  // Why each was refused, when it was.
  for (QString& url : urls) {
    const QString server = serverOf(url);
    if (FRefusedReferrals.contains(server))
      url += QStringLiteral(" (") + FRefusedReferrals.value(server) + u')';
  }
  if (!FIncompleteSearch.isEmpty()) FIncompleteSearch += QStringLiteral("; ");
  FIncompleteSearch += QStringLiteral("referral not followed: ") + urls.join(QStringLiteral(", "));
}

// One page of a paged search, the one after `cookie`, each entry turned into
// an entry as it arrives, so that the server sends the rest of the page
// meanwhile. Gives the result code of the page, and its result message (with
// the page control) in `done`.
int TLDAPSession::streamPage(const QByteArray& base, int scope, const QByteArray& filter,
                             char** attrs, bool noValues, QByteArray& cookie, timeval& timeout,
                             int waitMs, TLdapEntryList* Result, LDAPMessage** done) {
  berval c{ber_len_t(cookie.size()), cookie.isEmpty() ? nullptr : cookie.data()};
  LDAPControl* pc = nullptr;
  CheckLdapError(
      ldap_create_page_control(ldappld, ber_int_t(PageSize > 0 ? PageSize : 100), &c, 1, &pc));
  const std::unique_ptr<LDAPControl, void (*)(LDAPControl*)> page(pc, &ldap_control_free);
  LDAPControl* ctrls[] = {pc, nullptr};
  int msgid = 0;
  int rc = ldap_search_ext(ldappld, base.constData(), scope, filter.constData(), attrs,
                           noValues ? 1 : 0, ctrls, nullptr, &timeout, -1, &msgid);
  if (rc != LDAP_SUCCESS) return rc;
  const QDeadlineTimer deadline(waitMs);
  const QString baseText = QString::fromUtf8(base);
  for (;;) {
    MsgPtr msg(awaitReply(msgid, LDAP_MSG_ONE, deadline, waitMs,
                          {QLatin1String("search in "), baseText}));
    const int type = ldap_msgtype(msg.get());
    if (type == LDAP_RES_SEARCH_ENTRY) {
      Result->Add(readResultEntry(msg.get(), noValues));
    } else if (type == LDAP_RES_SEARCH_REFERENCE) {
      noteReferences(msg.get());
    } else if (type == LDAP_RES_SEARCH_RESULT) {
      int err = LDAP_OTHER;
      if (ldap_parse_result(ldappld, msg.get(), &err, nullptr, nullptr, nullptr, nullptr, 0) !=
          LDAP_SUCCESS)
        err = LDAP_OTHER;
      *done = msg.release();
      return err;
    }
    // intermediate messages carry no entry
  }
}

// The cookie of the next page, from the page response control of a page's
// result; empty after the last page.
QByteArray TLDAPSession::nextPageCookie(LDAPMessage* result) {
  QByteArray next;
  LDAPControl** rctrls = nullptr;
  int err = 0;
  if (!result ||
      ldap_parse_result(ldappld, result, &err, nullptr, nullptr, nullptr, &rctrls, 0) !=
          LDAP_SUCCESS ||
      !rctrls)
    return next;
  if (LDAPControl* pr = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, rctrls, nullptr)) {
    ber_int_t estimate = 0;
    berval nc{0, nullptr};
    if (ldap_parse_pageresponse_control(ldappld, pr, &estimate, &nc) == LDAP_SUCCESS) {
      if (nc.bv_val) next = QByteArray(nc.bv_val, qsizetype(nc.bv_len));
      ber_memfree(nc.bv_val);
    }
  }
  ldap_controls_free(rctrls);
  return next;
}

// Tells the server to drop the rest of the paged result set.
void TLDAPSession::abandonPages(const QByteArray& base, int scope, const QByteArray& filter,
                                char** attrs, QByteArray& cookie, timeval& timeout,
                                const QString& baseText) {
  if (cookie.isEmpty()) return;
  berval c{ber_len_t(cookie.size()), cookie.data()};
  LDAPControl* pc = nullptr;
  if (ldap_create_page_control(ldappld, 0, &c, 0, &pc) != LDAP_SUCCESS) return;
  LDAPControl* ctrls[] = {pc, nullptr};
  int msgid = 0;
  const int sent = ldap_search_ext(ldappld, base.constData(), scope, filter.constData(), attrs, 1,
                                   ctrls, nullptr, &timeout, -1, &msgid);
  ldap_control_free(pc);
  CheckLdapError(
      finishRequest(sent, msgid, {QLatin1String("end of the paged search in "), baseText}));
}

// The pages one after the other until the last, a size limit or the caller's
// abort. False, with nothing added, when the server does not page.
bool TLDAPSession::pagedSearch(const QByteArray& filter, const QByteArray& base,
                               const QString& baseText, int scope, char** attrs, bool noValues,
                               TLdapEntryList* Result, const TSearchCallback& SearchProc) {
  QByteArray cookie;
  int pages = 0;
  timeval timeout{kPageTimeoutSeconds, 0};
  // How long this side waits for a page.
  const int pageWaitMs = clientTimeout() > 0 ? std::min(clientTimeout(), kPageTimeoutSeconds * 1000)
                                             : kPageTimeoutSeconds * 1000;
  for (;;) {
    const int before = Result ? Result->Count() : 0;
    LDAPMessage* raw = nullptr;
    const int rc =
        streamPage(base, scope, filter, attrs, noValues, cookie, timeout, pageWaitMs, Result, &raw);
    MsgPtr res(raw);
    if (rc == LDAP_UNAVAILABLE_CRITICAL_EXTENSION || rc == LDAP_UNWILLING_TO_PERFORM) {
      // A plain search now would append every entry once more.
      if (pages > 0 || (Result && Result->Count() != before)) CheckLdapError(rc);
      PagedSearch = false;
      return false;
    }
    if (rc == LDAP_REFERRAL) {
      noteChased(ldappld, unchasedReferences(ldappld, base, scope, filter));
      throwReferral(res.get());
    }
    if (rc != LDAP_SUCCESS && rc != LDAP_SIZELIMIT_EXCEEDED) CheckLdapError(rc);
    cookie = res ? nextPageCookie(res.get()) : QByteArray();
    ++pages;
    bool stop = false;
    if (rc == LDAP_SIZELIMIT_EXCEEDED) {
      FIncompleteSearch = LdapErrorText(LDAP_SIZELIMIT_EXCEEDED);
      sizeLimitWarning(fWholeReads);
      stop = true;
    } else if (SearchProc) {
      SearchProc(Result, stop);
    }
    if (stop) {
      abandonPages(base, scope, filter, attrs, cookie, timeout, baseText);
      return true;
    }
    if (cookie.isEmpty()) return true;
  }
}

void TLDAPSession::Search(const QString& Filter, const QString& Base, int Scope,
                          const QStringList& attrs, bool NoValues, TLdapEntryList* Result,
                          const TSearchCallback& SearchProc) {
  requireOpen();
  FIncompleteSearch.clear();
  FRefusedReferrals.clear();
  const QByteArray filter = Filter.isEmpty() ? QByteArray("(objectClass=*)") : toServerText(Filter);
  const QByteArray base = toServerText(Base);
  NameArray names(attrs);
  const int before = Result ? Result->Count() : 0;
  reading([&] {
    // What a closed connection left of a first try goes.
    while (Result && Result->Count() > before) Result->Delete(Result->Count() - 1);
    FRangedEntries.clear();
    if (!PagedSearch ||
        !pagedSearch(filter, base, Base, Scope, names.get(), NoValues, Result, SearchProc))
      plainSearch(filter, base, Scope, names.get(), NoValues, Result, false);
    const std::vector<TLdapEntry*> ranged = std::exchange(FRangedEntries, {});
    for (TLdapEntry* entry : ranged) readRanges(entry->dn(), entry->Attributes());
  });
}

bool TLDAPSession::peerClosed() const {
  int fd = -1;
  if (!ldappld || ldap_get_option(ldappld, LDAP_OPT_DESC, &fd) != LDAP_OPT_SUCCESS || fd < 0)
    return false;
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

int TLDAPSession::sendRead(const QByteArray& dn, char** attrs, int& msgid) {
  return ldap_search_ext(ldappld, dn.constData(), LDAP_SCOPE_BASE, "(objectClass=*)", attrs, 0,
                         nullptr, nullptr, nullptr, -1, &msgid);
}

void TLDAPSession::readEntryAttributes(TLdapEntry* Entry, const QStringList& names,
                                       TLdapAttributeList* list, TReadKind kind) {
  requireOpen();
  // The walk's reads ask for what the session's reads ahead ask for.
  NameArray asked(kind == TReadKind::Asked ? names : QStringList());
  char** attrs = kind == TReadKind::Asked       ? asked.get()
                 : kind == TReadKind::Operational ? operationalNames()
                                                  : nullptr;
  reading([&] {
    // A read sent ahead is waited for from now on, as one sent now would be.
    int msgid =
        kind == TReadKind::Asked ? 0 : FReadAhead->take(Entry->dn(), kind == TReadKind::Operational);
    if (msgid != 0 && peerClosed()) {
      // Its answer may have come before the server went away; the read goes
      // now, as it would have, and meets the closed connection.
      ldap_abandon_ext(ldappld, msgid, nullptr, nullptr);
      FReadAhead->clear();
      msgid = 0;
    }
    const int sent =
        msgid != 0 ? LDAP_SUCCESS : sendRead(toServerText(Entry->dn()), attrs, msgid);
    LDAPMessage* raw = nullptr;
    const int rc = finishRequest(sent, msgid, {QLatin1String("read of "), Entry->dn()}, &raw);
    MsgPtr res(raw);
    CheckLdapError(rc);
    LDAPMessage* e = res ? ldap_first_entry(ldappld, res.get()) : nullptr;
    if (!e) return;
    requireEntryOf(e, Entry->dn());
    // A first try that failed at a later range leaves nothing behind.
    const int before = list->Count();
    try {
      if (readAttributes(e, list)) readRanges(Entry->dn(), list);
    } catch (...) {
      while (list->Count() > before) list->Remove(list->Count() - 1);
      throw;
    }
  });
}

void TLDAPSession::ReadEntry(TLdapEntry* Entry) {
  try {
    readEntryAttributes(Entry, {}, Entry->Attributes(), TReadKind::User);
    if (!fOperationalAttrs.isEmpty())
      readEntryAttributes(Entry, fOperationalAttrs, Entry->OperationalAttributes(),
                          TReadKind::Operational);
  } catch (const ErrLDAP& e) {
    // A lost connection took the reads in flight with it; otherwise only
    // this entry is done with.
    if (lostConnection(e))
      FReadAhead->forget();
    else
      FReadAhead->drop(Entry->dn());
    throw;
  } catch (...) {
    FReadAhead->drop(Entry->dn());
    throw;
  }
}

void TLDAPSession::ReadEntry(TLdapEntry* Entry, const QStringList& Attributes) {
  readEntryAttributes(Entry, Attributes, Entry->Attributes(), TReadKind::Asked);
}

void TLDAPSession::ReadAhead(const QStringList& Dns) {
  FReadAhead->start(ldappld ? Dns : QStringList(), !fOperationalAttrs.isEmpty());
}

void TLDAPSession::EndReadAhead() {
  FReadAhead->clear();
}

QString TLDAPSession::Lookup(const QString& sBase, const QString& sFilter, const QString& sResult,
                             int Scope) {
  requireOpen();
  NameArray attrs({sResult});
  const QByteArray base = toServerText(sBase);
  const QByteArray filter = toServerText(sFilter);
  MsgPtr res;
  reading([&] {
    int msgid = 0;
    LDAPMessage* raw = nullptr;
    const int sent = ldap_search_ext(ldappld, base.constData(), Scope, filter.constData(),
                                     attrs.get(), 0, nullptr, nullptr, nullptr, -1, &msgid);
    const int rc = finishRequest(sent, msgid, {QLatin1String("search in "), sBase}, &raw);
    res.reset(raw);
    if (rc != LDAP_SIZELIMIT_EXCEEDED) CheckLdapError(rc);
  });
  LDAPMessage* e = res ? ldap_first_entry(ldappld, res.get()) : nullptr;
  if (!e) return QString();
  const QByteArray name = sResult.toUtf8();
  berval** vals = ldap_get_values_len(ldappld, e, name.constData());
  QString r;
  if (vals && vals[0]) {
    const QByteArray b(vals[0]->bv_val, qsizetype(vals[0]->bv_len));
    r = fromServerText(b);
  }
  if (vals) ldap_value_free_len(vals);
  return r;
}

QString TLDAPSession::GetDn(const QString& sFilter) {
  requireOpen();
  NameArray attrs({QStringLiteral("objectclass")});
  const QByteArray base = toServerText(Base);
  const QByteArray filter = toServerText(sFilter);
  MsgPtr res;
  reading([&] {
    int msgid = 0;
    LDAPMessage* raw = nullptr;
    const int sent = ldap_search_ext(ldappld, base.constData(), LDAP_SCOPE_SUBTREE,
                                     filter.constData(), attrs.get(), 1, nullptr, nullptr, nullptr,
                                     -1, &msgid);
    const int rc = finishRequest(sent, msgid, {QLatin1String("search in "), Base}, &raw);
    res.reset(raw);
    if (rc != LDAP_SIZELIMIT_EXCEEDED) CheckLdapError(rc);
  });
  LDAPMessage* e = res ? ldap_first_entry(ldappld, res.get()) : nullptr;
  if (!e) return QString();
  char* dn = ldap_get_dn(ldappld, e);
  QString r = dn ? fromServerText(QByteArray(dn)) : QString();
  if (dn) ldap_memfree(dn);
  return r;
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// The records of one add or modify request; values point into the entry.
class TModRequest {
 public:
  void add(int op, const QString& name, const std::vector<const QByteArray*>& values) {
    names_.push_back(name.toUtf8());
    records_.push_back(LDAPMod{});
    LDAPMod* m = &records_.back();
    m->mod_op = op;
    m->mod_type = names_.back().data();
    m->mod_bvalues = nullptr;
    if (!values.empty() || !(op & LDAP_MOD_BVALUES)) mods_.push_back(m);
    if (values.empty()) return;
    std::vector<berval*>& arr = valueArrays_.emplace_back();
    arr.reserve(values.size() + 1);
    for (const QByteArray* v : values) {
      bervals_.push_back(berval{ber_len_t(v->size()), const_cast<char*>(v->constData())});
      arr.push_back(&bervals_.back());
    }
    arr.push_back(nullptr);
    m->mod_bvalues = arr.data();
  }
  [[nodiscard]] bool empty() const { return mods_.empty(); }
  LDAPMod** records() {
    mods_.push_back(nullptr);
    return mods_.data();
  }

 private:
  std::deque<QByteArray> names_;
  std::deque<LDAPMod> records_;
  std::deque<std::vector<berval*>> valueArrays_;
  std::deque<berval> bervals_;
  std::vector<LDAPMod*> mods_;
};

std::vector<const QByteArray*> presentValues(const TLdapAttribute* a) {
  std::vector<const QByteArray*> values;
  for (int i = 0; i < a->ValueCount(); ++i)
    if (const TLdapAttributeData* v = a->Values(i); v->IsPresent() && v->DataSize() > 0)
      values.push_back(&v->Data());
  return values;
}

// What a change of an attribute read from the server does to it there: the
// bytes that go and the bytes that come. A value put back as it was is in
// neither, and what nobody here touched is left to the server, so that the
// changes other clients made since the read stay.
void valueChanges(const TLdapAttribute* a, std::vector<const QByteArray*>& gone,
                  std::vector<const QByteArray*>& come) {
  QSet<QByteArray> kept;
  for (int i = 0; i < a->ValueCount(); ++i) {
    const TLdapAttributeData* v = a->Values(i);
    const bool present = v->IsPresent() && v->DataSize() > 0;
    if (v->OnServer()) {
      if (present && v->Data() == v->ServerData()) {
        kept.insert(v->Data());
        continue;
      }
      gone.push_back(&v->ServerData());
    }
    if (present) come.push_back(&v->Data());
  }
  // Bytes that go and come again (two values swapped) stay where they are;
  // bytes the attribute keeps, or that come twice, come no more.
  QHash<QByteArray, int> going;
  for (const QByteArray* g : gone) ++going[*g];
  std::vector<const QByteArray*> coming;
  for (const QByteArray* c : come) {
    if (auto it = going.find(*c); it != going.end() && it.value() > 0) {
      --it.value();
      kept.insert(*c);
    } else if (!kept.contains(*c)) {
      kept.insert(*c);
      coming.push_back(c);
    }
  }
  std::vector<const QByteArray*> leaving;
  for (const QByteArray* g : gone)
    if (auto it = going.find(*g); it != going.end() && it.value() > 0) {
      --it.value();
      leaving.push_back(g);
    }
  gone = std::move(leaving);
  come = std::move(coming);
}

// The bytes the server holds for the attribute's values as they were read.
std::vector<const QByteArray*> serverValues(const TLdapAttribute* a) {
  std::vector<const QByteArray*> values;
  for (int i = 0; i < a->ValueCount(); ++i)
    if (const TLdapAttributeData* v = a->Values(i); v->OnServer())
      values.push_back(&v->ServerData());
  return values;
}

// The attributes of a modify that go whole: none at first; after the server
// could not compare the values of one, those sent by value that the schema
// gives no equality rule (or does not know), or every one when it names none.
class TWholeAttributes {
 public:
  [[nodiscard]] bool holds(const QString& name) const {
    return all_ || names_.contains(name.toLower());
  }
  [[nodiscard]] bool retried() const { return retried_; }
  void retry(const QStringList& sentByValue, const TLDAPSchema* schema) {
    retried_ = true;
    for (const QString& name : sentByValue) {
      const TValueMatch match = ValueMatchOf(schema, name);
      if (match == TValueMatch::None || match == TValueMatch::Unknown)
        names_.insert(name.toLower());
    }
    if (names_.isEmpty()) all_ = true;
  }

 private:
  QSet<QString> names_;
  bool all_ = false;
  bool retried_ = false;
};

// The values a modify adds, by attribute.
using TAddedValues = std::vector<std::pair<const TLdapAttribute*, std::vector<const QByteArray*>>>;

// Why the server refused a modify with "value already exists": the value
// the entry keeps that differs from an added one in case only, when there is
// one; else the attributes that get values.
QString valueHeldMessage(const TLDAPSession* session, const QString& dn,
                         const TAddedValues& added) {
  QStringList names;
  for (const auto& [a, values] : added) {
    names << a->Name();
    for (const QByteArray* v : values)
      for (int i = 0; i < a->ValueCount(); ++i) {
        const TLdapAttributeData* kept = a->Values(i);
        if (!kept->OnServer() || !kept->IsPresent() || kept->Data() != kept->ServerData() ||
            kept->Data() == *v)
          continue;
        const QString keptText = session->fromServerText(kept->Data());
        const QString text = session->fromServerText(*v);
        if (keptText.compare(text, Qt::CaseInsensitive) == 0)
          return QStringLiteral(
                     "%1 already holds \"%2\" in %3, which the server takes as the same value as "
                     "\"%4\": nothing was written.")
              .arg(dn, keptText, a->Name(), text);
      }
  }
  return QStringLiteral(
             "%1 already holds a value that this change adds to %2: nothing was "
             "written. Read it again to see what it holds.")
      .arg(dn, names.join(QStringLiteral(", ")));
}

}  // namespace

void TLDAPSession::WriteEntry(TLdapEntry* Entry) {
  requireOpen();
  const bool isNew = Entry->State() & esNew;
  // A changed value of an attribute read from the server goes as a delete of
  // its old bytes and an add of the new ones, and a removed one as a delete
  // of its bytes, also when it was the last: a replace or a delete of the
  // whole attribute would undo what others changed since. A server that
  // cannot compare values of an attribute (no equality rule: jpegPhoto,
  // audio) takes none of them one by one; that attribute is sent whole.
  TWholeAttributes whole;
  for (;;) {
    TModRequest request;
    TAddedValues added;
    QStringList byValue;
    for (TLdapAttribute* a : *Entry->Attributes()) {
      const TLdapAttributeStates st = a->State();
      if (isNew) {
        // An add request carries what the attribute holds.
        request.add(LDAP_MOD_ADD | LDAP_MOD_BVALUES, a->Name(), presentValues(a));
        continue;
      }
      if (!(st & (asDeleted | asModified))) continue;
      const bool valueWise = !whole.holds(a->Name());
      if (st & asDeleted) {
        // Values removed one by one go by value; an attribute deleted as a
        // whole, or read without its values, goes whole.
        const std::vector<const QByteArray*> gone = valueWise && !(st & asDeletedWhole)
                                                        ? serverValues(a)
                                                        : std::vector<const QByteArray*>{};
        if (gone.empty()) {
          request.add(LDAP_MOD_DELETE, a->Name(), {});
          continue;
        }
        byValue << a->Name();
        request.add(LDAP_MOD_DELETE | LDAP_MOD_BVALUES, a->Name(), gone);
        continue;
      }
      if (st & asBrowse) {
        std::vector<const QByteArray*> gone, come;
        valueChanges(a, gone, come);
        if (gone.empty() && come.empty()) continue;
        if (!valueWise) {
          request.add(LDAP_MOD_REPLACE | LDAP_MOD_BVALUES, a->Name(), presentValues(a));
          continue;
        }
        byValue << a->Name();
        request.add(LDAP_MOD_DELETE | LDAP_MOD_BVALUES, a->Name(), gone);
        request.add(LDAP_MOD_ADD | LDAP_MOD_BVALUES, a->Name(), come);
        if (!come.empty()) added.push_back({a, std::move(come)});
        continue;
      }
      if (a->InReplaceSet()) {
        // Set as a whole by the program (a password): one replace.
        request.add(LDAP_MOD_REPLACE | LDAP_MOD_BVALUES, a->Name(), presentValues(a));
        continue;
      }
      std::vector<const QByteArray*> values[2];
      for (int i = 0; i < a->ValueCount(); ++i) {
        const TLdapAttributeData* v = a->Values(i);
        // An empty value to add is a place kept for one (an editor's row), as
        // in the add and replace above: no server takes it.
        if (v->ModOp() == ModOpAdd && v->DataSize() > 0) values[0].push_back(&v->Data());
        if (v->ModOp() == ModOpDelete) values[1].push_back(&v->ServerData());
      }
      request.add(LDAP_MOD_DELETE | LDAP_MOD_BVALUES, a->Name(), values[1]);
      if (!values[0].empty()) added.push_back({a, values[0]});
      request.add(LDAP_MOD_ADD | LDAP_MOD_BVALUES, a->Name(), std::move(values[0]));
    }
    if (request.empty()) return;
    const QByteArray dn = toServerText(Entry->dn());
    // One retry, with what the first try sent by value and cannot be compared.
    const bool valuesMayGoWhole = !whole.retried() && !byValue.isEmpty();
    bool goWhole = false;
    writing([&] {
      int msgid = 0;
      const int sent =
          isNew ? ldap_add_ext(ldappld, dn.constData(), request.records(), nullptr, nullptr, &msgid)
                : ldap_modify_ext(ldappld, dn.constData(), request.records(), nullptr, nullptr,
                                  &msgid);
      const int rc = finishRequest(sent, msgid, {QLatin1String("write of "), Entry->dn()});
      if (rc == LDAP_INAPPROPRIATE_MATCHING && valuesMayGoWhole) {
        goWhole = true;
        return;
      }
      if (rc == LDAP_TYPE_OR_VALUE_EXISTS && !isNew) {
        // The server takes a value this change adds as one the entry holds
        // (by its rule, or since someone else added it).
        try {
          CheckLdapError(rc);
        } catch (const ErrLDAP& e) {
          throw ErrLDAP(e.ErrorCode(), e.ExtErrorCode(),
                        valueHeldMessage(this, Entry->dn(), added) + u'\n' + e.Message);
        }
      }
      if (rc == LDAP_NO_SUCH_ATTRIBUTE && !isNew) {
        // A value or an attribute this change takes away is gone.
        try {
          CheckLdapError(rc);
        } catch (const ErrLDAP& e) {
          throw ErrLDAP(e.ErrorCode(), e.ExtErrorCode(),
                        QStringLiteral("Someone else changed %1 since it was read: nothing was "
                                       "written. Read it again to see the changes.\n%2")
                            .arg(Entry->dn(), e.Message));
        }
      }
      CheckLdapError(rc);
    });
    if (!goWhole) return;
    std::unique_ptr<TLDAPSchema> read;
    TLDAPSchema* schema = WriteSchema();
    if (!schema) {
      read = std::make_unique<TLDAPSchema>(this);
      schema = read.get();
    }
    whole.retry(byValue, schema);
  }
}

void TLDAPSession::DeleteEntry(const QString& adn) {
  requireOpen();
  const QByteArray dn = toServerText(adn);
  writing([&] {
    int msgid = 0;
    const int sent = ldap_delete_ext(ldappld, dn.constData(), nullptr, nullptr, &msgid);
    CheckLdapError(finishRequest(sent, msgid, {QLatin1String("delete of "), adn}));
  });
}

unsigned TLDAPSession::RenameEntry(const QString& OldDn, const QString& NewRdn,
                                   const QString& NewParent, bool FailOnError) {
  requireOpen();
  const QByteArray oldDn = toServerText(OldDn);
  const QString newRdn = NewRdn.isEmpty() ? FirstRdn(OldDn) : NewRdn;
  if (WritesHeld) return unsigned(LDAP_SUCCESS);
  const QByteArray rdn = toServerText(newRdn);
  const QByteArray parent = toServerText(NewParent);
  // An empty parent keeps the entry where it is (libldap would take "" as the
  // root).
  int msgid = 0;
  const int sent =
      ldap_rename(ldappld, oldDn.constData(), rdn.constData(),
                  NewParent.isEmpty() ? nullptr : parent.constData(), 1, nullptr, nullptr, &msgid);
  int rc = LDAP_OTHER;
  try {
    rc = finishRequest(sent, msgid, {QLatin1String("rename of "), OldDn});
  } catch (const ErrLDAP& e) {
    if (!ReopenClosed || e.ErrorCode() != unsigned(LDAP_SERVER_DOWN) || !ldappld) throw;
    ErrLDAP failed = e;
    failed.Message += u'\n' + reopenAfterWrite();
    throw failed;
  }
  if (rc == LDAP_SUCCESS) {
    const QString parentDn = NewParent.isEmpty() ? ParentDn(OldDn) : NewParent;
    TEntryRename renamed{OldDn, parentDn.isEmpty() ? newRdn : newRdn + u',' + parentDn};
    fOnRename->Execute(&renamed);
  }
  if (FailOnError) CheckLdapError(rc);
  return unsigned(rc);
}

void TLDAPSession::ModifySet(const QString& Filter, const QString& Base, int Scope,
                             const QStringList& argNames, const QStringList& argVals,
                             const QStringList& argNewVals, int ModOp) {
  TLdapEntryList list;
  Search(Filter, Base, Scope, argNames, false, &list);
  for (TLdapEntry* entry : list) {
    for (qsizetype i = 0; i < argNames.size(); ++i) {
      TLdapAttribute* attr = entry->GetNamedAttribute(argNames[i]);
      const QString oldVal = argVals.value(i);
      const QString newVal = argNewVals.value(i);
      switch (ModOp) {
        case LDAP_MOD_ADD:
          attr->AddValue(newVal);
          break;
        case LDAP_MOD_DELETE:
          attr->DeleteValue(oldVal);
          break;
        case LDAP_MOD_REPLACE:
          if (attr->IndexOf(oldVal) >= 0) {
            attr->DeleteValue(oldVal);
            attr->AddValue(newVal);
          }
          break;
        default:
          break;
      }
      entry->Write();
    }
  }
}
