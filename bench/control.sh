#!/usr/bin/env bash
# The control application's cost beside the server's own.
#   Start: Brenla --headless to the first answered /jstat of the server it
#   starts, beside the bare server start to the same (bench/startup.sh's
#   measure), both in this run. Goals: under 1 s, at most 1.5x the bare start.
#   Idle memory (RSS): Brenla --headless, the window offscreen, and qt6ct
#   offscreen (Debian's Qt 6 settings tool, a small Widgets program, as the
#   yardstick). Goal: the window at most 1.5x qt6ct.
#   bench/control.sh [runs]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
runs=${1:-5}
bench_setup control
bench_debs qt6ct:qt6ct
bench_build Brenla BrenlaStreamer
bin="$build/bin"

# Brenla quits (and stops its server) at exit of the script, whatever happened.
apppid=""
bench_on_exit() {
  if [ -n "$apppid" ]; then
    kill "$apppid" 2>/dev/null || true
    wait "$apppid" 2>/dev/null || true
  fi
}

answered() {  # waits for .tst $1 naming a server that answers /jstat
  local tst=$1 port
  until [ -s "$tst" ] && port=$(awk '{print $2}' "$tst") && curl -sf -o /dev/null "http://127.0.0.1:$port/jstat"; do :; done
}

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

# One data folder for Brenla: LAN-only, the server on a port it picks.
app_dir() {
  local dir=$1
  mkdir -p "$dir/home/Brenla" "$dir/server"
  printf 'httpPort 0\n' > "$dir/server/vx.cnf"
  printf '{"makeComputerLocallyDiscoverable": true}\n' > "$dir/home/Brenla/config.json"
}

app_quit() {  # $1: data folder
  XDG_DATA_HOME="$1/home" "$bin/Brenla" --ctl quit >/dev/null 2>&1 || true
  wait "$apppid" 2>/dev/null || true
  apppid=""
}

bare_total=0; app_total=0; app_worst=0
for i in $(seq 1 "$runs"); do
  dir="$work/bare$i"; mkdir -p "$dir"
  printf 'httpPort 0\n' > "$dir/vx.cnf"
  t0=$(now_ns)
  (cd "$dir" && XDG_DATA_HOME="$dir/home" exec "$bin/BrenlaStreamer" </dev/null >/dev/null 2>&1) &
  pid=$!
  answered "$dir/home/Brenla/logs/.tst"
  t1=$(now_ns)
  bare_total=$((bare_total + (t1 - t0) / 1000000))
  curl -s -o /dev/null "http://127.0.0.1:$(awk '{print $2}' "$dir/home/Brenla/logs/.tst")/serviceShutdown" || true
  wait "$pid" || true

  dir="$work/app$i"; app_dir "$dir"
  t0=$(now_ns)
  XDG_DATA_HOME="$dir/home" "$bin/Brenla" --headless --work-dir "$dir/server" >/dev/null 2>&1 &
  apppid=$!
  answered "$dir/home/Brenla/logs/.tst"
  t1=$(now_ns)
  ms=$(( (t1 - t0) / 1000000 ))
  app_total=$((app_total + ms)); [ "$ms" -gt "$app_worst" ] && app_worst=$ms
  app_quit "$dir"
done
bare=$((bare_total / runs)); app=$((app_total / runs))
echo "bare server start to first /jstat: mean $bare ms over $runs runs"
echo "Brenla --headless to first /jstat: mean $app ms, worst $app_worst ms ($(awk -v a=$app -v b=$bare 'BEGIN { printf "%.2f", a / (b ? b : 1) }')x the bare start; goals: under 1000 ms, at most 1.5x)"

# Idle memory, a few seconds after the server answered.
dir="$work/idle_headless"; app_dir "$dir"
XDG_DATA_HOME="$dir/home" "$bin/Brenla" --headless --work-dir "$dir/server" >/dev/null 2>&1 &
apppid=$!
answered "$dir/home/Brenla/logs/.tst"; sleep 3
headless=$(rss_kb "$apppid")
app_quit "$dir"

dir="$work/idle_window"; app_dir "$dir"
QT_QPA_PLATFORM=offscreen XDG_DATA_HOME="$dir/home" "$bin/Brenla" --work-dir "$dir/server" >/dev/null 2>&1 &
apppid=$!
answered "$dir/home/Brenla/logs/.tst"; sleep 3
window=$(rss_kb "$apppid")
app_quit "$dir"

QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/qt6ct" qt6ct >/dev/null 2>&1 &
qpid=$!
sleep 3
yard=$(rss_kb "$qpid")
kill "$qpid"; wait "$qpid" 2>/dev/null || true

echo "idle RSS: Brenla --headless $((headless / 1024)) MB, window offscreen $((window / 1024)) MB, qt6ct offscreen $((yard / 1024)) MB ($(awk -v a=$window -v b=$yard 'BEGIN { printf "%.2f", a / b }')x; goal: at most 1.5x)"
