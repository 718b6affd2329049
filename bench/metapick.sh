#!/usr/bin/env bash
# Tag reads per second of metapick over 1,000 MP3 files, one process per file
# as the indexer runs it (process start included).
#   bench/metapick.sh [path/to/metapick] [file count]
set -euo pipefail
cd "$(dirname "$0")/.."
METAPICK=${1:-build/bin/metapick}
COUNT=${2:-1000}
[ -x "$METAPICK" ] || { echo "no metapick at $METAPICK (build it first)" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# One tagged three-minute MP3 with a cover, copied under distinct names.
/usr/bin/ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i color=c=red:s=300x300 -frames:v 1 "$WORK/cover.jpg"
/usr/bin/ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -t 180 -i anullsrc=r=44100:cl=stereo \
  -i "$WORK/cover.jpg" -map 0:a -map 1 -c:a libmp3lame -b:a 32k -c:v copy -disposition:v attached_pic \
  -metadata:s:v comment="Cover (front)" -metadata title="Bench Song" -metadata artist="the bench band" \
  -metadata album_artist="various artists" -metadata album="bench album" -metadata date=2020 \
  -metadata track=3/12 -metadata disc=1/2 -metadata genre=Pop "$WORK/song.mp3"
mkdir "$WORK/lib"
for i in $(seq -w 1 "$COUNT"); do cp "$WORK/song.mp3" "$WORK/lib/track $i.mp3"; done

# Paths go in percent-encoded as the server passes them ("track 0001.mp3" -> "track+0001.mp3").
start=$(date +%s.%N)
for f in "$WORK"/lib/*.mp3; do
  "$METAPICK" 0 "${f// /+}" > /dev/null
done
end=$(date +%s.%N)
awk -v n="$COUNT" -v s="$start" -v e="$end" \
  'BEGIN { t = e - s; printf "metapick: %d tag reads in %.2f s = %.0f reads/s (%.2f ms each)\n", n, t, n / t, 1000 * t / n }'
