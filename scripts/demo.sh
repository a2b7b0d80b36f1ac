#!/bin/bash
# The demo: slapd, PostgreSQL and the access-control service double on
# loopback, a sample directory of a few dozen users in nested units and a sample
# access-control database, then the program against them: the window when a
# display is there, otherwise one synchronisation with -a.
#
#   scripts/demo.sh BUILD-DIR [--fresh] [program arguments]
#
# BUILD-DIR must hold VxLdapIntegration, tests/vx_service_double and
# tests/vx_demo_setup. Everything lives below $VX_DEMO_DIR (default
# BUILD-DIR/demo) and is stopped when the program ends. The peers' data
# (peers/) is made anew at every start; what the program keeps (the per-user
# store in config/ and data/, Config.vxf in appdata/, the logs in state/)
# stays from one demo run to the next. --fresh starts from nothing.
#
# One demo runs per folder. A second start while it runs touches none of its
# peers: with a display it brings the running demo's window forward (exit 0),
# otherwise, or when that demo shows no window, it says so and exits 7.
set -euo pipefail
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:?build folder}" && pwd)
shift
FRESH=0
if [[ ${1:-} == --fresh ]]; then FRESH=1; shift; fi
ROOT=${VX_DEMO_DIR:-$BUILD/demo}
STATE=$ROOT/peers
FIX=$SRC/tests/fixtures
with_display() { [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} && ${QT_QPA_PLATFORM:-} != offscreen ]]; }

# Held for as long as this demo runs. What it starts is run without the lock's
# descriptor ({LOCK}>&-): servers left behind by a demo that was killed must
# not keep the next one from starting.
mkdir -p "$ROOT"
exec {LOCK}>>"$ROOT/demo.lock"
if ! flock -n "$LOCK"; then
  echo "the demo below $ROOT is already running; its servers and data are left as they are"
  if with_display && "$BUILD/tests/vx_demo_setup" --bring-forward; then
    echo "its window was brought forward"
    exit 0
  fi
  echo "it shows no window here: close it, or let its run end, before starting the demo again"
  exit 7
fi

# Servers a killed demo left behind.
bash "$FIX/servers.sh" stop "$STATE" >/dev/null 2>&1 || true
# A folder of the layout before peers/ held the peers at its top: made anew.
if ((FRESH)) || [[ ! -d $STATE ]]; then
  find "$ROOT" -mindepth 1 -maxdepth 1 ! -name demo.lock -exec rm -rf {} +
fi
rm -rf "$STATE"
mkdir -p "$STATE"
echo "starting slapd and PostgreSQL below $STATE"
bash "$FIX/servers.sh" start "$STATE" >"$STATE/servers.out" 2>&1 {LOCK}>&- ||
  { cat "$STATE/servers.out"; exit 1; }
# shellcheck disable=SC1091
source "$STATE/servers.env"

DOUBLE_PID=
cleanup() {
  if [[ -n $DOUBLE_PID ]]; then kill "$DOUBLE_PID" 2>/dev/null || true; fi
  bash "$FIX/servers.sh" stop "$STATE" >/dev/null 2>&1 || true
}
trap cleanup EXIT

ldapadd -x -H "$LDAP_URI" -D "$LDAP_ADMIN_DN" -w "$LDAP_ADMIN_PW" \
  -f "$SRC/scripts/demo/directory.ldif" >/dev/null

DB=vexmora_demo
psql_() { PGPASSWORD=$PG_PASSWORD "$PG_BIN/psql" -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" \
  -v ON_ERROR_STOP=1 -q "$@"; }
psql_ -d "$PG_DB" -c "CREATE DATABASE $DB"
psql_ -d "$DB" -c "SET client_min_messages = warning" -f "$FIX/vexmora-schema.sql" \
  -f "$SRC/scripts/demo/vexmora-demo.sql"

export VX_COMMON_APPDATA=$ROOT/appdata
export XDG_CONFIG_HOME=$ROOT/config XDG_DATA_HOME=$ROOT/data XDG_STATE_HOME=$ROOT/state
mkdir -p "$VX_COMMON_APPDATA/Quellmark/Vexmora"
cat >"$VX_COMMON_APPDATA/Quellmark/Vexmora/server.config" <<XML
<?xml version="1.0"?>
<Config>
  <SqlServerLogin></SqlServerLogin>
  <SQLConnectionString>Host=$PG_HOST;Port=$PG_PORT;Database=$DB;Username=$PG_USER;Password=$PG_PASSWORD</SQLConnectionString>
</Config>
XML

# The double works on the demo's database as the service does on its own.
"$BUILD/tests/vx_service_double" --cert-dir "$CERT_DIR" --remember-keys \
  --server-config "$VX_COMMON_APPDATA/Quellmark/Vexmora/server.config" \
  --log "$STATE/service.log" --journal "$STATE/service.jsonl" >"$STATE/double.out" 2>&1 {LOCK}>&- &
DOUBLE_PID=$!
for _ in $(seq 100); do
  grep -q '^PORT=' "$STATE/double.out" 2>/dev/null && break
  sleep 0.1
done
SERVICE_PORT=$(sed -n 's/^PORT=//p' "$STATE/double.out")
[[ -n $SERVICE_PORT ]] || { echo "the service double did not start"; cat "$STATE/double.out"; exit 1; }
export VX_SERVICE_ADDRESS=127.0.0.1:$SERVICE_PORT VX_SERVICE_CA=$CERT_DIR/ca.pem

# The settings of an earlier run stay; only the account's port follows slapd.
"$BUILD/tests/vx_demo_setup" --port "$LDAP_PORT" --base "$LDAP_BASE" --user "$LDAP_ADMIN_DN" \
  --password "$LDAP_ADMIN_PW" --unit ou=Sales --unit ou=Engineering --unit ou=Support

echo "directory  $LDAP_URI  base $LDAP_BASE  (units Sales, Engineering, Support ticked)"
echo "database   PostgreSQL $PG_HOST:$PG_PORT/$DB"
echo "service    https://127.0.0.1:$SERVICE_PORT (requests in $STATE/service.log)"
rc=0
if with_display; then
  echo "opening the window; press \"Перенести данные\" to synchronise"
  "$BUILD/VxLdapIntegration" "$@" {LOCK}>&- || rc=$?
else
  echo "no display: one synchronisation with -a"
  "$BUILD/VxLdapIntegration" -a "$@" {LOCK}>&- || rc=$?
fi

LOG=$BUILD/$(date +%d-%m-%Y).txt
[[ -f $LOG ]] || LOG=$XDG_STATE_HOME/VxLdapIntegration/$(date +%d-%m-%Y).txt
echo "exit code $rc; the program's log: $LOG"
if [[ -f $LOG ]]; then tail -n 16 "$LOG"; fi
echo "employees in $DB by group:"
psql_ -d "$DB" -c "SELECT g.name AS group, count(*) AS employees FROM employee e
  JOIN employeegroup g ON g._id = e.employeegroupid GROUP BY g.name ORDER BY g.name"
exit "$rc"
