/* The protocol floor of a synchronisation run, in C over libldap, libpq and
 * OpenSSL: the run's round trips as the benchmark wrote them out (plan.c),
 * made one after the other (sequential.c) or overlapped (overlapped.c). */
#ifndef VX_FLOOR_H
#define VX_FLOOR_H

#include <ldap.h>
#include <libpq-fe.h>
#include <openssl/ssl.h>
#include <stddef.h>

/* ---- the plan ---------------------------------------------------------- */

/* A statement parameter: '=' text, '~' null, 'x' bytes, '@' the first value
 * of an attribute of the item's entry (bytes), '#' a column of the first row
 * of an earlier result of the same item (text). */
typedef struct {
  char kind;
  char *text; /* '=', 'x': the value; '@': the attribute; '#': the column */
  size_t len;
  int ref; /* '#': the op whose result it reads */
} Param;

/* The op runs only if one of its conditions differs. */
typedef struct {
  int ref;
  char *column;
  char *value;
} Cond;

typedef struct {
  int stmt;
  int nparams;
  Param *params;
  int nconds;
  Cond *conds;
  int kept; /* a later op, call or lock reads its result */
} Op;

typedef struct {
  int env;
  Param emp;
  char *key; /* "0": none */
} Call;

typedef struct {
  char kind; /* 'R' the prelude, 'U' a unit, 'P' a user */
  char *dn;
  Op *ops;
  int nops;
  Call *calls;
  int ncalls;
  Param *locks;
  int nlocks;
} Item;

typedef struct {
  char *text;      /* with positional parameters */
  int each_time;   /* planned at every execution, not prepared */
} Stmt;

typedef struct {
  char *name;
  char *action;
  char *body;
  size_t body_len;
} Envelope;

typedef struct {
  Stmt *stmts;
  int nstmts;
  Envelope *envs;
  int nenvs;
  char *emp_marker, *key_marker;
  char *lock_item; /* the one id element of the lock list */
  int lock_env;
  Item *items; /* items[0] is the prelude */
  int nitems;
} Plan;

int plan_read(const char *file, Plan *plan);
int plan_env(const Plan *plan, const char *name);

/* ---- the peers --------------------------------------------------------- */

typedef struct {
  const char *ldap_uri, *bind_dn, *bind_pw, *base, *filter;
  const char **ticked; /* upper case RDNs of the first level */
  int nticked;
  int page_size;
  const char *pg;
  int svc_port;
  const char *ca_file;
  const char *plan_file;
  int ldap_window, sql_depth, svc_conns, svc_depth;
} Setup;

typedef struct {
  long ldap_ops, sql_exec, sql_prepares, svc_calls;
} Counts;

void die(const char *fmt, ...) __attribute__((noreturn, format(printf, 1, 2)));
void *xmalloc(size_t n);
void *xrealloc(void *p, size_t n);
char *xstrdup(const char *s);

LDAP *ldap_open_bound(const Setup *s);
/* The DNs of a paged one-level search for objectclass; *n of them. */
char **ldap_children(LDAP *ld, const char *dn, const Setup *s, int *n, Counts *c);
/* What the walk does with a child of a level: 'P' a person read, 'U' a unit
   read and walked (at the first level only a ticked one), 0 passed over. */
int child_kind(const Setup *s, const char *child, int level);
/* The first value of an attribute of the first entry of a result. */
struct berval *entry_value(LDAP *ld, LDAPMessage *res, const char *attr);

PGconn *pg_open(const Setup *s);

typedef struct {
  int fd;
  SSL *ssl;
  char *in;
  size_t in_len, in_cap;
} Tls;

SSL_CTX *tls_context(const Setup *s);
void tls_open(Tls *t, SSL_CTX *ctx, int port);
void tls_close(Tls *t);
/* Acknowledge at once what comes in: a peer that writes the head of a reply
 * and its body apart would otherwise hold the body back for 40 ms. */
void quick_ack(int fd);
/* The request's bytes for an envelope with the employee id and key put in. */
char *svc_request(const Plan *p, int env, const char *emp, const char *key, int port,
                  size_t *len);
/* The lock of the employees, all in one call. */
char *svc_lock_request(const Plan *p, char **ids, int n, int port, size_t *len);
/* The length of the first whole reply in t->in, 0 while incomplete; *ok when
 * its status is 2xx. */
size_t svc_reply_length(const Tls *t, int *ok);

/* Text of a column of the first row; "" when there is none. */
const char *column_text(const PGresult *r, const char *column);
/* Parameters as libpq takes them. */
typedef struct {
  const char **values;
  int *lengths, *formats;
  char *owned; /* copies made for the statement */
  int n;
} Values;
void values_of(const Op *op, LDAP *ld, LDAPMessage *entry, PGresult **results, Values *v);
void values_free(Values *v);
int differs(const Op *op, PGresult **results);
/* The text of a param once its result is in (the employee id of a call). */
const char *param_text(const Param *p, PGresult **results);

/* Counts inserted rows; true when the plans are to be discarded, as the
 * driver discards them each time the inserted rows have doubled. */
int replan_due(const PGresult *r);

double now_seconds(void);
double cpu_seconds(void);

int run_sequential(const Setup *s, const Plan *p, Counts *c, double *seconds, double *cpu);
int run_overlapped(const Setup *s, const Plan *p, Counts *c, double *seconds, double *cpu);

#endif
