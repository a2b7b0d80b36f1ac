/* The plan as the benchmark writes it: one record a line, fields apart by
 * tabs, a backslash escaping a tab, a line end or itself.
 *   T <n> <e|p> <sql>        statement n: planned each time, or prepared once
 *   E <name> <action> <file> an envelope, its body in a file of its own
 *   M <employee> <key>       the markers put in the envelopes for the values
 *   I <element>              the one element of the lock list
 *   U <dn> / P <dn>          a unit or a user read starts the next item
 *   Q <n> <param>...         a statement of the item (the prelude before any)
 *   D <op> <column> <value>  the next Q runs only if one such column differs
 *   C <envelope> <employee> <key>  a service call
 *   L <employee>             into the lock list at the end
 * A param is =text, ~ (null), xHEX, @attribute or #op.column. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "floor.h"

static size_t unescape(char *s) {
  char *o = s;
  for (char *i = s; *i; ++i) {
    if (*i == '\\' && i[1]) {
      ++i;
      *o++ = *i == 't' ? '\t' : *i == 'n' ? '\n' : *i == 'r' ? '\r' : *i;
    } else {
      *o++ = *i;
    }
  }
  *o = 0;
  return (size_t)(o - s);
}

static int hexval(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c - 'A' + 10;
}

static Param param_of(char *f) {
  Param p = {0};
  p.kind = f[0];
  switch (p.kind) {
    case '=':
      p.text = f + 1;
      p.len = unescape(p.text);
      break;
    case '~':
      break;
    case 'x': {
      p.text = f + 1;
      size_t n = strlen(p.text) / 2;
      for (size_t i = 0; i < n; ++i)
        p.text[i] = (char)(hexval(p.text[2 * i]) << 4 | hexval(p.text[2 * i + 1]));
      p.len = n;
      break;
    }
    case '@':
      p.text = f + 1;
      break;
    case '#': {
      char *dot = strchr(f + 1, '.');
      if (!dot) die("plan: param %s", f);
      *dot = 0;
      p.ref = atoi(f + 1);
      p.text = dot + 1;
      break;
    }
    default:
      die("plan: param %s", f);
  }
  return p;
}

static char *read_file(const char *file, size_t *len) {
  FILE *f = fopen(file, "rb");
  if (!f) die("cannot read %s", file);
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  char *b = xmalloc((size_t)n + 1);
  if (n && fread(b, 1, (size_t)n, f) != (size_t)n) die("cannot read %s", file);
  b[n] = 0;
  fclose(f);
  *len = (size_t)n;
  return b;
}

int plan_env(const Plan *plan, const char *name) {
  for (int i = 0; i < plan->nenvs; ++i)
    if (strcmp(plan->envs[i].name, name) == 0) return i;
  die("plan: no envelope %s", name);
}

static void keep(Item *it, const Param *p) {
  if (p->kind != '#') return;
  if (p->ref < 0 || p->ref >= it->nops) die("plan: %s reads op %d of %d", it->dn, p->ref, it->nops);
  it->ops[p->ref].kept = 1;
}

int plan_read(const char *file, Plan *plan) {
  memset(plan, 0, sizeof *plan);
  size_t len;
  char *buf = read_file(file, &len);  // kept: the plan points into it
  plan->items = xmalloc(sizeof(Item));
  memset(plan->items, 0, sizeof(Item));
  plan->items[0].kind = 'R';
  plan->items[0].dn = "";
  plan->nitems = 1;
  Cond *pending = NULL;
  int npending = 0;
  char *fields[4096];
  for (char *line = buf; line < buf + len;) {
    char *end = line;
    // A line ends at a newline that is not escaped.
    while (end < buf + len && *end != '\n') end += *end == '\\' && end + 1 < buf + len ? 2 : 1;
    *end = 0;
    int nf = 0;
    for (char *f = line;;) {
      if (nf == (int)(sizeof fields / sizeof *fields)) die("plan: line too long");
      fields[nf++] = f;
      char *t = f;
      while (*t && *t != '\t') t += *t == '\\' && t[1] ? 2 : 1;
      if (!*t) break;
      *t = 0;
      f = t + 1;
    }
    char *next = end + 1;
    const char k = fields[0][0];
    Item *it = &plan->items[plan->nitems - 1];
    if (k == 'T' && nf == 4) {
      int n = atoi(fields[1]);
      if (n >= plan->nstmts) {
        plan->stmts = xrealloc(plan->stmts, sizeof(Stmt) * (size_t)(n + 1));
        memset(plan->stmts + plan->nstmts, 0, sizeof(Stmt) * (size_t)(n + 1 - plan->nstmts));
        plan->nstmts = n + 1;
      }
      plan->stmts[n].each_time = fields[2][0] == 'e';
      unescape(fields[3]);
      plan->stmts[n].text = fields[3];
    } else if (k == 'E' && nf == 4) {
      plan->envs = xrealloc(plan->envs, sizeof(Envelope) * (size_t)(plan->nenvs + 1));
      Envelope *e = &plan->envs[plan->nenvs++];
      unescape(fields[1]);
      unescape(fields[2]);
      unescape(fields[3]);
      e->name = fields[1];
      e->action = fields[2];
      e->body = read_file(fields[3], &e->body_len);
    } else if (k == 'M' && nf == 3) {
      unescape(fields[1]);
      unescape(fields[2]);
      plan->emp_marker = fields[1];
      plan->key_marker = fields[2];
    } else if (k == 'I' && nf == 2) {
      unescape(fields[1]);
      plan->lock_item = fields[1];
    } else if ((k == 'U' || k == 'P') && nf == 2) {
      plan->items = xrealloc(plan->items, sizeof(Item) * (size_t)(plan->nitems + 1));
      it = &plan->items[plan->nitems++];
      memset(it, 0, sizeof *it);
      it->kind = k;
      unescape(fields[1]);
      it->dn = fields[1];
    } else if (k == 'D' && nf == 4) {
      pending = xrealloc(pending, sizeof(Cond) * (size_t)(npending + 1));
      unescape(fields[2]);
      unescape(fields[3]);
      pending[npending++] = (Cond){atoi(fields[1]), fields[2], fields[3]};
    } else if (k == 'Q' && nf >= 2) {
      it->ops = xrealloc(it->ops, sizeof(Op) * (size_t)(it->nops + 1));
      Op *op = &it->ops[it->nops++];
      memset(op, 0, sizeof *op);
      op->stmt = atoi(fields[1]);
      if (op->stmt < 0 || op->stmt >= plan->nstmts || !plan->stmts[op->stmt].text)
        die("plan: no statement %d", op->stmt);
      op->nparams = nf - 2;
      op->params = xmalloc(sizeof(Param) * (size_t)(op->nparams + 1));
      for (int i = 0; i < op->nparams; ++i) {
        op->params[i] = param_of(fields[i + 2]);
        keep(it, &op->params[i]);
      }
      op->conds = pending;
      op->nconds = npending;
      for (int i = 0; i < npending; ++i) keep(it, &(Param){'#', 0, 0, pending[i].ref});
      pending = NULL;
      npending = 0;
    } else if (k == 'C' && nf == 4) {
      it->calls = xrealloc(it->calls, sizeof(Call) * (size_t)(it->ncalls + 1));
      Call *c = &it->calls[it->ncalls++];
      unescape(fields[1]);
      c->env = plan_env(plan, fields[1]);
      c->emp = param_of(fields[2]);
      keep(it, &c->emp);
      unescape(fields[3]);
      c->key = fields[3];
    } else if (k == 'L' && nf == 2) {
      it->locks = xrealloc(it->locks, sizeof(Param) * (size_t)(it->nlocks + 1));
      it->locks[it->nlocks] = param_of(fields[1]);
      keep(it, &it->locks[it->nlocks++]);
    } else if (fields[0][0]) {
      die("plan: a line of %d fields starting %.20s", nf, fields[0]);
    }
    line = next;
  }
  if (!plan->emp_marker || !plan->lock_item) die("plan: no markers");
  plan->lock_env = plan_env(plan, "lock");
  return 0;
}
