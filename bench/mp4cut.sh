#!/usr/bin/env bash
# The MP4 start cut (GET /<id>.mp4?start=<s>) beside /usr/bin/ffmpeg cutting
# the same file with -c copy, in one run.
#
# A 1-hour 1280x720 H.264/AAC MP4 is made here: one minute encoded (testsrc2
# and a tone, x264 veryfast), then looped to an hour with the concat demuxer
# and -c copy, so making it stays cheap. Two forms of it are mounted on
# BrenlaStreamer: index at the end (as muxers write it) and at the front
# (-movflags +faststart). For starts at 10, 50 and 90 % of the duration:
#   ours:  curl to /dev/null, first byte (time_starttransfer) and last byte
#          (time_total), from the request;
#   plain: /usr/bin/ffmpeg -ss T -i in.mp4 -c copy out.mp4, its wall time.
# Goals: our last byte no later than plain ffmpeg's finish; our first byte
# within 100 ms.
# Both read a file already in the page cache (it is read once before the
# rounds); plain ffmpeg writes its cut to disk, curl throws ours away.
# A first untimed pass checks our cuts: Content-Length equals the bytes sent,
# a window at their start decodes without error, the first video frame is a
# key frame and the cut lands on the source's last key frame at or before the
# start asked.
# The kinds of run alternate in changing order, round after round, so that
# other work on the machine weighs on each alike; medians are shown.
#   bench/mp4cut.sh [rounds]   (BUILD_DIR picks the build folder; KEEP=1
#   leaves the scratch folder)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
rounds=${1:-3}
[ -x "$build/bin/BrenlaStreamer" ] || { echo "no $build/bin/BrenlaStreamer (build first: scripts/build)" >&2; exit 1; }
FFMPEG=/usr/bin/ffmpeg
FFPROBE=/usr/bin/ffprobe
for t in "$FFMPEG" "$FFPROBE" sqlite3 curl python3; do
  command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }
done
length=3600
minute=60
fps=25
percents=(10 50 90)

bench_start=$(date +%s%N)
bench_setup mp4cut
lib="$work/lib"; srv="$work/srv"; out="$work/out"
mkdir -p "$lib" "$srv" "$out"

# ---- the videos ---------------------------------------------------------------------
gen_start=$(now_ns)
"$FFMPEG" -hide_banner -loglevel error -nostdin -y \
  -f lavfi -i "testsrc2=size=1280x720:rate=$fps:duration=$minute" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$minute" \
  -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p -c:a aac -ac 2 -b:a 128k \
  -fflags +bitexact -flags +bitexact "$work/minute.mp4"
for _ in $(seq 1 $((length / minute))); do echo "file '$work/minute.mp4'"; done > "$work/loop.txt"
"$FFMPEG" -hide_banner -loglevel error -nostdin -y -f concat -safe 0 -i "$work/loop.txt" -c copy \
  -fflags +bitexact -flags +bitexact "$lib/end.mp4"
"$FFMPEG" -hide_banner -loglevel error -nostdin -y -i "$lib/end.mp4" -c copy -movflags +faststart \
  -fflags +bitexact -flags +bitexact "$lib/front.mp4"
rm -f "$work/minute.mp4"
gen_s=$(secs "$gen_start" "$(now_ns)")
# Where the index lies, and a clean decode of a window in the middle.
first_box() {  # <file> <box>: byte offset of the top-level box, or -1
  python3 - "$1" "$2" <<'PY'
import struct, sys
with open(sys.argv[1], "rb") as f:
    f.seek(0, 2); end = f.tell(); at = 0
    while at + 8 <= end:
        f.seek(at); size, kind = struct.unpack(">I4s", f.read(8))
        if kind.decode("latin-1") == sys.argv[2]: print(at); sys.exit()
        if size == 1: size = struct.unpack(">Q", f.read(8))[0]
        elif size == 0: size = end - at
        if size < 8: break
        at += size
print(-1)
PY
}
for form in end front; do
  f="$lib/$form.mp4"
  errs=$("$FFMPEG" -v error -nostdin -ss $((length / 2)) -t 10 -i "$f" -f null - 2>&1 || echo "exit $?")
  [ -z "$errs" ] || { echo "$form.mp4 does not decode cleanly: $errs" >&2; exit 1; }
  m=$(first_box "$f" moov); d=$(first_box "$f" mdat)
  case $form in
    end) [ "$m" -gt "$d" ] ;;
    front) [ "$m" -lt "$d" ] ;;
  esac || { echo "$form.mp4: moov at $m, mdat at $d" >&2; exit 1; }
