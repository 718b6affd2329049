#!/usr/bin/env bash
# The registration role under load: announces (message 16 from several
# device accounts, as home servers send them) and recipients' lists (jms with
# a session), driven by tests/tools/regload, against
#   1. one instance on SQLite (its vx.db),
#   2. one instance on the PostgreSQL received-share store,
#   3. two instances on that store behind haproxy, sticky on the session
#      cookie (haproxy prefixes the vxsid the instance gave at sign-in),
# beside pgbench running the same statements on the same PostgreSQL (the
# peer). Each run then checks that every row, mail and push came exactly
# once (an SMTP sink and a push-gateway stand-in per run); the lists are
# measured after the mails and pushes of the announces went out.
#   bench/registration.sh [N] [clients]     (defaults 1000 and 8)
# Goal: one PostgreSQL instance at least 0.5x pgbench's rate. On two cores
# the two-instance run shows correctness, not speed-up: both instances,
# haproxy, PostgreSQL and the load share the same two cores.
#
# Installs postgresql, libpq-dev and haproxy when missing (for this
# benchmark only; not in scripts/install-deps), turns BRENLA_PG on in the
# build folder, and runs a temporary PostgreSQL cluster in the scratch
# folder as user postgres (PostgreSQL refuses to run as root).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
n=${1:-1000}
clients=${2:-8}
users=50
digest=$(printf 'bench' | sha1sum | cut -d' ' -f1)

bench_setup registration
missing=$(for p in postgresql libpq-dev haproxy python3-aiosmtpd python3-h2 sqlite3 openssl; do
  dpkg -s "$p" >/dev/null 2>&1 || echo "$p"; done)
if [ -n "$missing" ]; then
  sudo=""; [ "$(id -u)" = 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi
pgbin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
grep -q '^BRENLA_PG:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null || cmake -S . -B "$build" -G Ninja -DBRENLA_PG=ON >/dev/null
bench_build BrenlaStreamer deliver regload
regload="$build/bin/regload"
freeport() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# ---- PostgreSQL: a cluster of its own, on a socket in the scratch folder.
pg="$work/pg"
mkdir -p "$pg"
aspg() { if [ "$(id -u)" = 0 ]; then chown -R postgres: "$pg"; runuser -u postgres -- "$@"; else "$@"; fi; }
pgport=$(freeport)
aspg "$pgbin/initdb" -D "$pg/data" -A trust -U postgres >/dev/null
aspg "$pgbin/pg_ctl" -D "$pg/data" -l "$pg/log" -w \
  -o "-p $pgport -k $pg -c listen_addresses='' -c max_connections=200" start >/dev/null
pgup=1
for db in brenla peer; do aspg "$pgbin/createdb" -h "$pg" -p "$pgport" -U postgres "$db"; done
dsn="host=$pg port=$pgport dbname=brenla user=postgres"
psqlq() { "$pgbin/psql" -X -q -t -A -h "$pg" -p "$pgport" -U postgres -d "$1" -c "$2"; }

pids=()
hapid=""
bench_on_exit() {
  [ -z "$hapid" ] || kill "$hapid" 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -z "${pgup:-}" ] || aspg "$pgbin/pg_ctl" -D "$pg/data" -m fast stop >/dev/null 2>&1 || true
}

# ---- The sink and the gateway of one run: sets smtp, gw.
services() {
  local dir="$work/svc-$1"
  mkdir -p "$dir/smtp" "$dir/push"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$dir/push/key.pem" \
    -out "$dir/push/cert.pem" -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null
  /usr/bin/python3 tests/e2e/services/smtp_sink.py "$dir/smtp" >"$dir/smtp.out" 2>&1 & pids+=($!)
  /usr/bin/python3 tests/e2e/services/push_gateway.py "$dir/push" "$dir/push/cert.pem" "$dir/push/key.pem" >"$dir/push.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do [ -s "$dir/smtp/port" ] && [ -s "$dir/push/port" ] && break; sleep 0.1; done
  smtp="$dir/smtp"; gw="$dir/push"
}

