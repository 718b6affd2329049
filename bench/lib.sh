# What the bench scripts share: sourced by each after `set -euo pipefail`
# and `cd` to the repository root.
#
# Sourcing sets $build: BUILD_DIR made absolute, default build.
#   bench_setup NAME [BASE]   the scratch folder $work (BASE/brenla-bench-
#                             NAME.*, BASE default /tmp), removed at exit unless
#                             KEEP=1. At exit: bench_on_exit when the script
#                             defines it, then the server and nginx are stopped.
#   bench_debs PROGRAM:PACKAGE ...
#                             installs from Debian what is missing: tools that
#                             serve benchmarks only, not in scripts/install-deps.
#   bench_build [TARGET ...]  configures $build once and builds (everything
#                             when no target is named).
#   bench_server DIR [vx.cnf line ...]
#                             starts ${bench_program:-BrenlaStreamer} in DIR
#                             (its working folder: vx.cnf, database, log; its
#                             data folder DIR/xdg); its vx.cnf: httpPort 0,
#                             sessions off, then the lines given. Waits for its
#                             port in .tst; sets srvpid, port, url, log.
#   bench_stop_server         /serviceShutdown, then a kill after 10 s.
#   bench_mount FOLDER [SECONDS]
#                             mounts FOLDER and waits for the end of its walk
#                             (default 120 s); sets vol.
#   bench_nginx WORKERS SERVER_LINES [HTTP_LINES]
#                             nginx with WORKERS processes (a number or auto)
#                             on a free loopback port: SERVER_LINES inside its
#                             server block, HTTP_LINES beside it. Sets ngport,
#                             ngpid, ngurl once it answers.
#   now_ns, secs A B          the time in ns; seconds from A to B (two now_ns).

build=${BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac

bench_setup() {
  local base=${2:-/tmp}
  mkdir -p "$base"
  work=$(mktemp -d "$base/brenla-bench-$1.XXXXXX")
  case "$work" in /*) ;; *) work="$PWD/$work" ;; esac
  chmod 755 "$work"
  srvpid=""; ngpid=""
  trap bench_cleanup EXIT
}

bench_cleanup() {
  if declare -F bench_on_exit >/dev/null; then bench_on_exit || true; fi
  bench_stop_server
  if [ -n "$ngpid" ]; then kill "$ngpid" 2>/dev/null || true; wait "$ngpid" 2>/dev/null || true; fi
  if [ "${KEEP:-0}" = 1 ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}

bench_debs() {
  local missing="" pair
  for pair in "$@"; do
    local prog=${pair%%:*}
    case "$prog" in
      /*) [ -x "$prog" ] || missing="$missing ${pair#*:}" ;;
      *) command -v "$prog" >/dev/null || missing="$missing ${pair#*:}" ;;
    esac
  done
  [ -n "$missing" ] || return 0
  local sudo=""; [ "$(id -u)" = 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
}

bench_build() {
  [ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja >/dev/null
  if [ $# -gt 0 ]; then cmake --build "$build" --target "$@" >/dev/null; else cmake --build "$build" >/dev/null; fi
}

bench_server() {
  local dir=$1; shift
  mkdir -p "$dir/xdg"
  { printf 'httpPort 0\nvxSessionTTL 0\n'; [ $# = 0 ] || printf '%s\n' "$@"; } > "$dir/vx.cnf"
  rm -f "$dir/xdg/Brenla/logs/.tst"
  (cd "$dir" && XDG_DATA_HOME="$dir/xdg" exec "${bench_program:-$build/bin/BrenlaStreamer}" </dev/null >"$dir/console.txt" 2>&1) &
  srvpid=$!
  for _ in $(seq 1 300); do [ -s "$dir/xdg/Brenla/logs/.tst" ] && break; sleep 0.1; done
  port=$(awk '{print $2}' "$dir/xdg/Brenla/logs/.tst" 2>/dev/null || true)
  [ -n "$port" ] || { echo "the server did not start (see $dir/console.txt)" >&2; exit 1; }
  url="http://127.0.0.1:$port"
  log="$dir/BrenlaStreamer.log"
}

bench_stop_server() {
  [ -n "$srvpid" ] || return 0
  curl -s -o /dev/null "$url/serviceShutdown" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$srvpid" 2>/dev/null || break; sleep 0.1; done
  kill "$srvpid" 2>/dev/null || true
  wait "$srvpid" 2>/dev/null || true
  srvpid=""
}

bench_mount() {
  local folder=$1 limit=${2:-120}
  vol=$(curl -sS -G "$url/jmnt" --data-urlencode "m=$folder" | python3 -c 'import json,sys; print(json.load(sys.stdin)["v"])')
  for _ in $(seq 1 $((limit * 10))); do grep -q "index,end,$folder," "$log" 2>/dev/null && return 0; sleep 0.1; done
  echo "indexing of $folder did not end within $limit s" >&2; tail -5 "$log" >&2; exit 1
}

bench_nginx() {
  ngport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  local ng="$work/nginx"
  mkdir -p "$ng/logs"
  cat > "$ng/nginx.conf" <<EOF
worker_processes $1;
pid $ng/nginx.pid;
error_log $ng/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 100000000;
  client_body_temp_path $ng/body;
  proxy_temp_path $ng/proxy;
  fastcgi_temp_path $ng/fastcgi;
  uwsgi_temp_path $ng/uwsgi;
  scgi_temp_path $ng/scgi;
  ${3:-}
  server {
    listen 127.0.0.1:$ngport;
    $2
  }
}
EOF
  /usr/sbin/nginx -p "$ng" -c "$ng/nginx.conf" -g 'daemon off;' 2>/dev/null &
  ngpid=$!
  ngurl="http://127.0.0.1:$ngport"
  for _ in $(seq 1 100); do curl -s -o /dev/null "$ngurl/" && return 0; sleep 0.1; done
  echo "nginx did not start (see $ng/logs/error.log)" >&2; exit 1
}

now_ns() { date +%s%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'; }
