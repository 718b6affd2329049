#!/usr/bin/env bash
# A stream someone watches, beside the background conversion queue: this
# build against another, side by side in one run.
#
# Two servers, this build's and BASE_BUILD's, each on a library of its own
# holding the same two videos:
#   long.ts   1280x720 MPEG-2 of LONG seconds (default 900), which each
#             server's queue converts into its variants in the background
#             (video.bgtask 2);
#   film.mp4  1280x720 H.264/AAC, 60 s, streamed.
# For each measurement one server's background encoders run and the other's
# are held (SIGSTOP), so each stream competes with one conversion only: its
# own server's. Measured on segment 1 of film.mp4 at profile 3 with
# conversion (j.ts b=3 a=2: 1024x576, 5 s), cold (no cached segment):
#   play:  as a player asks for it (track "bench": encoded at twice real
#          time): time to the first byte;
#   whole: as fast as it goes (track "benchDOWNLOAD"): time to its end,
#          the encoder's speed beside the conversion.
# Both again with every background encoder held ("idle", this build), for
# reference. Rounds rotate the order; medians are shown.
#   BASE_BUILD=<build folder> bench/beside.sh [rounds]   (BUILD_DIR picks this build)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
rounds=${1:-7}
long=${LONG:-900}
[ -n "${BASE_BUILD:-}" ] || { echo "BASE_BUILD=<build folder> is needed: the build to compare with" >&2; exit 1; }
base_program="$(cd "$BASE_BUILD" && pwd)/bin/BrenlaStreamer"
[ -x "$base_program" ] || { echo "no $base_program" >&2; exit 1; }
FFMPEG=/usr/bin/ffmpeg
for t in "$FFMPEG" sqlite3 curl python3; do
  command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }
done
bench_build

bench_setup beside
mkdir -p "$work/libnew" "$work/libbase"
"$FFMPEG" -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=$long" \
  -c:v mpeg2video -g 12 -b:v 3000k -an -f mpegts "$work/libnew/long.ts"
"$FFMPEG" -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=60" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=60" \
  -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p -c:a aac -b:a 128k -movflags +faststart "$work/libnew/film.mp4"
cp -l "$work/libnew/"* "$work/libbase/"

# name -> url, pid, library, film's id
declare -A URL PID LIB ID
start() {  # name, program
  bench_program=$2 bench_server "$work/srv$1" "video.bgtask 2"
  bench_mount "$work/lib$1"
  URL[$1]=$url PID[$1]=$srvpid LIB[$1]=$work/lib$1
  ID[$1]=$(printf '.f%xx%x' "$vol" "$(sqlite3 -readonly "$work/lib$1/.tdb/ls" "select i from fi where f='film.mp4'")")
}
start base "$base_program"
start new "$build/bin/BrenlaStreamer"
bench_on_exit() {
  local n
  for n in base new; do hold "$n" CONT; srvpid=${PID[$n]} url=${URL[$n]}; bench_stop_server; done
}

# A server's background encoders: the programs writing its temporary
# conversion files (tmps-*.mp4) in its library.
background() { pgrep -f "lib$1/\\.tdb/.*tmps-" || true; }
hold() {  # name, STOP|CONT
  local p
  for p in $(background "$1"); do kill "-$2" "$p" 2>/dev/null || true; done
}
# Lets one server's conversion run (waiting for its encoder to be there)
# and holds the other's; "none" holds both.
only() {
  local n
  for n in base new; do [ "$n" = "$1" ] || hold "$n" STOP; done
  [ "$1" = none ] && return 0
  for _ in $(seq 1 600); do [ -n "$(background "$1")" ] && break; sleep 0.05; done
  [ -n "$(background "$1")" ] || { echo "no background conversion runs on $1 (its queue is empty?)" >&2; exit 1; }
  hold "$1" CONT
}

# Segment 1 of the film, cold, on server $1 with track $2: prints
# "first-byte total" in ms.
segment() {
  local u=${URL[$1]} f
  curl -s -o /dev/null "$u/dts?t=$2"
  for _ in $(seq 1 200); do pgrep -f "lib$1/film\\.mp4 .*mpegts" >/dev/null || break; sleep 0.05; done
  find "${LIB[$1]}/.tdb" -name '*.ts' -newer "${LIB[$1]}/film.mp4" -delete
  find "${LIB[$1]}/.tdb" \( -name '*.start' -o -name '*.p' \) -delete
  f=$(curl -s -o /dev/null -w '%{time_starttransfer} %{time_total}' "$u/j.ts?f=${ID[$1]}&b=3&a=2&c=1&t=$2")
  curl -s -o /dev/null "$u/dts?t=$2"
  awk '{ printf "%.0f %.0f", $1 * 1000, $2 * 1000 }' <<< "$f"
}

declare -A PLAY WHOLE
measure() {  # name (base, new, idle)
  local server=$1 p w
  [ "$1" = idle ] && server=new
  only "$([ "$1" = idle ] && echo none || echo "$1")"
  read -r p _ <<< "$(segment "$server" bench)"
  read -r _ w <<< "$(segment "$server" benchDOWNLOAD)"
  PLAY[$1]+="$p " WHOLE[$1]+="$w "
  printf '  %-5s play first byte %5s ms, whole segment %5s ms\n' "$1" "$p" "$w"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
names=(base new idle)
for r in $(seq 1 "$rounds"); do
  echo "round $r"
  for k in 0 1 2; do measure "${names[$(( (r + k) % 3 ))]}"; done
done
only none
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

median() { tr ' ' '\n' | grep . | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
echo "segment 1 of a converted 720p stream (profile 3), medians of $rounds rounds:"
for n in idle base new; do
  printf '  %-5s play first byte %5s ms, whole segment %5s ms\n' "$n" \
    "$(median <<< "${PLAY[$n]}")" "$(median <<< "${WHOLE[$n]}")"
done
echo "(base and new: beside their own server's background conversion; idle: no conversion runs)"