# ---- One registration instance in DIR: sets its https port in hport_<DIR's name>.
reg() {
  local dir=$1; shift
  mkdir -p "$dir/xdg"
  printf '%s\n' "httpPort 0" "httpsPort 0" "httpsAnyPort 1" "vxRegServer 1" "mainServer 1" "vxLogLevel 1" \
    "vxMaxConnections 1024" "smtpURL smtp://127.0.0.1:$(cat "$smtp/port")" "mailFrom noreply@bench.test" \
    "pushURL https://127.0.0.1:$(cat "$gw/port")/3/device/" "pushCAFile $gw/cert.pem" "$@" > "$dir/vx.cnf"
  for k in $(seq 0 $((users - 1))); do echo "useradd u$k@bench.test $digest"; done > "$dir/console.in"
  (cd "$dir" && XDG_DATA_HOME="$dir/xdg" exec "$build/bin/BrenlaStreamer" -console <"$dir/console.in" \
     >"$dir/console.txt" 2>&1) &
  pids+=($!)
  for _ in $(seq 1 300); do [ -s "$dir/xdg/Brenla/logs/.tst" ] && break; sleep 0.1; done
  for _ in $(seq 1 300); do grep -q "useradd,u$((users - 1))@bench.test," "$dir/console.txt" && break; sleep 0.1; done
  grep -q "useradd,u$((users - 1))@bench.test,0" "$dir/console.txt" || { echo "$dir did not start" >&2; exit 1; }
  hport=$(awk '{print $3}' "$dir/xdg/Brenla/logs/.tst")
}

# ---- Waits until COMMAND prints WANT (up to 10 minutes); prints what it printed last.
await() {
  local want=$1 got=""; shift
  for _ in $(seq 1 3000); do got=$("$@" 2>/dev/null || true); [ "$got" = "$want" ] && break; sleep 0.2; done
  echo "$got"
}
mailcount() { ls "$smtp" | grep -c '^mail-' || true; }
# Distinct (device, share, recipient) of the links in the mails.
maillinks() {
  /usr/bin/python3 - "$smtp" <<'EOF'
import base64, email, glob, re, sys
links = set()
for f in glob.glob(sys.argv[1] + "/mail-*.eml"):
    m = email.message_from_binary_file(open(f, "rb"))
    body = m.get_payload(decode=True).decode("utf-8", "replace")
    links.update(re.findall(r"/forme\?d=([^&]+)&s=([^&]+)&a=[^&]+&t=(\S+)", body))
print(len(links))
EOF
}
pushcount() { [ -f "$gw/requests.jsonl" ] && wc -l < "$gw/requests.jsonl" || echo 0; }

declare -A results
# ---- One configuration: URL CA RUN ROWS-COMMAND NAME [URL|CA ...]: the
#      recipients' devices are registered at the URL|CA pairs given (every
#      instance: the device registry stays in each one's SQLite), else at URL.
drive() {
  local url=$1 ca=$2 run=$3 rows=$4 name=$5; shift 5
  local at
  for at in "${@:-$url|$ca}"; do "$regload" devices "${at%|*}" "${at#*|}" "$users" "$digest" >/dev/null; done
  local a l
  a=$("$regload" announce "$url" "$ca" "$n" "$clients" "$users" "$run")
  # The mails and pushes the announces started go out first: the lists are
  # measured on their own.
  local got_rows got_mails got_links got_push
  got_rows=$(await "$n $n" bash -c "$rows")
  got_mails=$(await "$n" mailcount)
  got_links=$(maillinks)
  got_push=$(await "$n" pushcount)
  l=$("$regload" list "$url" "$ca" "$n" "$clients" "$users" "$digest")
  results[$name]="$a | $l"
  # Nothing more came meanwhile (a second mail or push of a row would).
  got_mails=$(mailcount)
  got_push=$(pushcount)
  results[$name.check]="rows (total, distinct) $got_rows; mails $got_mails ($got_links distinct links); pushes $got_push"
  [ "$got_rows" = "$n $n" ] && [ "$got_mails" = "$n" ] && [ "$got_links" = "$n" ] && [ "$got_push" = "$n" ] ||
    results[$name.check]+="  << NOT exactly once"
}

# 1. SQLite.
services sqlite
reg "$work/r-sqlite"
sq="$work/r-sqlite"
drive "https://127.0.0.1:$hport" "$sq/u.cert.pem" 1 \
  "sqlite3 -separator ' ' '$sq/vx.db' \"select count(*), count(distinct t||'|'||d||'|'||s) from si where d like 'run1d%';\"" sqlite

# 2. One instance on PostgreSQL.
services pg
reg "$work/r-pg" "vxPgDSN $dsn"
p1="$work/r-pg"; p1port=$hport
pgrows() {
  echo "'$pgbin/psql' -X -q -t -A -F ' ' -h '$pg' -p $pgport -U postgres -d brenla -c \"select count(*), count(distinct (t,d,s)) from si where d like 'run$1d%';\""
}
drive "https://127.0.0.1:$p1port" "$p1/u.cert.pem" 2 "$(pgrows 2)" pg

