// Kerberos credentials for Negotiate binds over MIT krb5 and its GSSAPI.

#include "directory/Negotiate.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5.h>
#include <pwd.h>
#include <unistd.h>

#include "directory/LDAPClasses.h"

namespace {

// The text adds the final full stop, so a cause is passed without one.
[[noreturn]] void fail(int ldapCode, const QString& cause) {
  throw ErrLDAP(unsigned(ldapCode), 0,
                QStringLiteral("LDAP error! %1: %2.").arg(LdapErrorText(ldapCode), cause));
}

// Copies the message before giving it back to the library. The constructor passes a null context
// when none could be made.
QString krbText(krb5_context ctx, krb5_error_code code) {
  const char* m = krb5_get_error_message(ctx, code);
  const QString text = QString::fromUtf8(m);
  krb5_free_error_message(ctx, m);
  return text;
}

// The mechanism's own text of a GSSAPI failure (the minor code says why).
QString gssText(OM_uint32 major, OM_uint32 minor) {
  QStringList parts;
  auto collect = [&](OM_uint32 code, int type) {
    // One code can have several texts; more is the library's place in them and returns to 0 after
    // the last. A failing call ends the loop and keeps the texts got so far.
    OM_uint32 more = 0, st = 0;
    do {
      gss_buffer_desc buf = GSS_C_EMPTY_BUFFER;
      if (GSS_ERROR(gss_display_status(&st, code, type, gss_mech_krb5, &more, &buf))) break;
      parts << QString::fromUtf8(static_cast<const char*>(buf.value), qsizetype(buf.length));
      gss_release_buffer(&st, &buf);
    } while (more != 0);
  };
  if (minor != 0) collect(minor, GSS_C_MECH_CODE);
  // The major code only names the general kind of failure, so it is used when the minor code gave
  // no text.
  if (parts.isEmpty()) collect(major, GSS_C_GSS_CODE);
  return parts.join(QStringLiteral("; "));
}

// What keeps a request for initial credentials from succeeding, in words the
// user can act on, followed by Kerberos's own text.
[[noreturn]] void failInitialCredentials(krb5_context ctx, krb5_error_code code,
                                         const QString& principal) {
  // Stays a local error unless the case concerns the account or its password; those become invalid
  // credentials, which lets a caller tell a wrong logon from a Kerberos set-up or network problem.
  int ldapCode = LDAP_LOCAL_ERROR;
  QString cause;
  switch (code) {
    case KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN:
      ldapCode = LDAP_INVALID_CREDENTIALS;
      cause = QStringLiteral("The Kerberos principal %1 is unknown to the KDC");
      break;
    case KRB5KDC_ERR_PREAUTH_FAILED:
    // When the KDC asks for no pre-authentication, a wrong password shows up only here, as a reply
    // that cannot be decrypted.
    case KRB5KRB_AP_ERR_BAD_INTEGRITY:
      ldapCode = LDAP_INVALID_CREDENTIALS;
      cause = QStringLiteral("The password of %1 is wrong");
      break;
    case KRB5KDC_ERR_KEY_EXP:
      ldapCode = LDAP_INVALID_CREDENTIALS;
      cause = QStringLiteral("The password of %1 has expired");
      break;
    case KRB5KDC_ERR_CLIENT_REVOKED:
      ldapCode = LDAP_INVALID_CREDENTIALS;
      cause = QStringLiteral("The account %1 is disabled or locked");
      break;
    case KRB5_KDC_UNREACH:
      cause = QStringLiteral("No KDC of the realm of %1 can be reached");
      break;
    case KRB5KRB_AP_ERR_SKEW:
      cause = QStringLiteral("The clocks of this computer and of the KDC differ too much to "
                             "get a ticket for %1");
      break;
    case KRB5_REALM_UNKNOWN:
    case KRB5_REALM_CANT_RESOLVE:
    case KRB5_CONFIG_NODEFREALM:
      cause = QStringLiteral("No KDC is configured for the realm of %1");
      break;
    default:
      cause = QStringLiteral("No Kerberos ticket can be got for %1");
      break;
  }
  // The principal is filled in before Kerberos's text is joined on, so a percent sign in that text
  // is not taken for a placeholder.
  fail(ldapCode, cause.arg(principal) + QStringLiteral(" (") + krbText(ctx, code) + u')');
}

// The login name of the process's user, as kinit takes it without a name.
QByteArray loginName() {
  // Goes by the effective user. The record belongs to the C library and a later call may overwrite
  // it, hence the copy; a user without a record gives an empty name.
  const passwd* pw = getpwuid(geteuid());
  return pw && pw->pw_name ? QByteArray(pw->pw_name) : QByteArray();
}

}  // namespace

// Owns the Kerberos handles. The constructor's throws still run this destructor, as d is complete
// by then, so each handle must be either null or valid whenever something can fail.
struct TNegotiateCredentials::Private {
  krb5_context ctx = nullptr;
  krb5_principal client = nullptr;
  krb5_ccache cache = nullptr;
  // True once this thread's GSSAPI cache name points at our cache, and so has to be put back.
  bool threadCacheSet = false;

  ~Private() {
    OM_uint32 minor = 0;
    // Back to the default cache of the environment for this thread.
    if (threadCacheSet) gss_krb5_ccache_name(&minor, nullptr, nullptr);
    // The order matters: the thread lets go of the cache name first, the cache is destroyed with
    // its tickets, and the context goes last because the other calls need it. The reset acts on
    // the calling thread, so the object must die on the thread that made it.
    if (cache) krb5_cc_destroy(ctx, cache);
    if (client) krb5_free_principal(ctx, client);
    if (ctx) krb5_free_context(ctx);
  }