done
dur=$("$FFPROBE" -v error -show_entries format=duration -of csv=p=0 "$lib/end.mp4")
size_kb=$(du -k "$lib/end.mp4" | cut -f1)
keys=$("$FFPROBE" -v error -select_streams v:0 -read_intervals '%+30' -show_entries packet=pts_time,flags -of csv=p=0 "$lib/end.mp4" |
  awk -F, '$2 ~ /K/ { n++; if (n == 2) { printf "%.2f", $1; exit } }')

# ---- our server -------------------------------------------------------------------------
bench_server "$srv"
bench_mount "$lib" 180
declare -A ID
for form in end front; do
  row=$(sqlite3 -readonly "$lib/.tdb/ls" "select i from fi where f='$form.mp4'")
  [ -n "$row" ] || { echo "$form.mp4 has no row" >&2; exit 1; }
  ID[$form]=$(printf '.f%xx%x' "$vol" "$row")
done
start_of() { awk -v d="$dur" -v p="$1" 'BEGIN { printf "%.3f", d * p / 100 }'; }

# Both read from the page cache alike.
cat "$lib/end.mp4" "$lib/front.mp4" > /dev/null

# ---- a first pass checks our cuts --------------------------------------------------------
check() {  # <form> <percent>
  local t cut="$work/cut.mp4" w len first
  t=$(start_of "$2")
  w=$(curl -sS -D "$work/head.txt" -o "$cut" -w '%{http_code} %{size_download}' "$url/${ID[$1]}.mp4?start=$t")
  set -- "$1" "$2" $w
  len=$(tr -d '\r' < "$work/head.txt" | awk -F': ' 'tolower($1) == "content-length" { print $2 }')
  [ "$3" = 200 ] && [ "$len" = "$4" ] ||
    { echo "$1.mp4 at $t s: HTTP $3, Content-Length ${len:-none}, $4 bytes sent" >&2; exit 1; }
  [ "$4" -lt "$(stat -c %s "$lib/$1.mp4")" ] || { echo "$1.mp4 at $t s: sent whole, not cut" >&2; exit 1; }
  errs=$("$FFMPEG" -v error -nostdin -t 10 -i "$cut" -f null - 2>&1 || echo "exit $?")
  [ -z "$errs" ] || { echo "our cut of $1.mp4 at $t s does not decode cleanly: $errs" >&2; exit 1; }
  first=$("$FFPROBE" -v error -select_streams v:0 -read_intervals '%+#1' -show_entries packet=flags -of csv=p=0 "$cut" | head -1)
  case "$first" in *K*) ;; *) echo "our cut of $1.mp4 at $t s opens on no key frame: $first" >&2; exit 1 ;; esac
  # The cut's time stamps start again at 0, so where it landed shows as the
  # source's video duration less the cut's; it should be the source's last
  # key frame at or before the start.
  vd=$("$FFPROBE" -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 "$cut" | head -1)
  key=$("$FFPROBE" -v error -select_streams v:0 -read_intervals "$(awk -v t="$t" 'BEGIN { printf "%.3f", t - 30 }')%$t" \
          -show_entries packet=pts_time,flags -of csv=p=0 "$lib/$1.mp4" |
        awk -F, -v t="$t" '$2 ~ /K/ && $1 <= t + 0.0005 { k = $1 } END { print k }')
  landed=$(awk -v a="$src_vdur" -v b="$vd" 'BEGIN { printf "%.3f", a - b }')
  awk -v l="$landed" -v k="$key" -v f="$fps" 'BEGIN { d = l - k; exit !(k != "" && d < 1.5 / f && d > -1.5 / f) }' ||
    { echo "our cut of $1.mp4 at $t s lands at $landed s, the key frame before the start is at ${key:-none} s" >&2; exit 1; }
  CHK+="  $1.mp4 at ${2}% ($t s): $4 bytes, opens on a key frame, lands at $landed s (source key frame $key s)"$'\n'
  rm -f "$cut"
}
CHK=""
src_vdur=$("$FFPROBE" -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 "$lib/end.mp4" | head -1)
for form in end front; do for p in "${percents[@]}"; do check "$form" "$p"; done; done

