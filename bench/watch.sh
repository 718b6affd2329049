#!/usr/bin/env bash
# The folder watcher beside inotifywait -m -r on the same tree of FOLDERS
# folders (default 100000): the time to set every watch and the resident
# memory of the process once they are set. Goal: at most 1.2x inotifywait's
# on both. Each runs alone (both at once would need twice the watches).
#   bench/watch.sh [FOLDERS]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
folders=${1:-100000}
bench_setup watch
bench_debs inotifywait:inotify-tools
bench_build folder_watch_bench

limit=$(cat /proc/sys/fs/inotify/max_user_watches)
if [ "$limit" -lt $((folders + 1000)) ]; then
  echo "fs.inotify.max_user_watches is $limit: $folders folders need more" \
       "(sysctl fs.inotify.max_user_watches=$((folders * 2)))" >&2
  exit 1
fi

# FOLDERS folders, 100 to a parent, with one file in every tenth.
python3 - "$work/tree" "$folders" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(root, "p%d" % (i // 100), "f%d" % i)
    os.makedirs(d)
    if i % 10 == 0:
        open(os.path.join(d, "a.mp3"), "w").close()
PY
total=$(find "$work/tree" -type d | wc -l)

ours() {
  "$build/bin/folder_watch_bench" "$work/tree" 2>"$work/ours.err"
}
bench_on_exit() { [ -z "${inotifywait_pid:-}" ] || kill "$inotifywait_pid" 2>/dev/null || true; }

# inotifywait says "Watches established." on stderr once every watch is set
# (-q would hide it).
theirs() {
  local start end pid rss
  start=$(now_ns)
  inotifywait -m -r -e create,delete,modify,attrib,close_write,moved_from,moved_to \
    "$work/tree" >/dev/null 2>"$work/theirs.err" &
  pid=$!
  inotifywait_pid=$pid
  for _ in $(seq 1 12000); do
    grep -q "Watches established" "$work/theirs.err" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.005
  done
  end=$(now_ns)
  rss=$(awk '/VmRSS/{print $2}' /proc/$pid/status)
  kill "$pid"; wait "$pid" 2>/dev/null || true
  inotifywait_pid=""
  echo "setup_ms=$(( (end - start) / 1000000 )) rss_kb=$rss"
}

field() { sed -n "s/.*$1=\([0-9]*\).*/\1/p"; }
echo "tree: $total folders"
best_o_ms=""; best_o_kb=""; best_t_ms=""; best_t_kb=""
for round in 1 2 3; do
  o=$(ours); t=$(theirs)
  echo "round $round  ours: $o   inotifywait: $t"
  for v in o_ms:"$(echo "$o" | field setup_ms)" o_kb:"$(echo "$o" | field rss_kb)" \
           t_ms:"$(echo "$t" | field setup_ms)" t_kb:"$(echo "$t" | field rss_kb)"; do
    name=best_${v%%:*}; val=${v#*:}
    if [ -z "${!name}" ] || [ "$val" -lt "${!name}" ]; then printf -v "$name" '%s' "$val"; fi
  done
done
awk -v om="$best_o_ms" -v tm="$best_t_ms" -v ok="$best_o_kb" -v tk="$best_t_kb" 'BEGIN {
  printf "best of 3: set-up %d ms vs %d ms (%.2fx), resident %d kB vs %d kB (%.2fx); goal <= 1.2x\n",
         om, tm, om / tm, ok, tk, ok / tk }'
