/* The same round trips overlapped, on one thread around poll(): the entries'
 * base reads in flight together on the one LDAP connection (a bounded
 * window), the statements in libpq's pipeline mode with a sync after each (so
 * that each is its own transaction, in the run's order), and the service
 * calls over several kept-alive connections: the key-list reads spread over
 * all but the first, the writes over the first, each after the reply to the
 * one before (--svc-depth N pipelines up to N on each connection instead), so
 * that the service applies them in their order. A statement waits for the
 * results it reads, a service call for the employee id it names, a write to
 * the service for all of its user's statements. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "floor.h"

// One loop sends what may go out, polls, and takes in what came, after a walk has checked the
// directory against the plan. State records an item's progress; the receivers advance it and call
// maybe_finish, which closes the item once its read, statements and calls are done. The statement
// and call senders keep cursors through the items and stop at the first thing that has to wait.
// When the last item is finished, svc_send sends the lock call, if there is anyone to lock, and
// its reply ends the run. The order of these constants matters, as a test for >= DONE includes
// SKIPPED.
enum { NOT_SENT, SENT, DONE, SKIPPED };

// One per plan item, at the same index and zeroed at the start, so an op begins as NOT_SENT with a
// NULL result. ops_done counts skipped ops too, so that it can reach nops.
typedef struct {
  LDAPMessage *entry;
  int msgid;
  char read_done, finished;
  PGresult **results;
  char *op_state;
  int ops_done, calls_done;
  // Copies, because the results they come from are cleared when the item finishes, while the lock
  // call waits for the last item.
  char **lock_ids;
} State;

// What the next sync from PostgreSQL belongs to. Results come back in the order of sending, so the
// head of the fifo tells whose they are.
typedef struct {
  char kind;  // 'q' a statement, 'p' a prepare, 'd' the plans discarded
  int item, op;
} Pending;

typedef struct {
  Tls tls;
  int *item, *call;  // the calls in flight, oldest first (a ring)
  int head, count, depth;
} Conn;

typedef struct {
  const Setup *s;
  const Plan *p;
  Counts *c;
  LDAP *ld;
  PGconn *pg;
  State *st;
  // LDAP: the items read, from 1 on.
  int ldap_next, ldap_inflight;
  // SQL: the next op to send, the results expected.
  int sql_item, sql_op;
  Pending *fifo;
  long fifo_head, fifo_tail, fifo_cap;
  // sql_inflight leaves out prepares and discards; pg_flush is 1 while libpq still holds unsent
  // output.
  int sql_inflight, pg_flush;
  char *prepared;
  // Service.
  Conn *conns;
  int nconns;
  int svc_item, svc_call;
  int finished;
  int lock_state;  // 0 not sent, 1 sent, 2 done
  // The envelope of the key-list read; a call with another envelope counts as a write.
  int lock_getkeys;
} Ov;

/* ---- walk: the one-level searches, each unit's items checked against the plan */

static void enumerate(Ov *o, const char *dn, int level, int *next) {
  // A level's children are matched first and its units descended into afterwards. With units A and
  // B on top and a person a1 under A, the plan must list A, B, a1.
  int n = 0;
  char **children = ldap_children(o->ld, dn, o->s, &n, o->c);
  char **units = xmalloc(sizeof(char *) * (size_t)(n + 1));
  int nunits = 0;
  for (int i = 0; i < n; ++i) {
    const char *child = children[i];
    const int kind = child_kind(o->s, child, level);
    if (!kind) continue;
    const int user = kind == 'P';
    if (*next >= o->p->nitems) die("the walk met %s after the plan's last item", child);
    const Item *it = &o->p->items[(*next)++];
    if (it->kind != (user ? 'P' : 'U') || strcmp(it->dn, child) != 0)
      die("the walk met %s where the plan has %s", child, it->dn);
    // Borrowed from children, which are therefore freed after the recursion.
    if (!user) units[nunits++] = children[i];
  }
  for (int i = 0; i < nunits; ++i) enumerate(o, units[i], level + 1, next);
  for (int i = 0; i < n; ++i) free(children[i]);
  free(children);
  free(units);
}

