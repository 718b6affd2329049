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
# nginx is installed from Debian when missing: it serves this benchmark only,
# so it is not in scripts/install-deps (ffmpeg, chromium and the npm packages are).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
secs=${2:-40}
build=${BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac

missing=""
[ -x /usr/sbin/nginx ] || missing="$missing nginx"
[ -x /usr/bin/ffmpeg ] || missing="$missing ffmpeg"
if [ -n "$missing" ]; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi
scripts/install-deps
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" >/dev/null
bin="$build/bin/BrenlaStreamer"

work=$(mktemp -d /tmp/brenla-bench-web.XXXXXX)
srvpid=""; ngpid=""
cleanup() {
  if [ -n "$srvpid" ]; then kill "$srvpid" 2>/dev/null || true; wait "$srvpid" 2>/dev/null || true; fi
  if [ -n "$ngpid" ]; then kill "$ngpid" 2>/dev/null || true; wait "$ngpid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
lib="$work/lib"
mkdir -p "$lib/Film" "$work/srv" "$work/xdg" "$work/www/pre" "$work/nginx/logs"

# The video: 1080p30 H.264 with AAC, a key frame every 2 s, in Matroska; and
# 300 small files beside its folder, so the first listing is not a toy.
/usr/bin/ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=30" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
  -t "$secs" -c:v libx264 -preset superfast -crf 23 -g 60 -pix_fmt yuv420p -c:a aac -b:a 128k "$lib/Film/Film.mkv"
(cd "$lib" && seq -f "field note %03g.txt" 1 300 | xargs -d '\n' touch)
# The same file as a pre-made playlist.
/usr/bin/ffmpeg -v error -i "$lib/Film/Film.mkv" -c copy -f hls -hls_time 10 -hls_playlist_type vod \
  -hls_segment_filename "$work/www/pre/seg%03d.ts" "$work/www/pre/index.m3u8"
chmod -R a+rX "$lib" "$work/www"

cat > "$work/srv/vx.cnf" <<EOF
httpPort 0
vxSessionTTL 0
EOF
(cd "$work/srv" && XDG_DATA_HOME="$work/xdg" exec "$bin" </dev/null >/dev/null 2>&1) &
srvpid=$!
for _ in $(seq 1 100); do [ -s "$work/xdg/Brenla/logs/.tst" ] && break; sleep 0.1; done
port=$(awk '{print $2}' "$work/xdg/Brenla/logs/.tst")
url="http://127.0.0.1:$port"
curl -s "$url/jmnt?m=$lib" >/dev/null
for _ in $(seq 1 1200); do grep -q "index,end,$lib," "$work/srv/BrenlaStreamer.log" 2>/dev/null && break; sleep 0.1; done
grep -q "index,end,$lib," "$work/srv/BrenlaStreamer.log" || { echo "indexing did not end" >&2; exit 1; }
# The video table lists videos once their frame is made beside the walk.
for _ in $(seq 1 600); do
  curl -s "$url/jph?c=v&t=1" | grep -q '"c":[1-9]' && break; sleep 0.1
done

# nginx: the client's files (for the same hls.js module and setup) and the playlist.
cp -r "$build/bin/web/." "$work/www/"
echo '<!doctype html><meta charset="utf-8"><title>bench</title><body></body>' > "$work/www/bench.html"
ngport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$work/nginx/nginx.conf" <<EOF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { text/html html; text/css css; application/javascript js mjs; image/svg+xml svg; image/jpeg jpg;
          application/vnd.apple.mpegurl m3u8; video/mp2t ts; }
  sendfile on;
  server { listen 127.0.0.1:$ngport; root $work/www; }
}
EOF
/usr/sbin/nginx -c "$work/nginx/nginx.conf" -g 'daemon off;' &
ngpid=$!
for _ in $(seq 1 100); do curl -sf "http://127.0.0.1:$ngport/bench.html" >/dev/null && break; sleep 0.1; done

echo "video: ${secs} s 1920x1080 H.264/AAC Matroska, $(du -k "$lib/Film/Film.mkv" | cut -f1) KB; rounds: $rounds"
WEB_SRC="$PWD/web" SERVER="$url" NGINX="http://127.0.0.1:$ngport" LIB="$lib" ROUNDS="$rounds" node bench/web.mjs
