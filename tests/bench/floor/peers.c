/* What both floors share: the connections to the three peers, the service's
 * requests and replies, and the statements' values. */
#include <arpa/inet.h>
#include <ctype.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "floor.h"

// Opens the connections to the directory, the database and the service, and turns plan data into
// what goes over them: statement parameters, HTTP requests, and the bounds of the replies. A
// failed connection, search or allocation ends the process through die with status 1, so callers
// have no error codes to test. column_text and param_text return borrowed pointers, while the
// request builders return buffers that the caller has to free. Apart from the insert total in
// replan_due, nothing is remembered between calls.
void die(const char *fmt, ...) {
  va_list a;
  va_start(a, fmt);
  fputs("floor: ", stderr);
  vfprintf(stderr, fmt, a);
  fputc('\n', stderr);
  va_end(a);
  exit(1);
}

void *xmalloc(size_t n) {
  // malloc(0) may return NULL, so one byte is asked for and NULL can only mean failure.
  void *p = malloc(n ? n : 1);
  if (!p) die("out of memory");
  return p;
}

void *xrealloc(void *p, size_t n) {
  p = realloc(p, n ? n : 1);
  if (!p) die("out of memory");
  return p;
}

char *xstrdup(const char *s) {
  size_t n = strlen(s) + 1;
  return memcpy(xmalloc(n), s, n);
}

double now_seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

double cpu_seconds(void) {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         (double)(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

/* ---- LDAP ---------------------------------------------------------------- */

LDAP *ldap_open_bound(const Setup *s) {
  LDAP *ld = NULL;
  if (ldap_initialize(&ld, s->ldap_uri) != LDAP_SUCCESS) die("ldap_initialize %s", s->ldap_uri);
  int v3 = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &v3);
  // Keeps libldap from following referrals to other servers, which would add round trips.
  ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  struct berval cred = {strlen(s->bind_pw), (char *)s->bind_pw};
  int rc = ldap_sasl_bind_s(ld, s->bind_dn, LDAP_SASL_SIMPLE, &cred, NULL, NULL, NULL);
  if (rc != LDAP_SUCCESS) die("bind: %s", ldap_err2string(rc));
  return ld;
}

// Repeats the search with the server's cookie until an empty one comes back. With a page size of
// 100 and full pages, 250 children take three searches, each counted in ldap_ops. The caller frees
// the strings and the array, which is NULL when there are no children.
char **ldap_children(LDAP *ld, const char *dn, const Setup *s, int *n, Counts *c) {
  char **dns = NULL;
  *n = 0;
  char *attrs[] = {"objectclass", NULL};
  struct berval *cookie = NULL;
  for (;;) {
    LDAPControl *page = NULL;
    if (ldap_create_page_control(ld, s->page_size, cookie, 1, &page) != LDAP_SUCCESS)
      die("page control");
    LDAPControl *ctrls[] = {page, NULL};
    LDAPMessage *res = NULL;
    ++c->ldap_ops;
    int rc = ldap_search_ext_s(ld, dn, LDAP_SCOPE_ONELEVEL, s->filter, attrs, 0, ctrls, NULL,
                               NULL, -1, &res);
    ldap_control_free(page);
    // The cookie was encoded into the page control and has been sent, so it can go before the next
    // one is read.
    if (cookie) ber_bvfree(cookie);
    cookie = NULL;
    if (rc != LDAP_SUCCESS) die("one-level search of %s: %s", dn, ldap_err2string(rc));
    for (LDAPMessage *e = ldap_first_entry(ld, res); e; e = ldap_next_entry(ld, e)) {
      char *d = ldap_get_dn(ld, e);
      dns = xrealloc(dns, sizeof(char *) * (size_t)(*n + 1));
      dns[(*n)++] = xstrdup(d);
      ldap_memfree(d);
    }
    LDAPControl **sctrls = NULL;
    ldap_parse_result(ld, res, NULL, NULL, NULL, NULL, &sctrls, 0);
    LDAPControl *pr = sctrls ? ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, sctrls, NULL) : NULL;
    if (pr) {
      ber_int_t estimate = 0;
      struct berval cv = {0, NULL};
      if (ldap_parse_pageresponse_control(ld, pr, &estimate, &cv) == LDAP_SUCCESS && cv.bv_len)
        cookie = ber_bvdup(&cv);
      if (cv.bv_val) ldap_memfree(cv.bv_val);
    }
    if (sctrls) ldap_controls_free(sctrls);
    ldap_msgfree(res);
    if (!cookie) return dns;
  }
}

