#!/usr/bin/env bash
# Probes per second of the ffmpeg front ("ffmpeg -i FILE", as the server
# probes: the front runs ffprobe and prints the old build's lines) beside
# plain /usr/bin/ffprobe with the same JSON request, on the same files: an
# H.264/AAC MP4 1280x720, an MP4 with two audio streams, an MKV with two
# SubRip tracks and an MPEG transport stream. Goal: the front costs at most
# 15% more than ffprobe alone.
#
# The two are measured in alternation (a few runs of one, then of the other,
# in changing order, round after round), so that a machine busy with other
# work weighs on both alike. CPU time (user + system, the children included)
# is shown beside the wall-clock rate: it moves less with the machine's load.
#   bench/probe.sh [path/to/ffmpeg-front] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
FRONT=${1:-build/bin/ffmpeg}
ROUNDS=${2:-8}
RUNS=5  # per tool, file and round
FFMPEG=/usr/bin/ffmpeg
FFPROBE=/usr/bin/ffprobe
[ -x "$FRONT" ] || { echo "no ffmpeg front at $FRONT (build it first)" >&2; exit 1; }

# hyperfine is only needed here.
if ! command -v hyperfine >/dev/null; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends hyperfine >/dev/null
fi
command -v hyperfine >/dev/null || { echo "no hyperfine" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mk() { "$FFMPEG" -hide_banner -loglevel error -nostdin -y "$@"; }
src=(-f lavfi -i "testsrc=size=1280x720:rate=25:duration=2" -f lavfi -i "sine=duration=2")
mk "${src[@]}" -ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "$WORK/clip_720p.mp4"
mk "${src[@]}" -f lavfi -i "sine=frequency=880:duration=2" -map 0 -map 1 -map 2 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a:0 aac -c:a:1 libmp3lame "$WORK/two_audio.mp4"
printf '1\n00:00:00,000 --> 00:00:01,000\nHello\n\n' > "$WORK/s.srt"
mk -f lavfi -i "testsrc=size=640x360:rate=25:duration=2" -i "$WORK/s.srt" -i "$WORK/s.srt" \
  -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast -c:s srt \
  -metadata:s:s:0 language=eng -metadata:s:s:1 language=fre "$WORK/subs.mkv"
mk "${src[@]}" -c:v libx264 -preset ultrafast -c:a mp2 -f mpegts "$WORK/stream.ts"

# Both must really read the files, or the comparison means nothing.
for f in "$WORK"/*.mp4 "$WORK"/*.mkv "$WORK"/*.ts; do
  out=$("$FRONT" -i "${f//\//%2F}" 2>&1 || true)  # a probe ends with 1, as ffmpeg's does
  grep -q '^MediaCap' <<<"$out" || { echo "the front cannot probe $f" >&2; exit 1; }
  "$FFPROBE" -v quiet -show_error -show_format -i "$f" | grep -q '^\[FORMAT\]' || { echo "ffprobe cannot read $f" >&2; exit 1; }
done

echo "front: $FRONT   ffprobe: $FFPROBE   $ROUNDS rounds of $RUNS runs per file and tool"
files=("$WORK"/*.mp4 "$WORK"/*.mkv "$WORK"/*.ts)
: > "$WORK/all.csv"
for round in $(seq "$ROUNDS"); do
  for f in "${files[@]}"; do
    # The server passes the whole path percent-encoded; these names need only
    # their slashes encoded (and hold no blank, which hyperfine would split).
    enc=${f//\//%2F}
    a=(-n front "$FRONT -i $enc")
    b=(-n ffprobe "$FFPROBE -v quiet -print_format json -show_error -show_streams -show_format -i $f")
    if [ $((round % 2)) = 1 ]; then order=("${a[@]}" "${b[@]}"); else order=("${b[@]}" "${a[@]}"); fi
    hyperfine -N -i --warmup 1 --runs "$RUNS" --style none --export-csv "$WORK/r.csv" "${order[@]}" >/dev/null 2>&1
    tail -n +2 "$WORK/r.csv" | sed "s|^|$(basename "$f"),|" >> "$WORK/all.csv"
  done
done
# all.csv: file,command,mean,stddev,median,user,system,min,max (seconds)
awk -F, -v rounds="$ROUNDS" '
  { wall[$1, $2] += $3; cpu[$1, $2] += $6 + $7; files[$1] = 1; tw[$2] += $3; tc[$2] += $6 + $7 }
  END {
    n = 0
    for (f in files) {
      n++
      a = wall[f, "front"] / rounds; b = wall[f, "ffprobe"] / rounds
      printf "%-16s front %6.1f ms   ffprobe %6.1f ms   %+6.1f%%   (CPU %+6.1f%%)\n", f, 1000 * a, 1000 * b,
             100 * (a / b - 1), 100 * (cpu[f, "front"] / cpu[f, "ffprobe"] - 1)
    }
    a = tw["front"] / rounds; b = tw["ffprobe"] / rounds
    over = 100 * (a / b - 1)
    printf "all %d files: front %.1f probes/s, ffprobe %.1f probes/s: the front costs %+.1f%% wall, %+.1f%% CPU (goal: at most +15%%)\n",
           n, n / a, n / b, over, 100 * (tc["front"] / tc["ffprobe"] - 1)
    exit (over > 15)
  }' "$WORK/all.csv"