/* ---- items ---------------------------------------------------------------- */

static void maybe_finish(Ov *o, int i) {
  // Called whenever a part of an item completes. It returns early until the last part is in, and
  // again once finished is set, so that an item is counted once. The prelude has no read to wait
  // for.
  State *s = &o->st[i];
  const Item *it = &o->p->items[i];
  if (s->finished || (it->kind != 'R' && !s->read_done) || s->ops_done < it->nops ||
      s->calls_done < it->ncalls)
    return;
  s->finished = 1;
  ++o->finished;
  if (it->nlocks) {
    s->lock_ids = xmalloc(sizeof(char *) * (size_t)it->nlocks);
    for (int j = 0; j < it->nlocks; ++j)
      s->lock_ids[j] = xstrdup(param_text(&it->locks[j], s->results));
  }
  // The lock ids had to be copied before this, as param_text may point into a result. Ops skipped
  // or not kept have NULL here, which PQclear accepts.
  for (int j = 0; j < it->nops; ++j) PQclear(s->results[j]);
  if (s->entry) ldap_msgfree(s->entry);
  s->entry = NULL;
}

// Only a '#' param waits for another op. If that op was skipped, its column then reads as an empty
// string.
static int ready(const State *s, const Param *p) {
  return p->kind != '#' || s->op_state[p->ref] >= DONE;
}

/* ---- LDAP ----------------------------------------------------------------- */

static void ldap_send(Ov *o) {
  while (o->ldap_inflight < o->s->ldap_window && o->ldap_next < o->p->nitems) {
    const int i = o->ldap_next++;
    ++o->c->ldap_ops;
    int rc = ldap_search_ext(o->ld, o->p->items[i].dn, LDAP_SCOPE_BASE, "(objectClass=*)", NULL, 0,
                             NULL, NULL, NULL, -1, &o->st[i].msgid);
    if (rc != LDAP_SUCCESS) die("read of %s: %s", o->p->items[i].dn, ldap_err2string(rc));
    ++o->ldap_inflight;
  }
}

static void ldap_recv(Ov *o) {
  // The zero timeout takes what has arrived without holding up the other peers. LDAP_MSG_ALL gives
  // a search's entry and final result as one chain.
  struct timeval zero = {0, 0};
  for (;;) {
    LDAPMessage *res = NULL;
    const int rc = ldap_result(o->ld, LDAP_RES_ANY, LDAP_MSG_ALL, &zero, &res);
    if (rc == 0) return;
    if (rc < 0) die("LDAP: the connection failed");
    const int id = ldap_msgid(res);
    // Answers may come in another order than the reads, so the message id is looked up, from the
    // last read sent backwards. Index 0 is the prelude, so reaching it means that no read matches.
    int i = o->ldap_next - 1;
    while (i > 0 && (o->st[i].msgid != id || o->st[i].read_done)) --i;
    if (i <= 0) die("LDAP: an answer to no read (%d)", id);
    int code = 0;
    // The last argument 0 keeps res alive, as it becomes the item's entry.
    ldap_parse_result(o->ld, res, &code, NULL, NULL, NULL, NULL, 0);
    if (code != LDAP_SUCCESS) die("read of %s: %s", o->p->items[i].dn, ldap_err2string(code));
    o->st[i].entry = res;
    o->st[i].read_done = 1;
    --o->ldap_inflight;
    maybe_finish(o, i);
  }
}

/* ---- SQL ------------------------------------------------------------------ */

