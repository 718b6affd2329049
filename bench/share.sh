#!/usr/bin/env bash
# A file served through a share page beside the same file through its item
# page: what the share's check (look-up by number, token, lifetime, entry)
# costs a recipient who streams or downloads.
#   bench/share.sh [seconds per run] [rounds] [file KB]   (BUILD_DIR picks the build folder)
# wrk with 64 connections on each page; rounds alternate between the two and
# each figure is the best of its rounds.
# Goal: the share page at most 15% slower than the item page (ratio >= 0.85).
# wrk is installed from Debian when missing: it serves benchmarks only, so it
# is not in scripts/install-deps.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
secs=${1:-5}
rounds=${2:-3}
kb=${3:-64}

bench_setup share
bench_debs wrk:wrk
bench_build BrenlaStreamer
lib="$work/lib"
mkdir -p "$lib/Music/Album"
head -c $((kb * 1024)) /dev/urandom > "$lib/Music/Album/track.bin"

# Sessions off (LAN use); no registration server: the share is made but not
# announced (-17), and its pages open all the same.
bench_server "$work/srv" "vxMaxConnections 1024" 'myDCURL ""'
bench_mount "$lib" 60
json() { python3 -c "import json,sys; print(json.load(sys.stdin)$1)"; }
file=$(curl -s "$url/jrfi?v=$vol&f=Music/Album/track.bin" | json '["f"]')
folder=$(curl -s "$url/jrfi?v=$vol&f=Music" | json '["f"]')
folder=".d${folder#.?}"  # a folder is named as one
# The folder is shared: the file is reached two levels inside it.
share=$(curl -s "$url/jss?t=bob&f=$folder")
row=$(sqlite3 "$work/srv/vx.db" "select i||' '||a from pls where t='bob';")
sid=".s$(printf '%x' "${row%% *}")"; token=${row#* }
# And the file shared itself, found among the share's entries.
curl -s "$url/jss?t=carol&f=$file" >/dev/null
row=$(sqlite3 "$work/srv/vx.db" "select i||' '||a from pls where t='carol';")
direct="$url/.s$(printf '%x' "${row%% *}")/${row#* }/$file"
item="$url/$file"
page="$url/$sid/$token/$file"
for u in "$item" "$page" "$direct"; do
  cmp -s <(curl -s "$u") "$lib/Music/Album/track.bin" || { echo "$u does not send the file ($share)" >&2; exit 1; }
done

rps() { awk '/^Requests\/sec:/ {print $2}' <<<"$1"; }
median() {
  awk '$1 == "50%" { v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v)
    printf "%.2f\n", (u == "us") ? v / 1000 : (u == "s") ? v * 1000 : (u == "m") ? v * 60000 : v }' <<<"$1"
}
run() { wrk --latency -t2 -c64 -d"${secs}s" "$1" 2>/dev/null; }
best() { printf '%s\n' "$@" | sort -g | tail -1; }
least() { printf '%s\n' "$@" | sort -g | head -1; }
declare -a ir im sr sm dr dm
for r in $(seq 1 "$rounds"); do
  out=$(run "$item"); ir+=("$(rps "$out")"); im+=("$(median "$out")")
  out=$(run "$page"); sr+=("$(rps "$out")"); sm+=("$(median "$out")")
  out=$(run "$direct"); dr+=("$(rps "$out")"); dm+=("$(median "$out")")
done
ratio=$(awk -v a="$(best "${sr[@]}")" -v b="$(best "${ir[@]}")" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')
printf '%-44s %10s %12s\n' "" "req/s" "median ms"
printf '%-44s %10s %12s\n' "item page, ${kb} KB file (64 conns)" "$(best "${ir[@]}")" "$(least "${im[@]}")"
printf '%-44s %10s %12s\n' "share page, same file, folder share" "$(best "${sr[@]}")" "$(least "${sm[@]}")"
printf '%-44s %10s %12s\n' "share page, same file, file share" "$(best "${dr[@]}")" "$(least "${dm[@]}")"
echo "share page (folder share) / item page: $ratio (goal at least 0.85)"
echo "best of $rounds rounds of ${secs}s each; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
