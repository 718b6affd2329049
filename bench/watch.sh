#!/usr/bin/env bash
# The folder watcher beside inotifywait -m -r on the same tree of FOLDERS
# folders (default 100000): the time to set every watch and the resident
# memory of the process once they are set. Goal: at most 1.2x inotifywait's
# on both. Each runs alone (both at once would need twice the watches).
#
# Then the latency from a new file in a watched volume of FILES files
# (default 10000) to the server knowing it (/jrfi answers with its id),
# through the built Brenla --headless, less its 5 s quiet period; beside
# minidlna (inotify=yes) to the file's row in its files.db. Goal: at most 2x.
#   bench/watch.sh [FOLDERS] [FILES]     PARTS="setup latency" (default both)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
folders=${1:-100000}
files=${2:-10000}
parts=${PARTS:-setup latency}
bench_setup watch
bench_debs inotifywait:inotify-tools minidlnad:minidlna
bench_build folder_watch_bench Brenla BrenlaStreamer

setup_part() {
limit=$(cat /proc/sys/fs/inotify/max_user_watches)
if [ "$limit" -lt $((folders + 1000)) ]; then
  echo "fs.inotify.max_user_watches is $limit: $folders folders need more" \
       "(sysctl fs.inotify.max_user_watches=$((folders * 2))): set-up not measured" >&2
  return 0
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
}


# Everything this script started ends with it.
apppid=""; dlnapid=""
bench_on_exit() {
  [ -z "${inotifywait_pid:-}" ] || kill "$inotifywait_pid" 2>/dev/null || true
  if [ -n "$apppid" ]; then
    XDG_DATA_HOME="$work/app/home" "$build/bin/Brenla" --ctl quit >/dev/null 2>&1 || true
    kill "$apppid" 2>/dev/null || true; wait "$apppid" 2>/dev/null || true
  fi
  if [ -n "$dlnapid" ]; then kill "$dlnapid" 2>/dev/null || true; wait "$dlnapid" 2>/dev/null || true; fi
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# Copies SRC to DST, then prints the milliseconds until the copy is known:
#   known_after SRC DST http URL        (its reply's "s" is 0)
#   known_after SRC DST sqlite DB SQL   (the query's count is not 0)
# Both are asked in one process every 2 ms, without a program start a try.
known_after() {
  python3 - "$@" <<'PY'
import json, shutil, sqlite3, sys, time, urllib.request
src, dst, mode = sys.argv[1:4]
def known():
    try:
        if mode == "http":
            return json.loads(urllib.request.urlopen(sys.argv[4], timeout=5).read()).get("s") == 0
        c = sqlite3.connect("file:%s?mode=ro" % sys.argv[4], uri=True, timeout=5)
        try:
            return c.execute(sys.argv[5]).fetchone()[0] > 0
        finally:
            c.close()
    except Exception:
        return False
t0 = time.monotonic()
shutil.copyfile(src, dst)
while not known():
    time.sleep(0.002)
print(int((time.monotonic() - t0) * 1000))
PY
}
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

latency_part() {
  # FILES small MP3s, 100 to a folder; the new ones are made beside the tree
  # and copied in.
  local lib="$work/lib" fresh="$work/fresh" rounds=5 i
  mkdir -p "$lib" "$fresh"
  ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=1" -ac 1 -b:a 8k "$work/one.mp3"
  python3 - "$lib" "$files" "$work/one.mp3" <<'PY'
import os, shutil, sys
root, n, src = sys.argv[1], int(sys.argv[2]), sys.argv[3]
for i in range(n):
    d = os.path.join(root, "d%d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    shutil.copyfile(src, os.path.join(d, "t%d.mp3" % i))
PY
  for i in $(seq 1 $rounds); do cp "$work/one.mp3" "$fresh/new$i.mp3"; done

  # Ours: Brenla --headless, LAN-only, the library folder in its config.json.
  local app="$work/app"
  mkdir -p "$app/home/Brenla" "$app/server"
  printf 'httpPort 0\nvxSessionTTL 0\n' > "$app/server/vx.cnf"
  printf '{"makeComputerLocallyDiscoverable": true, "dir": [{"info": "%s", "duid": ""}]}\n' "$lib" \
    > "$app/home/Brenla/config.json"
  XDG_DATA_HOME="$app/home" "$build/bin/Brenla" --headless --work-dir "$app/server" >/dev/null 2>&1 &
  apppid=$!
  local applog="$app/home/Brenla/logs/Brenla.log"
  for _ in $(seq 1 6000); do grep -q "Indexing is over" "$applog" 2>/dev/null && break; sleep 0.1; done
  grep -q "Indexing is over" "$applog" || { echo "Brenla did not index $lib (see $applog)" >&2; exit 1; }
  local url="http://127.0.0.1:$(awk '{print $2}' "$app/home/Brenla/logs/.tst")"
  local ours=()
  for i in $(seq 1 $rounds); do
    ours+=($(( $(known_after "$fresh/new$i.mp3" "$lib/d7/new$i.mp3" http "$url/jrfi?v=1&f=d7/new$i.mp3") - 5000 )))
  done
  XDG_DATA_HOME="$app/home" "$build/bin/Brenla" --ctl quit >/dev/null 2>&1 || true
  wait "$apppid" 2>/dev/null || true
  apppid=""
  rm -f "$lib"/d7/new*.mp3

  # minidlna on the same folder, its database in the scratch folder.
  local dl="$work/minidlna"
  mkdir -p "$dl/db" "$dl/log"
  printf '%s\n' "media_dir=A,$lib" "db_dir=$dl/db" "log_dir=$dl/log" "port=$(free_port)" "inotify=yes" \
    "notify_interval=900" "friendly_name=bench" > "$dl/minidlna.conf"
  minidlnad -f "$dl/minidlna.conf" -P "$dl/minidlna.pid" -S >/dev/null 2>&1 &
  dlnapid=$!
  local db="$dl/db/files.db" count=0
  for _ in $(seq 1 6000); do
    count=$(sqlite3 "$db" "select count(*) from DETAILS where PATH like '$lib/%'" 2>/dev/null || true)
    [ "${count:-0}" -ge "$files" ] && break
    sleep 0.1
  done
  [ "${count:-0}" -ge "$files" ] || { echo "minidlna did not scan $lib (${count:-0} files)" >&2; exit 1; }
  # Its watches are set once the scan has ended: wait for the line that says so.
  for _ in $(seq 1 600); do grep -qi "inotify" "$dl/log/minidlna.log" 2>/dev/null && break; sleep 0.1; done
  local theirs=()
  for i in $(seq 1 $rounds); do
    theirs+=($(known_after "$fresh/new$i.mp3" "$lib/d7/new$i.mp3" sqlite "$db" \
      "select count(*) from DETAILS where PATH='$lib/d7/new$i.mp3'"))
  done
  kill "$dlnapid" 2>/dev/null || true
  wait "$dlnapid" 2>/dev/null || true
  dlnapid=""

  echo "change to known, ms: ours beyond the 5 s quiet period ${ours[*]}; minidlna ${theirs[*]}"
  awk -v o="$(median "${ours[@]}")" -v t="$(median "${theirs[@]}")" -v n="$files" 'BEGIN {
    printf "median of 5 on %d files: %d ms vs %d ms (%.2fx); goal <= 2x\n", n, o, t, (t > 0 ? o / t : 0) }'
}

for part in $parts; do
  case "$part" in
    setup) setup_part ;;
    latency) latency_part ;;
    *) echo "unknown part $part" >&2; exit 2 ;;
  esac
done