static void push(Ov *o, char kind, int item, int op) {
  // A depth of 64 gives 320 slots. If head is 260 when tail reaches 320, the 60 awaited entries
  // move to slots 0 to 59 and tail becomes 60, which must be worked out before head is zeroed.
  if (o->fifo_tail == o->fifo_cap) {
    // Moved down rather than grown: what is expected is at most the depth.
    memmove(o->fifo, o->fifo + o->fifo_head,
            sizeof(Pending) * (size_t)(o->fifo_tail - o->fifo_head));
    o->fifo_tail -= o->fifo_head;
    o->fifo_head = 0;
  }
  o->fifo[o->fifo_tail++] = (Pending){kind, item, op};
  // One sync per entry keeps the fifo in step with the stream, as sql_recv drops one entry for
  // each sync it gets.
  if (PQpipelineSync(o->pg) != 1) die("PostgreSQL: %s", PQerrorMessage(o->pg));
}

static void discard_plans(Ov *o) {
  ++o->c->sql_exec;
  if (!PQsendQueryParams(o->pg, "DISCARD PLANS", 0, NULL, NULL, NULL, NULL, 0))
    die("PostgreSQL: %s", PQerrorMessage(o->pg));
  push(o, 'd', 0, 0);
}

// Goes through the statements in plan order and stops at the first that must wait, so none
// overtakes another, even if a later one would be ready.
static void sql_send(Ov *o) {
  while (o->sql_inflight < o->s->sql_depth && o->sql_item < o->p->nitems) {
    const Item *it = &o->p->items[o->sql_item];
    State *s = &o->st[o->sql_item];
    if (o->sql_op == it->nops) {
      ++o->sql_item;
      o->sql_op = 0;
      continue;
    }
    if (it->kind != 'R' && !s->read_done) break;
    const Op *op = &it->ops[o->sql_op];
    int deps = 1;
    for (int k = 0; k < op->nparams; ++k) deps &= ready(s, &op->params[k]);
    for (int k = 0; k < op->nconds; ++k) deps &= s->op_state[op->conds[k].ref] >= DONE;
    if (!deps) break;
    // A skipped op is settled without a round trip, and may be the last thing its item waited for.
    if (!differs(op, s->results)) {
      s->op_state[o->sql_op++] = SKIPPED;
      ++s->ops_done;
      maybe_finish(o, o->sql_item);
      continue;
    }
    const Stmt *stmt = &o->p->stmts[op->stmt];
    char name[32];
    snprintf(name, sizeof name, "s%d", op->stmt);
    if (!stmt->each_time && !o->prepared[op->stmt]) {
      if (!PQsendPrepare(o->pg, name, stmt->text, 0, NULL))
        die("prepare: %s", PQerrorMessage(o->pg));
      // Marked on sending, since the server works through the pipeline in order and prepares
      // before it executes what is queued behind. A failed prepare ends the run in sql_recv.
      o->prepared[op->stmt] = 1;
      ++o->c->sql_prepares;
      push(o, 'p', 0, 0);
    }
    Values v;
    values_of(op, o->ld, s->entry, s->results, &v);
    const int sent =
        stmt->each_time
            ? PQsendQueryParams(o->pg, stmt->text, v.n, NULL, v.values, v.lengths, v.formats, 0)
            : PQsendQueryPrepared(o->pg, name, v.n, v.values, v.lengths, v.formats, 0);
    values_free(&v);
    if (!sent) die("%s: %s", stmt->text, PQerrorMessage(o->pg));
    ++o->c->sql_exec;
    ++o->sql_inflight;
    s->op_state[o->sql_op] = SENT;
    push(o, 'q', o->sql_item, o->sql_op++);
  }
  // Runs even when nothing new was sent, to push out what an earlier flush left. A result of 1
  // makes the loop wait for POLLOUT as well.
  o->pg_flush = PQflush(o->pg);
  if (o->pg_flush < 0) die("PostgreSQL: %s", PQerrorMessage(o->pg));
}