# ---- the timed rounds ----------------------------------------------------------------------
declare -A F
add() { F["$1"]+="$2 "; }
ours() {  # <form> <percent>
  local t w
  t=$(start_of "$2")
  w=$(curl -sS -o /dev/null -w '%{http_code} %{time_starttransfer} %{time_total}' "$url/${ID[$1]}.mp4?start=$t")
  set -- "$1" "$2" $w
  [ "$3" = 200 ] || { echo "$1.mp4 at $t s: HTTP $3" >&2; exit 1; }
  add "o1,$1,$2" "$4"; add "oT,$1,$2" "$5"
}
plain() {  # <form> <percent>
  local t t0 t1
  t=$(start_of "$2")
  t0=$EPOCHREALTIME
  "$FFMPEG" -nostdin -hide_banner -loglevel error -y -ss "$t" -i "$lib/$1.mp4" -c copy "$out/out.mp4"
  t1=$EPOCHREALTIME
  rm -f "$out/out.mp4"
  add "pT,$1,$2" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')"
}
cases=()
for form in end front; do for p in "${percents[@]}"; do cases+=("$form $p"); done; done
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for r in $(seq 1 "$rounds"); do
  n=${#cases[@]}
  for i in $(seq 0 $((n - 1))); do
    c=${cases[$(( (i + r - 1) % n ))]}
    if [ $(( (r + i) % 2 )) = 0 ]; then ours $c; plain $c; else plain $c; ours $c; fi
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- report --------------------------------------------------------------------------------
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.0f", s * 1000 }'; }
msl() { local x s=""; for x in "$@"; do s+="$(ms "$x") "; done; echo "${s% }"; }
echo
echo "video: ${dur}s 1280x720 ${fps} fps H.264 (x264 veryfast crf 23, key frames every ${keys}s) + AAC 48 kHz stereo,"\
  "$size_kb kB; a minute encoded and looped with -c copy, both forms made in ${gen_s}s"
echo "ours:  curl -o /dev/null -w '%{time_starttransfer} %{time_total}' $url/<id>.mp4?start=T"
echo "plain: $FFMPEG -ss T -i in.mp4 -c copy out.mp4 (wall time)"
echo "checks of our cuts (Content-Length = bytes sent, first 10 s decode clean):"
printf '%s' "$CHK"
echo
printf '%-22s %9s %9s %9s %7s %5s   %s\n' "(ms, medians)" "our 1st" "our last" "ffmpeg" "last/ff" "goals" "each round: our first / our last / ffmpeg"
verdict=""
for form in end front; do
  for p in "${percents[@]}"; do
    o1=$(median ${F["o1,$form,$p"]}); oT=$(median ${F["oT,$form,$p"]}); pT=$(median ${F["pT,$form,$p"]})
    g=$(awk -v a="$o1" -v b="$oT" -v c="$pT" 'BEGIN { printf "%s%s", (a <= 0.1) ? "ok" : "NO", (b <= c) ? "/ok" : "/NO" }')
    case "$g" in *NO*) verdict+=" $form@$p%" ;; esac
    printf '%-22s %9s %9s %9s %7s %5s   %s / %s / %s\n' "index at $form, $p%" "$(ms "$o1")" "$(ms "$oT")" "$(ms "$pT")" \
      "$(awk -v a="$oT" -v b="$pT" 'BEGIN { printf "%.2f", a / b }')" "$g" \
      "$(msl ${F["o1,$form,$p"]})" "$(msl ${F["oT,$form,$p"]})" "$(msl ${F["pT,$form,$p"]})"
  done
done
echo "goals (first byte <= 100 ms / last byte <= ffmpeg's finish): ${verdict:+missed at}${verdict:- all met}"
echo
echo "$rounds rounds; load average $load_before before, $load_after after ($(nproc) cores); the bench took $(secs "$bench_start" "$(now_ns)") s"
