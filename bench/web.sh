#!/usr/bin/env bash
# The web client in Debian's chromium (headless, cache off), in one run:
#   1. from opening / to the first folder entry listed,
#   2. from pressing play on a 1080p H.264 Matroska video to its first frame,
#      through the server's HLS playlist (cold: cached segments removed first),
#      beside the same hls.js setup on an ffmpeg-made playlist of the same file
#      (-c copy, 10 s segments) served by nginx.
# Goals: first listing under 300 ms; first frame within 1.2x of the pre-made
# playlist's. Medians of alternating rounds.
#   bench/web.sh [rounds] [seconds of video]   (BUILD_DIR picks the build folder)
# BASE_BUILD=<another build folder> also plays through a server of that build
# (on its own copy of the library) in the same rounds: before and after a
# change, side by side on the same busy machine.
# nginx is installed from Debian when missing: it serves this benchmark only,
# so it is not in scripts/install-deps (ffmpeg, chromium and the npm packages are).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
rounds=${1:-5}
secs=${2:-40}

bench_setup web
bench_debs /usr/sbin/nginx:nginx /usr/bin/ffmpeg:ffmpeg
scripts/install-deps
bench_build
lib="$work/lib"
mkdir -p "$lib/Film" "$work/www/pre"

# The video: 1080p30 H.264 with AAC, a key frame every 2 s, in Matroska; and
# 300 small files beside its folder, so the first listing is not a toy.
/usr/bin/ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=30" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
  -t "$secs" -c:v libx264 -preset superfast -crf 23 -g 60 -pix_fmt yuv420p -c:a aac -b:a 128k "$lib/Film/Film.mkv"
(cd "$lib" && seq -f "field note %03g.txt" 1 300 | xargs -d '\n' touch)
# The same file as a pre-made playlist.
/usr/bin/ffmpeg -v error -i "$lib/Film/Film.mkv" -c copy -f hls -hls_time 10 -hls_playlist_type vod \
  -hls_segment_filename "$work/www/pre/seg%03d.ts" "$work/www/pre/index.m3u8"
chmod -R a+rX "$lib" "$work/www"

# The video table lists videos once their frame is made beside the walk.
videos_listed() {
  for _ in $(seq 1 600); do
    curl -s "$url/jph?c=v&t=1" | grep -q '"c":[1-9]' && return 0; sleep 0.1
  done
}
base_url="" base_pid="" base_lib=""
if [ -n "${BASE_BUILD:-}" ]; then
  base_lib="$work/lib-base"
  mkdir -p "$base_lib/Film"
  cp -l "$lib/Film/Film.mkv" "$base_lib/Film/"
  bench_program="$(cd "$BASE_BUILD" && pwd)/bin/BrenlaStreamer" bench_server "$work/srv-base"
  bench_mount "$base_lib"
  videos_listed
  base_url=$url base_pid=$srvpid
  bench_on_exit() {
    local pid=$srvpid u=$url
    srvpid=$base_pid url=$base_url
    bench_stop_server
    srvpid=$pid url=$u
  }
fi
bench_server "$work/srv"
bench_mount "$lib"
videos_listed

# nginx: the client's files (for the same hls.js module and setup) and the playlist.
cp -r "$build/bin/web/." "$work/www/"
echo '<!doctype html><meta charset="utf-8"><title>bench</title><body></body>' > "$work/www/bench.html"
bench_nginx 1 "root $work/www;" "types { text/html html; text/css css; application/javascript js mjs; image/svg+xml svg; image/jpeg jpg;
          application/vnd.apple.mpegurl m3u8; video/mp2t ts; }
  sendfile on;"

echo "video: ${secs} s 1920x1080 H.264/AAC Matroska, $(du -k "$lib/Film/Film.mkv" | cut -f1) KB; rounds: $rounds"
WEB_SRC="$PWD/web" SERVER="$url" NGINX="$ngurl" LIB="$lib" ROUNDS="$rounds" \
  BASE_SERVER="$base_url" BASE_LIB="$base_lib" node bench/web.mjs
