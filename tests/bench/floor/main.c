/* vx_bench_floor: the protocol floor of one synchronisation run in C, for
 * the sync benchmark, which writes the plan and starts it. Prints one line:
 *   seconds=<wall> cpu=<cpu> ldap=<ops> sql=<executions> prepares=<n> svc=<calls>
 * for the timed part only (the connections are made before it). */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "floor.h"

static void usage(void) {
  fputs("vx_bench_floor --mode sequential|overlapped --plan FILE --ldap URI --bind-dn DN\n"
        "  --bind-pw PW --base DN --filter F [--ticked RDN]... [--page-size N] --pg CONNINFO\n"
        "  --svc-port N --ca FILE [--ldap-window N] [--sql-depth N] [--svc-conns N]\n"
        "  [--svc-depth N]\n",
        stderr);
  exit(2);
}

int main(int argc, char **argv) {
  signal(SIGPIPE, SIG_IGN);  // a peer that closes is an error to report, not an end
  Setup s = {0};
  s.page_size = 100;
  s.ldap_window = 32;
  s.sql_depth = 64;
  s.svc_conns = 8;
  s.svc_depth = 1;
  s.ticked = calloc((size_t)argc, sizeof(char *));
  const char *mode = "sequential";
  for (int i = 1; i + 1 < argc; i += 2) {
    const char *k = argv[i], *v = argv[i + 1];
    if (!strcmp(k, "--mode")) mode = v;
    else if (!strcmp(k, "--plan")) s.plan_file = v;
    else if (!strcmp(k, "--ldap")) s.ldap_uri = v;
    else if (!strcmp(k, "--bind-dn")) s.bind_dn = v;
    else if (!strcmp(k, "--bind-pw")) s.bind_pw = v;
    else if (!strcmp(k, "--base")) s.base = v;
    else if (!strcmp(k, "--filter")) s.filter = v;
    else if (!strcmp(k, "--ticked")) s.ticked[s.nticked++] = v;
    else if (!strcmp(k, "--page-size")) s.page_size = atoi(v);
    else if (!strcmp(k, "--pg")) s.pg = v;
    else if (!strcmp(k, "--svc-port")) s.svc_port = atoi(v);
    else if (!strcmp(k, "--ca")) s.ca_file = v;
    else if (!strcmp(k, "--ldap-window")) s.ldap_window = atoi(v);
    else if (!strcmp(k, "--sql-depth")) s.sql_depth = atoi(v);
    else if (!strcmp(k, "--svc-conns")) s.svc_conns = atoi(v);
    else if (!strcmp(k, "--svc-depth")) s.svc_depth = atoi(v);
    else usage();
  }
  if (!s.plan_file || !s.ldap_uri || !s.bind_dn || !s.bind_pw || !s.base || !s.filter || !s.pg ||
      !s.svc_port || !s.ca_file)
    usage();
  if (s.ldap_window < 1 || s.sql_depth < 1 || s.svc_depth < 1) usage();
  Plan plan;
  plan_read(s.plan_file, &plan);
  Counts c = {0};
  double seconds = 0, cpu = 0;
  if (!strcmp(mode, "sequential"))
    run_sequential(&s, &plan, &c, &seconds, &cpu);
  else if (!strcmp(mode, "overlapped"))
    run_overlapped(&s, &plan, &c, &seconds, &cpu);
  else
    usage();
  printf("seconds=%.6f cpu=%.6f ldap=%ld sql=%ld prepares=%ld svc=%ld\n", seconds, cpu, c.ldap_ops,
         c.sql_exec, c.sql_prepares, c.svc_calls);
  return 0;
}