# 3. Two instances on PostgreSQL behind haproxy, with one sink and one
#    gateway (fresh for this run) between them.
kill "${pids[@]}" 2>/dev/null || true
for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
pids=()
services pair
reg "$work/r-pair1" "vxPgDSN $dsn"; a1=$hport
reg "$work/r-pair2" "vxPgDSN $dsn"; a2=$hport
cat "$work/r-pair1/u.cert.pem" "$work/r-pair1/u.key.pem" > "$work/ha.pem"
haport=$(freeport)
cat > "$work/haproxy.cfg" <<EOF
global
  maxconn 4096
defaults
  mode http
  timeout connect 5s
  timeout client 60s
  timeout server 60s
frontend fe
  bind 127.0.0.1:$haport ssl crt $work/ha.pem
  default_backend regs
backend regs
  balance roundrobin
  cookie vxsid prefix nocache
  server r1 127.0.0.1:$a1 ssl ca-file $work/r-pair1/u.cert.pem cookie r1
  server r2 127.0.0.1:$a2 ssl ca-file $work/r-pair2/u.cert.pem cookie r2
EOF
haproxy -f "$work/haproxy.cfg" -db >"$work/haproxy.out" 2>&1 &
hapid=$!
for _ in $(seq 1 100); do curl -s -o /dev/null --cacert "$work/r-pair1/u.cert.pem" "https://127.0.0.1:$haport/jt" && break; sleep 0.1; done
drive "https://127.0.0.1:$haport" "$work/r-pair1/u.cert.pem" 3 "$(pgrows 3)" pair \
  "https://127.0.0.1:$a1|$work/r-pair1/u.cert.pem" "https://127.0.0.1:$a2|$work/r-pair2/u.cert.pem"
split=$(for d in r-pair1 r-pair2; do grep -c 'svc,device,new' "$work/$d/BrenlaStreamer.log" || true; done | paste -sd/)

# ---- The peer: pgbench with the same statements on a table of the same form.
psqlq peer "create table si (i bigserial primary key, t text not null, d text not null, s text not null, a text,
  n text, v bigint, c bigint, u bigint, q int not null default 0, f int not null default 0, m text, r text, o text,
  p text, unique (t,d,s)); create index si_unmailed on si (i) where q=0;" >/dev/null
cat > "$work/announce.sql" <<'EOF'
\set k random(1, 2000000000)
\set r random(0, 49)
insert into si (t,d,s,a,n,v,c,u,m,r,o,p) values ('u' || :r || '@bench.test', 'pgb' || :client_id, '.s' || :k, md5(:k::text), 'Share', 259200, 1700000000, 1700000000, 'from the load', 'ann', 'Ann;Lee', '') on conflict (t,d,s) do update set n=excluded.n,u=excluded.u,m=excluded.m,a=excluded.a,f=3;
EOF
cat > "$work/list.sql" <<'EOF'
\set r random(0, 49)
select count(*) from si where t = 'u' || :r || '@bench.test';
select s,v,c,u,f,n,a,d,m,r,o,p from si where t = 'u' || :r || '@bench.test' order by i limit 50 offset 0;
EOF
peer() {
  local script=$1 out
  rm -f "$pg"/pgb.*
  out=$(cd "$pg" && "$pgbin/pgbench" -n -M prepared -h "$pg" -p "$pgport" -U postgres -c "$clients" -j 2 \
         -t $((n / clients)) -f "$work/$script" -l --log-prefix=pgb peer 2>&1)
  local tps p
  tps=$(awk '/^tps/ {print $3; exit}' <<<"$out")
  p=$(cat "$pg"/pgb.* | awk '{print $3 / 1000}' | sort -g | awk '{v[NR]=$1} END {printf "p50=%.2f p99=%.2f", v[int(NR*0.5)+1], v[int(NR*0.99)+1]}')
  printf 'rate=%.1f %s' "$tps" "$p"
}
pa=$(peer announce.sql)
pl=$(peer list.sql)

rate() { sed -n "s/.*$1 n=[0-9]* ok=[0-9]* secs=[0-9.]* rate=\([0-9.]*\).*/\1/p" <<<"$2"; }
echo "registration: N=$n clients=$clients users=$users ($(nproc) cores)"
for c in sqlite pg pair; do
  echo "  $c: ${results[$c]}"
  echo "        ${results[$c.check]}"
done
echo "  two instances: device accounts made per instance $split"
echo "  pgbench announce: $pa"
echo "  pgbench list:     $pl"
pga=$(sed 's/rate=\([0-9.]*\).*/\1/' <<<"$pa"); pgl=$(sed 's/rate=\([0-9.]*\).*/\1/' <<<"$pl")
awk -v a="$(rate announce "${results[pg]}")" -v l="$(rate list "${results[pg]}")" -v pa="$pga" -v pl="$pgl" \
  'BEGIN { printf "  one PostgreSQL instance / pgbench: announces %.2f, lists %.2f (goal >= 0.5)\n", a / pa, l / pl }'
