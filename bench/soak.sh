#!/usr/bin/env bash
# Load and soak: many concurrent clients on loopback against the server on a
# copy of the fixture library, for a while, with a mix of what clients ask:
# folder listings, item records, file downloads with ranges, an HLS playlist
# and its segments (the first request of each encodes; the rest are served
# from disk).
# Reports requests, errors (goal 0), p99 latency, the server's RSS at start
# and end (goal: flat, under +10 %) and its open descriptors (goal: as many
# at the end as at the start).
#   bench/soak.sh [seconds] [clients]   (default 600 s, 200 clients; BUILD_DIR
#   picks the build folder, whose fixtures are made when missing)
# wrk is installed from Debian when missing: it serves this benchmark only.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
secs=${1:-600}
clients=${2:-200}

bench_setup soak
bench_debs wrk:wrk
bench_build
[ -d "$build/fixtures/music" ] || tests/fixtures/make-fixtures.sh "$build/fixtures" >/dev/null
lib="$work/lib"
mkdir -p "$lib"
cp -rp "$build/fixtures/music" "$build/fixtures/video" "$build/fixtures/photos" "$lib/"
bench_server "$work/srv" "vxMaxConnections 1024"
bench_mount "$lib"

# The request mix, one line each: a target, then optional header lines.
idof() { curl -s "$url/jrfi?v=$vol&f=$(python3 -c 'import sys,urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$1")" |
         python3 -c 'import json,sys; print(json.load(sys.stdin)["f"])'; }
clip=$(idof "video/clip.mp4")
song=$(idof "music/Harbour Songs/01 Morning Light.mp3")
photo=$(idof "photos/2021/IMG_0001.jpg")
film=$(idof "video/Film/Film.mkv")
# Warm the HLS encodes once, so the mix measures serving, not ffmpeg.
curl -s "$url/j.m3u8?f=$clip&b=0&a=0" >/dev/null
curl -s -o /dev/null "$url/j.ts?f=$clip&b=0&a=0&c=1"
cat > "$work/mix.lua" <<LUA
local targets = {
  {"/jls?v=$vol&f=music&l=2", nil},
  {"/jls?v=$vol&f=photos/2021&l=1&d=1", nil},
  {"/jlt?v=$vol&f=video&l=2", nil},
  {"/jfi?f=$song&d=2", nil},
  {"/jfi?f=$film&d=2", nil},
  {"/jaa?v=0", nil},
  {"/$song.mp3", nil},
  {"/$clip.mp4", {Range = "bytes=1000-50000"}},
  {"/$clip.mp4", {Range = "bytes=-4096"}},
  {"/$photo.jpg", {Range = "bytes=0-65535"}},
  {"/j.m3u8?f=$clip&b=0&a=0", nil},
  {"/j.ts?f=$clip&b=0&a=0&c=1", nil},
}
local n = 0
request = function()
  n = n + 1
  local t = targets[(n % #targets) + 1]
  return wrk.format("GET", t[1], t[2])
end
local bad = 0
response = function(status, headers, body)
  if status >= 400 then bad = bad + 1 end
end
done = function(summary, latency, requests)
  io.write(string.format("requests %d, errors: connect %d read %d write %d timeout %d status %d\n",
    summary.requests, summary.errors.connect, summary.errors.read, summary.errors.write,
    summary.errors.timeout, summary.errors.status))
  io.write(string.format("latency p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
    latency:percentile(50) / 1000, latency:percentile(99) / 1000, latency.max / 1000))
end
LUA

rss() { awk '/^VmRSS/ {print $2}' "/proc/$srvpid/status"; }
fds() { ls "/proc/$srvpid/fd" | wc -l; }
cold=$(rss); fd0=$(fds)
# A warm-up fills what a server fills once (threads, statement and page
# caches); the soak's growth is measured from there.
warm=$(( secs / 10 > 5 ? secs / 10 : 5 ))
wrk -t 2 -c "$clients" -d "${warm}s" --timeout 10s -s "$work/mix.lua" "$url" >/dev/null
for _ in $(seq 1 70); do [ "$(fds)" -le "$fd0" ] && break; sleep 1; done
rss0=$(rss)
echo "soak: $clients clients for $secs s on $(nproc) cores; server RSS ${cold} kB idle, ${rss0} kB after ${warm} s of warm-up; ${fd0} descriptors"
# RSS and threads five times along the way: growth that levels off is caches
# and per-thread memory filling; growth that goes on is a leak.
( for i in 1 2 3 4 5; do sleep $(( secs / 5 )); printf 'at %d s: RSS %d kB, %d threads\n' $(( i * secs / 5 )) "$(rss)" \
    "$(awk '/^Threads/ {print $2}' "/proc/$srvpid/status")"; done ) &
sampler=$!
wrk -t 2 -c "$clients" -d "${secs}s" --timeout 10s -s "$work/mix.lua" "$url" | grep -E "^requests|^latency|Requests/sec"
wait "$sampler" 2>/dev/null || true
# Connections wrk left are closed by now or at their idle time-out; give the
# server its idle time-out's worth to drop them before counting.
for _ in $(seq 1 70); do [ "$(fds)" -le "$fd0" ] && break; sleep 1; done
rss1=$(rss); fd1=$(fds)
awk -v a="$rss0" -v b="$rss1" -v f0="$fd0" -v f1="$fd1" 'BEGIN {
  printf "server RSS %d kB -> %d kB (%+.1f %%); descriptors %d -> %d\n", a, b, (b - a) * 100 / a, f0, f1 }'
echo "error lines in the log (kind, count):"
grep ",e," "$log" | cut -d, -f4-6 | sort | uniq -c || true