static void sql_recv(Ov *o) {
  if (!PQconsumeInput(o->pg)) die("PostgreSQL: %s", PQerrorMessage(o->pg));
  int nulls = 0;
  while (o->fifo_head < o->fifo_tail && !PQisBusy(o->pg)) {
    PGresult *r = PQgetResult(o->pg);
    // One NULL closes a statement's results, with its sync still to come, so it is passed over;
    // two in a row mean there is nothing more to fetch.
    if (!r) {
      if (++nulls > 1) break;
      continue;
    }
    nulls = 0;
    const Pending *p = &o->fifo[o->fifo_head];
    const Pending head = *p;  // a push below may move the fifo
    p = &head;
    const ExecStatusType rs = PQresultStatus(r);
    if (rs == PGRES_PIPELINE_SYNC) {
      PQclear(r);
      ++o->fifo_head;
      // The op becomes DONE at the sync, not at its result, so what depends on it starts after its
      // transaction has ended.
      if (p->kind == 'q') {
        State *s = &o->st[p->item];
        s->op_state[p->op] = DONE;
        ++s->ops_done;
        --o->sql_inflight;
        maybe_finish(o, p->item);
      }
      continue;
    }
    if (rs != PGRES_COMMAND_OK && rs != PGRES_TUPLES_OK)
      die("%s: %s", p->kind == 'q' ? o->p->stmts[o->p->items[p->item].ops[p->op].stmt].text : "",
          PQresultErrorMessage(r));
    if (p->kind == 'q') {
      // The discard joins the end of the pipeline, so statements already sent run before it.
      if (replan_due(r)) discard_plans(o);
      const Op *op = &o->p->items[p->item].ops[p->op];
      if (op->kept)
        o->st[p->item].results[p->op] = r;
      else
        PQclear(r);
    } else {
      PQclear(r);
    }
  }
}

/* ---- service ---------------------------------------------------------- */

static void svc_write(Conn *c, char *req, size_t n) {
  quick_ack(c->tls.fd);
  for (;;) {
    // SSL_write takes the whole request or reports an error here, as partial writes are not
    // enabled. After WANT_READ or WANT_WRITE it must be repeated with the same bytes, so req,
    // which this function owns, is freed at the end.
    const int w = SSL_write(c->tls.ssl, req, (int)n);
    if (w == (int)n) break;
    const int e = SSL_get_error(c->tls.ssl, w);
    if (e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ) die("service: write");
    struct pollfd pf = {c->tls.fd, e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, 0};
    poll(&pf, 1, 1000);
  }
  free(req);
}

static void enqueue(Conn *c, int item, int call) {
  // With depth 4, head 3 and 2 calls in flight, the new one goes to slot (3 + 2) % 4 = 1. Count
  // must be below depth on entry.
  const int at = (c->head + c->count++) % c->depth;
  c->item[at] = item;
  c->call[at] = call;
}

// Returns NULL when there is no room, and the caller tries again on a later round. Reads take the
// least busy connection from 1 on, or share connection 0 if it is the only one.
static Conn *conn_for(Ov *o, int write) {
  if (write || o->nconns == 1) return o->conns[0].count < o->conns[0].depth ? &o->conns[0] : NULL;
  Conn *best = NULL;
  for (int k = 1; k < o->nconns; ++k)
    if (o->conns[k].count < o->conns[k].depth && (!best || o->conns[k].count < best->count))
      best = &o->conns[k];
  return best;
}