// Only the RDN is upper-cased, as the ticked names already are. Both strings must end together:
// "ou=Sales" matches "OU=SALES", "ou=Sales2" does not.
static int ticked(const Setup *s, const char *rdn) {
  for (int i = 0; i < s->nticked; ++i) {
    const char *t = s->ticked[i];
    size_t k = 0;
    while (t[k] && rdn[k] && toupper((unsigned char)rdn[k]) == (unsigned char)t[k]) ++k;
    if (!t[k] && !rdn[k]) return 1;
  }
  return 0;
}

// Judges by the start of the first RDN, in either case. "CN=Ann,OU=X" gives 'P' at any level,
// whereas an OU at level 0 gives 'U' only if ticked, and other types give 0.
int child_kind(const Setup *s, const char *child, int level) {
  const char *comma = strchr(child, ',');
  char rdn[1024];
  snprintf(rdn, sizeof rdn, "%.*s", comma ? (int)(comma - child) : (int)strlen(child), child);
  if (strncasecmp(rdn, "CN=", 3) == 0) return 'P';
  if (strncasecmp(rdn, "OU=", 3) != 0) return 0;
  return level == 0 && !ticked(s, rdn) ? 0 : 'U';
}

struct berval *entry_value(LDAP *ld, LDAPMessage *res, const char *attr) {
  LDAPMessage *e = ldap_first_entry(ld, res);
  return e ? (struct berval *)ldap_get_values_len(ld, e, attr) : NULL;
}

/* ---- PostgreSQL ---------------------------------------------------------- */

PGconn *pg_open(const Setup *s) {
  PGconn *c = PQconnectdb(s->pg);
  if (PQstatus(c) != CONNECTION_OK) die("PostgreSQL: %s", PQerrorMessage(c));
  PQclear(PQexec(c, "SET TIME ZONE 'UTC'"));
  PQclear(PQexec(c, "SET plan_cache_mode = auto"));  // as the driver plans
  return c;
}

// A missing row, a missing column and a null all read as an empty string, so callers cannot tell
// them apart. The text belongs to r and goes with PQclear.
const char *column_text(const PGresult *r, const char *column) {
  if (!r || PQntuples(r) == 0) return "";
  int c = PQfnumber(r, column);
  return c < 0 || PQgetisnull(r, 0, c) ? "" : PQgetvalue(r, 0, c);
}

const char *param_text(const Param *p, PGresult **results) {
  if (p->kind == '#') return column_text(results[p->ref], p->text);
  return p->kind == '=' ? p->text : "";
}

// Starts each value as NULL, which is what '~' and an attribute without a value send. Text and
// columns are borrowed, so the op and its results must outlive v.
void values_of(const Op *op, LDAP *ld, LDAPMessage *entry, PGresult **results, Values *v) {
  v->n = op->nparams;
  v->values = xmalloc(sizeof(char *) * (size_t)v->n);
  v->lengths = xmalloc(sizeof(int) * (size_t)v->n);
  v->formats = xmalloc(sizeof(int) * (size_t)v->n);
  v->owned = xmalloc((size_t)v->n);
  for (int i = 0; i < v->n; ++i) {
    const Param *p = &op->params[i];
    v->values[i] = NULL;
    v->lengths[i] = 0;
    v->formats[i] = 0;
    v->owned[i] = 0;
    switch (p->kind) {
      case '=':
        v->values[i] = p->text;
        v->lengths[i] = (int)p->len;
        break;
      case 'x':
        v->values[i] = p->text;
        v->lengths[i] = (int)p->len;
        v->formats[i] = 1;
        break;
      case '#':
        // A null column is passed on as an empty string, not as null.
        v->values[i] = column_text(results[p->ref], p->text);
        v->lengths[i] = (int)strlen(v->values[i]);
        break;
      case '@': {
        struct berval **vals = entry ? ldap_get_values_len(ld, ldap_first_entry(ld, entry), p->text)
                                     : NULL;
        if (vals && vals[0]) {
          // Copied because the value list is freed below; owned tells values_free to release it.
          char *b = xmalloc(vals[0]->bv_len);
          memcpy(b, vals[0]->bv_val, vals[0]->bv_len);
          v->values[i] = b;
          v->lengths[i] = (int)vals[0]->bv_len;
          v->formats[i] = 1;
          v->owned[i] = 1;
        }
        if (vals) ldap_value_free_len(vals);
        break;
      }
    }
  }
}

