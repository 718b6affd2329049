#!/usr/bin/env bash
# Pictures per second of pixfit on 4000x3000 JPEGs beside ImageMagick's
# "convert -thumbnail" on the same files, one process per picture as the
# indexer runs it (process start included). Two jobs:
#   thumb  one 210x210 box (the photo thumbnail)
#   pair   210x210 and 1000x750 (what the indexer asks for every photo)
#   bench/pixfit.sh [path/to/pixfit] [picture count]
set -euo pipefail
cd "$(dirname "$0")/.."
PIXFIT=${1:-build/bin/pixfit}
COUNT=${2:-40}
CONVERT=/usr/bin/convert
[ -x "$PIXFIT" ] || { echo "no pixfit at $PIXFIT (build it first)" >&2; exit 1; }

# ImageMagick is only needed here, for the comparison.
if [ ! -x "$CONVERT" ]; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends imagemagick >/dev/null
fi
[ -x "$CONVERT" ] || { echo "no $CONVERT" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# Two kinds of camera-sized picture, each copied under distinct names so no
# tool profits from a cache of its own: "detailed", fine noise over a test
# pattern, about 3.5 MB like a 12-megapixel phone photo of a busy scene (the
# JPEG decoder's work grows with the bytes); "smooth", the bare pattern,
# a few hundred KB like a photo of sky or walls.
make_photo() {  # name filter
  /usr/bin/ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "$2" -frames:v 1 -q:v 5 "$WORK/$1.jpg"
  mkdir -p "$WORK/in-$1"
  for i in $(seq -w 1 "$COUNT"); do cp "$WORK/$1.jpg" "$WORK/in-$1/photo $i.jpg"; done
}
make_photo detailed "testsrc2=size=4000x3000:rate=1,noise=alls=20:allf=t"
make_photo smooth "testsrc2=size=4000x3000:rate=1"
mkdir "$WORK/out"

# Both tools run in turn on each file, so a machine busy with other work
# slows both alike. Nanoseconds spent per tool are summed.
ns() { date +%s%N; }
report() {  # label pixfit-ns convert-ns
  awk -v job="$1" -v n="$COUNT" -v p="$2" -v c="$3" 'BEGIN {
    printf "%-15s pixfit  %6.1f pictures/s (%6.1f ms each)\n", job, n * 1e9 / p, p / n / 1e6
    printf "%-15s convert %6.1f pictures/s (%6.1f ms each)\n", job, n * 1e9 / c, c / n / 1e6
    printf "%-15s pixfit is %.1f times as fast as convert (goal: 3)\n", job, c / p }'
}

run_kind() {  # name
  local dir="$WORK/in-$1" pt=0 ct=0 pp=0 cp=0 a b c d e f
  echo "$1: $COUNT copies of a 4000x3000 JPEG of $(stat -c %s "$WORK/$1.jpg") bytes"
  # Warm the page cache and both programs once.
  "$PIXFIT" "$WORK/$1.jpg" "$WORK/out/w.jpg" 210x210
  "$CONVERT" "$WORK/$1.jpg" -thumbnail 210x210 "$WORK/out/w.jpg"
  # Paths go to pixfit percent-encoded, as the server passes them.
  for f in "$dir"/*.jpg; do
    a=$(ns); "$PIXFIT" "${f// /+}" "$WORK/out/p.jpg" 210x210
    b=$(ns); "$CONVERT" "$f" -thumbnail 210x210 "$WORK/out/c.jpg"
    c=$(ns); "$PIXFIT" "${f// /+}" "$WORK/out/p1.jpg" 210x210 "$WORK/out/p2.jpg" 1000x750
    d=$(ns); "$CONVERT" "$f" -thumbnail 1000x750 -write "$WORK/out/c2.jpg" -thumbnail 210x210 "$WORK/out/c1.jpg"
    e=$(ns)
    pt=$((pt + b - a)); ct=$((ct + c - b)); pp=$((pp + d - c)); cp=$((cp + e - d))
  done
  report "$1 thumb" "$pt" "$ct"
  report "$1 pair" "$pp" "$cp"
}
run_kind detailed
run_kind smooth