static void svc_send(Ov *o) {
  while (o->svc_item < o->p->nitems) {
    const Item *it = &o->p->items[o->svc_item];
    const State *s = &o->st[o->svc_item];
    if (o->svc_call == it->ncalls) {
      ++o->svc_item;
      o->svc_call = 0;
      continue;
    }
    const Call *call = &it->calls[o->svc_call];
    const int write = call->env != o->lock_getkeys;
    // A key-list read may overlap its item's statements, a write may not. An item with an unsent
    // call cannot be finished, so the results that param_text reads are still held.
    if (!ready(s, &call->emp) || (write && s->ops_done < it->nops)) break;
    Conn *c = conn_for(o, write);
    if (!c) break;
    size_t n;
    char *req =
        svc_request(o->p, call->env, param_text(&call->emp, s->results), call->key, o->s->svc_port, &n);
    ++o->c->svc_calls;
    svc_write(c, req, n);
    enqueue(c, o->svc_item, o->svc_call++);
  }
  // Finished items have had their replies, so connection 0 is idle and its ring has room. The lock
  // is entered as item -1, which svc_recv tests for.
  if (o->finished == o->p->nitems && o->lock_state == 0) {
    char **ids = NULL;
    int n = 0;
    for (int i = 0; i < o->p->nitems; ++i)
      for (int j = 0; j < o->p->items[i].nlocks; ++j) {
        ids = xrealloc(ids, sizeof(char *) * (size_t)(n + 1));
        ids[n++] = o->st[i].lock_ids[j];
      }
    if (n) {
      size_t len;
      ++o->c->svc_calls;
      char *req = svc_lock_request(o->p, ids, n, o->s->svc_port, &len);
      svc_write(&o->conns[0], req, len);
      enqueue(&o->conns[0], -1, 0);
      o->lock_state = 1;
    } else {
      o->lock_state = 2;
    }
    free(ids);
  }
}

static void svc_recv(Ov *o, Conn *c) {
  Tls *t = &c->tls;
  // Reads until OpenSSL wants more input, since bytes it already took off the socket would not
  // wake poll() again.
  for (;;) {
    if (t->in_cap - t->in_len < 16384) t->in = xrealloc(t->in, t->in_cap *= 2);
    const int got = SSL_read(t->ssl, t->in + t->in_len, (int)(t->in_cap - t->in_len));
    if (got <= 0) {
      const int e = SSL_get_error(t->ssl, got);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) break;
      die("service: the connection ended");
    }
    t->in_len += (size_t)got;
  }
  quick_ack(t->fd);
  int ok = 0;
  // A read may bring several replies or part of one. HTTP replies keep the order of the requests,
  // so a whole one belongs to the oldest call in the ring, and what follows it moves to the front
  // of the buffer.
  for (size_t n; c->count && (n = svc_reply_length(t, &ok)) != 0;) {
    if (!ok) die("service: %.60s", t->in);
    memmove(t->in, t->in + n, t->in_len - n);
    t->in_len -= n;
    const int item = c->item[c->head];
    c->head = (c->head + 1) % c->depth;
    --c->count;
    if (item < 0) {
      o->lock_state = 2;
    } else {
      ++o->st[item].calls_done;
      maybe_finish(o, item);
    }
  }
}

/* ---- the loop ----------------------------------------------------------- */

static int pf_any(const struct pollfd *pf, int n) {
  for (int k = 0; k < n; ++k)
    if (pf[k].revents) return 1;
  return 0;
}