void values_free(Values *v) {
  for (int i = 0; i < v->n; ++i)
    if (v->owned[i]) free((void *)v->values[i]);
  free(v->owned);
  free(v->values);
  free(v->lengths);
  free(v->formats);
}

// One differing condition is enough, and an op without conditions runs too. A result without rows
// compares as an empty string.
int differs(const Op *op, PGresult **results) {
  for (int i = 0; i < op->nconds; ++i)
    if (strcmp(column_text(results[op->conds[i].ref], op->conds[i].column), op->conds[i].value))
      return 1;
  return op->nconds == 0;
}

// The total runs over the whole process, and other commands than INSERT are left out. After 60
// rows the answer is 0; 10 more make 70, which passes 64, so it is 1 and the next threshold is
// 128.
int replan_due(const PGresult *r) {
  static long inserted = 0, replan_at = 64;
  if (!r || strncmp(PQcmdStatus((PGresult *)r), "INSERT ", 7) != 0) return 0;
  inserted += atol(PQcmdTuples((PGresult *)r));
  if (inserted < replan_at) return 0;
  while (replan_at <= inserted) replan_at *= 2;
  return 1;
}

/* ---- the service --------------------------------------------------------- */

SSL_CTX *tls_context(const Setup *s) {
  SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx || SSL_CTX_load_verify_locations(ctx, s->ca_file, NULL) != 1)
    die("CA file %s", s->ca_file);
  // The handshake in tls_open fails unless the service's certificate leads back to the CA file.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, NULL);
  return ctx;
}