  void checkDefaultCache();
  void parseClient(const QString& user);
  QString clientName() const;
  void getInitialCredentials(const QString& password);
  void useCacheOnThisThread();
};

TNegotiateCredentials::TNegotiateCredentials(const QString& user, const QString& password)
    : d(std::make_unique<Private>()) {
  // With neither name nor password the user's existing ticket is to serve; the context stays null
  // and no cache is made.
  if (user.isEmpty() && password.isEmpty()) {
    d->checkDefaultCache();
    return;
  }
  const krb5_error_code rc = krb5_init_context(&d->ctx);
  if (rc != 0)
    fail(LDAP_LOCAL_ERROR,
         QStringLiteral("Kerberos cannot be used (%1)").arg(krbText(nullptr, rc)));
  d->parseClient(user);
  // Checked after parsing so that the message can name the principal, which may have come from the
  // default cache.
  if (password.isEmpty())
    fail(LDAP_INVALID_CREDENTIALS, QStringLiteral("No password was given for %1")
                                       .arg(d->clientName()));
  d->getInitialCredentials(password);
  // Comes last, so the thread does not switch to a cache that has no ticket yet.
  d->useCacheOnThisThread();
}

TNegotiateCredentials::~TNegotiateCredentials() = default;

// Acquires a credential only to learn whether one can be had, and releases it at once. The
// mechanism set limits the question to Kerberos.
void TNegotiateCredentials::Private::checkDefaultCache() {
  OM_uint32 minor = 0;
  gss_OID_set_desc mechs{1, gss_mech_krb5};
  gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
  const OM_uint32 major = gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs,
                                           GSS_C_INITIATE, &cred, nullptr, nullptr);
  if (!GSS_ERROR(major)) {
    gss_release_cred(&minor, &cred);
    return;
  }
  fail(LDAP_LOCAL_ERROR,
       QStringLiteral("No Kerberos ticket of the logged-on user can be used (%1); log on with "
                      "kinit or enter a user name and password")
           .arg(gssText(major, minor)));
}

// A password without a name is taken for the principal of the default cache, or failing that for
// the login name.
void TNegotiateCredentials::Private::parseClient(const QString& user) {
  QByteArray name = user.toUtf8();
  if (name.isEmpty()) {
    krb5_ccache def = nullptr;
    if (krb5_cc_default(ctx, &def) == 0) {
      if (krb5_cc_get_principal(ctx, def, &client) != 0) client = nullptr;
      // Closes the handle only; destroying it would delete the user's own tickets.
      krb5_cc_close(ctx, def);
    }
    if (client) return;
    name = loginName();
  }
  const krb5_error_code rc = krb5_parse_name(ctx, name.constData(), &client);
  if (rc == 0) return;
  // Leaves nothing for the destructor to free.
  client = nullptr;
  // A name without a realm needs a default one, so its absence is reported as a configuration
  // problem and not as a malformed name.
  if (rc == KRB5_CONFIG_NODEFREALM) failInitialCredentials(ctx, rc, QString::fromUtf8(name));
  fail(LDAP_INVALID_CREDENTIALS, QStringLiteral("%1 is not a Kerberos principal name (%2)")
                                     .arg(QString::fromUtf8(name), krbText(ctx, rc)));
}

QString TNegotiateCredentials::Private::clientName() const {
  char* text = nullptr;
  if (krb5_unparse_name(ctx, client, &text) != 0) return QString();
  const QString name = QString::fromUtf8(text);
  krb5_free_unparsed_name(ctx, text);
  return name;
}

void TNegotiateCredentials::Private::getInitialCredentials(const QString& password) {
  // A unique cache in memory keeps these tickets inside the process and leaves the user's default
  // cache as it is.
  krb5_error_code rc = krb5_cc_new_unique(ctx, "MEMORY", nullptr, &cache);
  if (rc != 0) {
    // The destructor destroys any cache that is not null, so a failed one must not stay set.
    cache = nullptr;
    failInitialCredentials(ctx, rc, clientName());
  }
  krb5_get_init_creds_opt* opt = nullptr;
  rc = krb5_get_init_creds_opt_alloc(ctx, &opt);
  // Makes the library store the ticket in our cache itself, which is why creds below is freed
  // without being read.
  if (rc == 0) rc = krb5_get_init_creds_opt_set_out_ccache(ctx, opt, cache);
  if (rc == 0) {
    QByteArray pw = password.toUtf8();
    krb5_creds creds{};
    // No prompter: nothing may be asked on the terminal, and an expired
    // password is reported rather than changed.
    rc = krb5_get_init_creds_password(ctx, &creds, client, pw.data(), nullptr, nullptr, 0,
                                      nullptr, opt);
    // Overwrites this UTF-8 copy whether or not the request succeeded.
    pw.fill('\0');
    if (rc == 0) krb5_free_cred_contents(ctx, &creds);
  }
  if (opt) krb5_get_init_creds_opt_free(ctx, opt);
  if (rc != 0) failInitialCredentials(ctx, rc, clientName());
}

void TNegotiateCredentials::Private::useCacheOnThisThread() {
  // The type prefix is needed, as in MEMORY:name; a bare name would be taken for a file.
  const QByteArray name =
      QByteArray(krb5_cc_get_type(ctx, cache)) + ':' + krb5_cc_get_name(ctx, cache);
  OM_uint32 minor = 0;
  const OM_uint32 major = gss_krb5_ccache_name(&minor, name.constData(), nullptr);
  if (GSS_ERROR(major))
    fail(LDAP_LOCAL_ERROR, QStringLiteral("The Kerberos ticket of %1 cannot be used (%2)")
                               .arg(clientName(), gssText(major, minor)));
  // Set only after success, so the destructor does not reset a thread that was never switched.
  threadCacheSet = true;
}