int run_overlapped(const Setup *s, const Plan *p, Counts *c, double *seconds, double *cpu) {
  Ov o = {0};
  o.s = s;
  o.p = p;
  o.c = c;
  o.ld = ldap_open_bound(s);
  o.pg = pg_open(s);
  if (PQsetnonblocking(o.pg, 1) != 0 || PQenterPipelineMode(o.pg) != 1)
    die("PostgreSQL: no pipeline mode");
  SSL_CTX *ctx = tls_context(s);
  o.nconns = s->svc_conns < 1 ? 1 : s->svc_conns;
  o.conns = calloc((size_t)o.nconns, sizeof(Conn));
  for (int k = 0; k < o.nconns; ++k) {
    Conn *cn = &o.conns[k];
    tls_open(&cn->tls, ctx, s->svc_port);
    // Set after the handshake, which tls_open makes with blocking calls.
    fcntl(cn->tls.fd, F_SETFL, fcntl(cn->tls.fd, F_GETFL) | O_NONBLOCK);
    cn->depth = s->svc_depth;
    cn->item = calloc((size_t)cn->depth, sizeof(int));
    cn->call = calloc((size_t)cn->depth, sizeof(int));
  }
  o.lock_getkeys = plan_env(p, "getkeys");
  o.st = calloc((size_t)p->nitems, sizeof(State));
  for (int i = 0; i < p->nitems; ++i) {
    o.st[i].results = calloc((size_t)p->items[i].nops + 1, sizeof(PGresult *));
    o.st[i].op_state = calloc((size_t)p->items[i].nops + 1, 1);
  }
  o.fifo_cap = 4L * s->sql_depth + 64;
  o.fifo = xmalloc(sizeof(Pending) * (size_t)o.fifo_cap);
  o.prepared = calloc((size_t)p->nstmts + 1, 1);
  int ldap_fd = -1;
  ldap_get_option(o.ld, LDAP_OPT_DESC, &ldap_fd);

  const double t0 = now_seconds(), cpu0 = cpu_seconds();
  int next = 1;
  enumerate(&o, s->base, 0, &next);
  if (next != p->nitems) die("the walk ended at item %d of %d", next, p->nitems);
  o.ldap_next = 1;
  while (o.finished < p->nitems || o.lock_state != 2) {
    ldap_send(&o);
    sql_send(&o);
    svc_send(&o);
    // Sending alone can end the run, when the last ops are skipped or nobody is to be locked.
    if (o.finished == p->nitems && o.lock_state == 2) break;
    struct pollfd pf[64];
    int n = 0;
    const int pl = o.ldap_inflight ? n++ : -1;
    if (pl >= 0) pf[pl] = (struct pollfd){ldap_fd, POLLIN, 0};
    const int pp = o.fifo_head < o.fifo_tail || o.pg_flush ? n++ : -1;
    if (pp >= 0)
      pf[pp] = (struct pollfd){PQsocket(o.pg),
                               (short)((o.fifo_head < o.fifo_tail ? POLLIN : 0) |
                                       (o.pg_flush ? POLLOUT : 0)),
                               0};
    int pc[64];
    for (int k = 0; k < o.nconns && n < 64; ++k) {
      pc[k] = o.conns[k].count ? n++ : -1;
      if (pc[k] >= 0) pf[pc[k]] = (struct pollfd){o.conns[k].tls.fd, POLLIN, 0};
    }
    // Reached when an item waits for what no peer will deliver, such as a param that reads a later
    // op.
    if (n == 0) die("nothing in flight and nothing to send (item %d of %d)", o.sql_item, p->nitems);
    // libpq may have read results while it flushed: those are not waited for.
    const int buffered = o.fifo_head < o.fifo_tail && !PQisBusy(o.pg);
    if (poll(pf, (nfds_t)n, buffered ? 0 : 30000) < 0 || (!buffered && !pf_any(pf, n)))
      die("no peer answered in 30 s");
    if (pl >= 0 && pf[pl].revents) ldap_recv(&o);
    if (buffered || (pp >= 0 && pf[pp].revents & POLLIN)) sql_recv(&o);
    for (int k = 0; k < o.nconns; ++k)
      if (pc[k] >= 0 && pf[pc[k]].revents) svc_recv(&o, &o.conns[k]);
  }
  *seconds = now_seconds() - t0;
  *cpu = cpu_seconds() - cpu0;

  for (int i = 0; i < p->nitems; ++i) {
    for (int j = 0; j < p->items[i].nlocks; ++j) free(o.st[i].lock_ids[j]);
    free(o.st[i].lock_ids);
    free(o.st[i].results);
    free(o.st[i].op_state);
  }
  free(o.st);
  free(o.fifo);
  free(o.prepared);
  for (int k = 0; k < o.nconns; ++k) {
    tls_close(&o.conns[k].tls);
    free(o.conns[k].item);
    free(o.conns[k].call);
  }
  free(o.conns);
  SSL_CTX_free(ctx);
  PQexitPipelineMode(o.pg);
  PQfinish(o.pg);
  ldap_unbind_ext_s(o.ld, NULL, NULL);
  return 0;
}