void quick_ack(int fd) {
  const int on = 1;
  // The kernel does not keep this option set for good, so it is asked for again around the
  // exchanges.
  setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

void tls_open(Tls *t, SSL_CTX *ctx, int port) {
  memset(t, 0, sizeof *t);
  t->fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {0};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(t->fd, (struct sockaddr *)&a, sizeof a) != 0) die("service: connect to %d", port);
  // Sends small requests at once instead of waiting for earlier data to be acknowledged.
  const int on = 1;
  setsockopt(t->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  t->ssl = SSL_new(ctx);
  SSL_set_fd(t->ssl, t->fd);
  SSL_set1_host(t->ssl, "127.0.0.1");
  if (SSL_connect(t->ssl) != 1) die("service: TLS handshake");
  t->in_cap = 65536;
  t->in = xmalloc(t->in_cap);
}

void tls_close(Tls *t) {
  // A NULL ssl marks a closed connection, so a second close does nothing.
  if (!t->ssl) return;
  SSL_shutdown(t->ssl);
  SSL_free(t->ssl);
  close(t->fd);
  free(t->in);
  t->ssl = NULL;
}

/* Appends src[0..n) to the growing buffer. */
static void put(char **b, size_t *len, size_t *cap, const char *src, size_t n) {
  // The extra byte is for the closing NUL, which len does not count. 5000 bytes put into an empty
  // buffer raise cap from 0 to 4096 and then 8192.
  if (*len + n + 1 > *cap) {
    while (*len + n + 1 > *cap) *cap = *cap ? *cap * 2 : 4096;
    *b = xrealloc(*b, *cap);
  }
  memcpy(*b + *len, src, n);
  *len += n;
  (*b)[*len] = 0;
}

/* The POST of a body, as the session sends it. */
static char *request_of(const char *action, const char *body, size_t blen, int port, size_t *len) {
  char head[1024];
  int hn = snprintf(head, sizeof head,
                    "POST /OstrelServer/OstrelService.svc HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                    "Content-Type: text/xml; charset=utf-8\r\nSOAPAction: %s\r\n"
                    "Content-Length: %zu\r\n\r\n",
                    port, action, blen);
  char *out = NULL;
  size_t olen = 0, ocap = 0;
  put(&out, &olen, &ocap, head, (size_t)hn);
  put(&out, &olen, &ocap, body, blen);
  *len = olen;
  return out;
}

/* src with every `a` replaced by `b` (and `c` by `d`, when c is given). */
static char *replaced(const char *src, size_t n, const char *a, const char *b, const char *c,
                      const char *d, size_t *len) {
  char *out = NULL;
  size_t olen = 0, ocap = 0;
  const size_t an = strlen(a), cn = c ? strlen(c) : 0;
  for (size_t i = 0; i < n;) {
    // Text put in is not searched again, and `a` is tried before `c`. Neither may be empty, as i
    // would then stand still.
    if (i + an <= n && memcmp(src + i, a, an) == 0) {
      put(&out, &olen, &ocap, b, strlen(b));
      i += an;
    } else if (c && i + cn <= n && memcmp(src + i, c, cn) == 0) {
      put(&out, &olen, &ocap, d, strlen(d));
      i += cn;
    } else {
      const char *next = memchr(src + i, a[0], n - i);
      const char *next2 = c ? memchr(src + i, c[0], n - i) : NULL;
      size_t stop = next ? (size_t)(next - src) : n;
      if (next2 && (size_t)(next2 - src) < stop) stop = (size_t)(next2 - src);
      // The byte at i starts like a marker but is none, so it is copied alone to keep the loop
      // moving. With marker "ab" and text "xa1", the pieces are "x", "a" and "1".
      if (stop == i) stop = i + 1;
      put(&out, &olen, &ocap, src + i, stop - i);
      i = stop;
    }
  }
  *len = olen;
  return out;
}

char *svc_request(const Plan *p, int env, const char *emp, const char *key, int port,
                  size_t *len) {
  const Envelope *e = &p->envs[env];
  size_t blen;
  // With key "0" no second marker is given, so a key marker in the body stays as it is.
  char *body = replaced(e->body, e->body_len, p->emp_marker, emp,
                        strcmp(key, "0") ? p->key_marker : NULL, key, &blen);
  char *out = request_of(e->action, body, blen, port, len);
  free(body);
  return out;
}

char *svc_lock_request(const Plan *p, char **ids, int n, int port, size_t *len) {
  char *items = NULL;
  size_t ilen = 0, icap = 0;
  // Makes items an empty string rather than NULL, so that replaced can take its length even when n
  // is 0.
  put(&items, &ilen, &icap, "", 0);
  for (int i = 0; i < n; ++i) {
    size_t k;
    char *one = replaced(p->lock_item, strlen(p->lock_item), p->emp_marker, ids[i], NULL, NULL, &k);
    put(&items, &ilen, &icap, one, k);
    free(one);
  }
  const Envelope *e = &p->envs[p->lock_env];
  size_t blen;
  // lock_item serves twice: filled in once per id above, and here, still with its marker, as the
  // text that the joined elements replace.
  char *body = replaced(e->body, e->body_len, p->lock_item, items, NULL, NULL, &blen);
  char *out = request_of(e->action, body, blen, port, len);
  free(body);
  free(items);
  return out;
}

size_t svc_reply_length(const Tls *t, int *ok) {
  const char *b = t->in;
  const size_t n = t->in_len;
  size_t end = 0;
  for (size_t i = 0; i + 3 < n; ++i)
    if (b[i] == '\r' && b[i + 1] == '\n' && b[i + 2] == '\r' && b[i + 3] == '\n') {
      end = i + 4;
      break;
    }
  // No blank line yet, so the head is incomplete. With a head of 120 bytes and a content length of
  // 300, the answer stays 0 until 420 bytes are in; bytes beyond those belong to the next reply.
  if (!end) return 0;
  size_t body = 0;
  // The name counts only at the start of a line; without it the body is taken as empty.
  for (size_t i = 0; i + 15 < end; ++i)
    if ((i == 0 || b[i - 1] == '\n') && strncasecmp(b + i, "content-length:", 15) == 0) {
      body = (size_t)strtoul(b + i + 15, NULL, 10);
      break;
    }
  if (n < end + body) return 0;
  *ok = n > 9 && strncmp(b, "HTTP/1.1 2", 10) == 0;
  return end + body;
}
