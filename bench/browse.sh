#!/usr/bin/env bash
# Folder listings of BrenlaStreamer beside nginx's JSON autoindex of the same
# folders, in one run:
#   1. jls of a folder of 10,000 files at detail 1, and nginx's listing of it,
#   2. jfi of one id, and nginx's listing of a folder of one file.
# Requests per second and median latency (wrk --latency) of each: the big
# listing on one connection (how long a client waits for it), the small
# replies on 64.
# Goals: jls of 10,000 entries under 100 ms at the median; jfi at least 0.5x
# nginx's request rate for its small listing.
#   bench/browse.sh [seconds per run] [rounds]   (BUILD_DIR picks the build folder)
# wrk and nginx are installed from Debian when missing: they serve this
# benchmark only, so they are not in scripts/install-deps.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
secs=${1:-5}
rounds=${2:-3}
entries=10000

bench_setup browse
bench_debs wrk:wrk /usr/sbin/nginx:nginx
bench_build BrenlaStreamer
lib="$work/lib"
mkdir -p "$lib/big" "$lib/one"
# 10,000 small files with names of a usual length, and one beside them.
(cd "$lib/big" && seq -f "recording %05g from the field trip.txt" 1 $entries | xargs -d '\n' touch)
echo "one" > "$lib/one/notes.txt"
chmod -R a+rX "$lib"

# Our server: sessions off (LAN use), the log at its usual level.
bench_server "$work/srv" "vxMaxConnections 1024"
index_start=$(date +%s.%N)
bench_mount "$lib"
index_secs=$(awk -v a="$index_start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
id=$(curl -s "$url/jrfi?v=$vol&f=one/notes.txt" | python3 -c 'import json,sys; print(json.load(sys.stdin)["f"])')

# nginx: the same folders as JSON.
bench_nginx auto "location /lib/ { alias $lib/; autoindex on; autoindex_format json; }"

jls="$url/jls?v=$vol&f=big&d=1"
jfi="$url/jfi?f=$id&d=1"
# Both must list what is there before they are timed.
count() { curl -s "$1" | python3 -c 'import json,sys; d=json.load(sys.stdin); print(len(d["f"] if isinstance(d, dict) else d))'; }
for pair in "$jls $entries" "$ngurl/lib/big/ $entries" "$jfi 1" "$ngurl/lib/one/ 1"; do
  set -- $pair
  n=$(count "$1")
  [ "$n" = "$2" ] || { echo "$1 lists $n entries, not $2" >&2; exit 1; }
done
bytes_jls=$(curl -s "$jls" | wc -c); bytes_ng=$(curl -s "$ngurl/lib/big/" | wc -c)
# The server's own CPU time for one big listing: unlike the wall-clock
# figures, it does not grow when other work shares the machine.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$srvpid/stat"; }
t0=$(cpu_ticks)
for _ in $(seq 1 20); do curl -s -o /dev/null "$jls"; done
cpu_jls=$(awk -v a="$t0" -v b="$(cpu_ticks)" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.0f", (b - a) * 1000 / hz / 20 }')

# wrk's request rate and median latency (in ms).
rps() { awk '/^Requests\/sec:/ {print $2}' <<<"$1"; }
median() {
  awk '$1 == "50%" { v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v)
    printf "%.2f\n", (u == "us") ? v / 1000 : (u == "s") ? v * 1000 : (u == "m") ? v * 60000 : v }' <<<"$1"
}
run() { wrk --latency "$@" 2>/dev/null; }
best() { printf '%s\n' "$@" | sort -g | tail -1; }
least() { printf '%s\n' "$@" | sort -g | head -1; }

# Rounds alternate between the servers; each figure is the best of its
# rounds, so a burst of other work on the machine does not decide a ratio.
declare -a lr lm nr nm fr fm sr sm
for r in $(seq 1 "$rounds"); do
  out=$(run -t1 -c1 -d"${secs}s" "$jls"); lr+=("$(rps "$out")"); lm+=("$(median "$out")")
  out=$(run -t1 -c1 -d"${secs}s" "$ngurl/lib/big/"); nr+=("$(rps "$out")"); nm+=("$(median "$out")")
  out=$(run -t2 -c64 -d"${secs}s" "$jfi"); fr+=("$(rps "$out")"); fm+=("$(median "$out")")
  out=$(run -t2 -c64 -d"${secs}s" "$ngurl/lib/one/"); sr+=("$(rps "$out")"); sm+=("$(median "$out")")
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }
printf '%-46s %10s %12s\n' "" "req/s" "median ms"
printf '%-46s %10s %12s\n' "jls, $entries entries, detail 1 (1 conn)" "$(best "${lr[@]}")" "$(least "${lm[@]}")"
printf '%-46s %10s %12s\n' "nginx autoindex json, same folder (1 conn)" "$(best "${nr[@]}")" "$(least "${nm[@]}")"
printf '%-46s %10s %12s\n' "jfi, one id, detail 1 (64 conns)" "$(best "${fr[@]}")" "$(least "${fm[@]}")"
printf '%-46s %10s %12s\n' "nginx autoindex json, one file (64 conns)" "$(best "${sr[@]}")" "$(least "${sm[@]}")"
echo "reply sizes of the big listing: jls $bytes_jls bytes, nginx $bytes_ng bytes; first indexing ${index_secs}s"
echo "jfi / nginx small listing: $(ratio "$(best "${fr[@]}")" "$(best "${sr[@]}")") (goal at least 0.50)"
echo "jls median: $(least "${lm[@]}") ms (goal under 100); server CPU time per jls: ${cpu_jls} ms"
echo "best of $rounds rounds of ${secs}s each; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
