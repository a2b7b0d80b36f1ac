/* The round trips one after the other, in the run's order: the walk's
 * one-level searches page by page, each entry's base read, then its
 * statements, then its service calls, each waited for before the next. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "floor.h"

// State of one sequential run, passed to each step. It holds one connection per server, so
// prepared statements stay valid for the whole run.
typedef struct {
  const Setup *s;
  const Plan *p;
  LDAP *ld;
  PGconn *pg;
  Tls tls;
  Counts *c;
  int next;  // the plan's next item
  // One byte per plan statement, set once that statement is prepared on pg.
  char *prepared;
  // Owned copies of the lock texts, gathered across items and sent in one request at the end.
  char **locks;
  int nlocks;
} Seq;

// Runs one statement and waits for its result, which the caller must clear. The entry is NULL for
// the prelude.
static PGresult *exec_op(Seq *q, const Op *op, LDAPMessage *entry, PGresult **results) {
  const Stmt *st = &q->p->stmts[op->stmt];
  Values v;
  values_of(op, q->ld, entry, results, &v);
  PGresult *r;
  if (st->each_time) {
    r = PQexecParams(q->pg, st->text, v.n, NULL, v.values, v.lengths, v.formats, 0);
  } else {
    char name[32];
    snprintf(name, sizeof name, "s%d", op->stmt);
    // Prepared at first use under a name made from its number, so statement 7 becomes "s7" and
    // later runs skip this round trip.
    if (!q->prepared[op->stmt]) {
      PGresult *pr = PQprepare(q->pg, name, st->text, 0, NULL);
      if (PQresultStatus(pr) != PGRES_COMMAND_OK)
        die("prepare %s: %s", st->text, PQerrorMessage(q->pg));
      PQclear(pr);
      q->prepared[op->stmt] = 1;
      ++q->c->sql_prepares;
    }
    r = PQexecPrepared(q->pg, name, v.n, v.values, v.lengths, v.formats, 0);
  }
  values_free(&v);
  ++q->c->sql_exec;
  const ExecStatusType rs = PQresultStatus(r);
  if (rs != PGRES_COMMAND_OK && rs != PGRES_TUPLES_OK)
    die("%s: %s", st->text, PQerrorMessage(q->pg));
  // DISCARD PLANS drops cached plans but keeps the prepared statements, so the prepared flags stay
  // true. It is a round trip of its own and counts as one.
  if (replan_due(r)) {
    ++q->c->sql_exec;
    PQclear(PQexec(q->pg, "DISCARD PLANS"));
  }
  return r;
}

// Takes ownership of req and returns only once the whole reply is in, so one request is under way
// at a time.
static void post(Seq *q, char *req, size_t n) {
  Tls *t = &q->tls;
  ++q->c->svc_calls;
  quick_ack(t->fd);
  if (SSL_write(t->ssl, req, (int)n) != (int)n) die("service: write");
  free(req);
  t->in_len = 0;
  for (;;) {
    quick_ack(t->fd);
    // Doubles the buffer when under 16384 bytes are free: with 32768 held and 20000 used, 12768
    // remain and it grows to 65536.
    if (t->in_cap - t->in_len < 16384) t->in = xrealloc(t->in, t->in_cap *= 2);
    const int got = SSL_read(t->ssl, t->in + t->in_len, (int)(t->in_cap - t->in_len));
    if (got <= 0) die("service: the connection ended");
    t->in_len += (size_t)got;
    int ok = 0;
    if (svc_reply_length(t, &ok)) {
      if (!ok) die("service: %.60s", t->in);
      return;
    }
  }
}

// Results are indexed by operation, so later parameters can refer to earlier ones. A statement
// skipped by its conditions leaves NULL in its slot.
static void do_item(Seq *q, const Item *it, LDAPMessage *entry) {
  PGresult **results = calloc((size_t)it->nops + 1, sizeof(PGresult *));
  for (int j = 0; j < it->nops; ++j)
    if (differs(&it->ops[j], results)) results[j] = exec_op(q, &it->ops[j], entry, results);
  for (int j = 0; j < it->nlocks; ++j) {
    // Copied, since the results are cleared below but the lock request goes out after the walk.
    q->locks = xrealloc(q->locks, sizeof(char *) * (size_t)(q->nlocks + 1));
    q->locks[q->nlocks++] = xstrdup(param_text(&it->locks[j], results));
  }
  for (int j = 0; j < it->ncalls; ++j) {
    const Call *c = &it->calls[j];
    size_t n;
    char *req = svc_request(q->p, c->env, param_text(&c->emp, results), c->key, q->s->svc_port, &n);
    post(q, req, n);
  }
  for (int j = 0; j < it->nops; ++j) PQclear(results[j]);
  free(results);
}

// Keeps walk and plan in step: kind and DN must both match, byte for byte, or the run dies.
static const Item *next_item(Seq *q, char kind, const char *dn) {
  if (q->next >= q->p->nitems) die("the walk met %s after the plan's last item", dn);
  const Item *it = &q->p->items[q->next++];
  if (it->kind != kind || strcmp(it->dn, dn) != 0)
    die("the walk met %s where the plan has %s", dn, it->dn);
  return it;
}

static LDAPMessage *read_entry(Seq *q, const char *dn) {
  LDAPMessage *res = NULL;
  ++q->c->ldap_ops;
  int rc = ldap_search_ext_s(q->ld, dn, LDAP_SCOPE_BASE, "(objectClass=*)", NULL, 0, NULL, NULL,
                             NULL, -1, &res);
  if (rc != LDAP_SUCCESS) die("read of %s: %s", dn, ldap_err2string(rc));
  return res;
}

// Handles all children of a unit before descending. With units A and B under the base, the plan
// must list A, B, A's children, then B's.
static void walk(Seq *q, const char *dn, int level) {
  int n = 0;
  char **children = ldap_children(q->ld, dn, q->s, &n, q->c);
  char **units = xmalloc(sizeof(char *) * (size_t)(n + 1));
  int nunits = 0;
  for (int i = 0; i < n; ++i) {
    const char *child = children[i];
    const int kind = child_kind(q->s, child, level);
    // A child of no kind is neither read nor matched with a plan item.
    if (!kind) continue;
    const int user = kind == 'P';
    LDAPMessage *entry = read_entry(q, child);
    do_item(q, next_item(q, user ? 'P' : 'U', child), entry);
    ldap_msgfree(entry);
    // Borrows the pointer, so children may be freed only after the recursion below.
    if (!user) units[nunits++] = children[i];
  }
  for (int i = 0; i < nunits; ++i) walk(q, units[i], level + 1);
  for (int i = 0; i < n; ++i) free(children[i]);
  free(children);
  free(units);
}

int run_sequential(const Setup *s, const Plan *p, Counts *c, double *seconds, double *cpu) {
  Seq q = {0};
  q.s = s;
  q.p = p;
  q.c = c;
  q.ld = ldap_open_bound(s);
  q.pg = pg_open(s);
  SSL_CTX *ctx = tls_context(s);
  tls_open(&q.tls, ctx, s->svc_port);
  q.prepared = calloc((size_t)p->nstmts + 1, 1);
  // Connecting lies outside the measured time, preparing statements inside it.
  const double t0 = now_seconds(), cpu0 = cpu_seconds();
  do_item(&q, &p->items[q.next++], NULL);  // the prelude
  walk(&q, s->base, 0);
  // Also catches a walk that ended early, with plan items left over.
  if (q.next != p->nitems) die("the walk ended at item %d of %d", q.next, p->nitems);
  if (q.nlocks) {
    size_t n;
    char *req = svc_lock_request(p, q.locks, q.nlocks, s->svc_port, &n);
    post(&q, req, n);
  }
  *seconds = now_seconds() - t0;
  *cpu = cpu_seconds() - cpu0;
  for (int i = 0; i < q.nlocks; ++i) free(q.locks[i]);
  free(q.locks);
  free(q.prepared);
  tls_close(&q.tls);
  SSL_CTX_free(ctx);
  PQfinish(q.pg);
  ldap_unbind_ext_s(q.ld, NULL, NULL);
  return 0;
}
