#!/usr/bin/env bash
# The background queue beside the same work done by hand, in one run.
#
# COUNT MPEG-TS videos of SECONDS seconds (320x240 MPEG-2 and MP2, like a TV
# recording; one encode, copied) are mounted on BrenlaStreamer with only the
# small variant configured ("video.medium 0", "video.large 0"):
#   ours:  the walk queues them and the queue converts them one by one, from
#          the walk's end to the last job's end;
#   plain: the same /usr/bin/ffmpeg argument vectors (read from the running
#          encoders' /proc/<pid>/cmdline) and Debian's qt-faststart, one file
#          after the other in a shell loop.
# Goal: ours at most 1.05 times plain. Rounds alternate which goes first; a
# round of ours after the first resets the videos' flags and asks for a walk.
# Then the server's CPU time over IDLE seconds with the folder mounted and
# nothing to do: goal under 0.1 % of a core.
#   bench/queue.sh [rounds]   (COUNT=20 LENGTH=20 IDLE=60 by default;
#   BUILD_DIR picks the build folder; KEEP=1 leaves the scratch folder)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
rounds=${1:-1}
count=${COUNT:-20}
seconds=${LENGTH:-20}
idle=${IDLE:-60}
[ -x "$build/bin/BrenlaStreamer" ] || { echo "no $build/bin/BrenlaStreamer (build first: scripts/build)" >&2; exit 1; }
FFMPEG=/usr/bin/ffmpeg
FASTSTART=/usr/bin/qt-faststart
for t in "$FFMPEG" "$FASTSTART" sqlite3 curl python3; do
  command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }
done

bench_setup queue
lib="$work/lib"; srv="$work/srv"; out="$work/out"
mkdir -p "$lib" "$srv" "$out"

# ---- the videos ---------------------------------------------------------------------
"$FFMPEG" -hide_banner -loglevel error -nostdin -y \
  -f lavfi -i "testsrc=size=320x240:rate=25:duration=$seconds" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
  -c:v mpeg2video -g 12 -b:v 1000k -c:a mp2 -b:a 128k -ac 2 -f mpegts "$work/one.ts"
for n in $(seq -w 1 "$count"); do cp "$work/one.ts" "$lib/rec$n.ts"; done
rm -f "$work/one.ts"

# ---- our server -------------------------------------------------------------------------
bench_server "$srv" "video.bgtask 2" "video.medium 0" "video.large 0"
done_jobs() { grep -c ',queue,done,.*,s,1$' "$log" 2>/dev/null || true; }
walks() { grep -c "index,end,$lib" "$log" 2>/dev/null || true; }

# An encoder's argument vector as the queue runs it (pgrep keeps the watch
# cheap; the vectors differ only in their paths, so one is kept).
vectors="$work/vectors"
mkdir -p "$vectors"
watch_encoders() {
  local p cmd
  [ -z "$(ls "$vectors")" ] || return 0
  for p in $(pgrep -f "^$FFMPEG .*$lib/" || true); do
    cmd=$(tr '\0' '\n' < "/proc/$p/cmdline" 2>/dev/null) || continue
    [ -n "$cmd" ] && printf '%s\n' "$cmd" > "$vectors/encoder"
  done
}

ours() {  # one batch through the queue; sets OURS (seconds)
  local want=$(( $(done_jobs) + count )) w0=$(walks) t0
  if [ "$1" = first ]; then
    curl -sS -G "$url/jmnt" --data-urlencode "m=$lib" -o /dev/null
  else
    sqlite3 "$lib/.tdb/ls" "update fi set j=j&~3 where c='v';"
    find "$lib/.tdb" -name '*ss.mp4' -delete
    curl -sS -G "$url/jix" --data-urlencode "f=$lib" -o /dev/null
  fi
  for _ in $(seq 1 6000); do [ "$(walks)" -gt "$w0" ] && break; sleep 0.05; done
  t0=$(now_ns)
  while [ "$(done_jobs)" -lt "$want" ]; do
    watch_encoders
    sleep 0.05
  done
  OURS=$(secs "$t0" "$(now_ns)")
  [ "$(grep -c ',queue,done,.*,0$' "$log" || true)" = 0 ] || { echo "a conversion failed (see $log)" >&2; exit 1; }
}

plain() {  # the same vectors and qt-faststart in a loop; sets PLAIN (seconds)
  local t0 f in tmp args
  t0=$(now_ns)
  for f in "$lib"/rec*.ts; do
    mapfile -t args < "$vectors/encoder"
    # The same vector, this file in, a file of ours out.
    tmp="$out/$(basename "$f").tmp.mp4"
    for i in "${!args[@]}"; do
      case "${args[$i]}" in
        *.mp4) args[$i]=$tmp ;;
        "$lib/"*) args[$i]=$f ;;
      esac
    done
    "${args[@]}" </dev/null >/dev/null 2>&1
    "$FASTSTART" "$tmp" "$out/$(basename "$f").mp4" >/dev/null
    rm -f "$tmp"
  done
  PLAIN=$(secs "$t0" "$(now_ns)")
  rm -f "$out"/*.mp4
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
RES=""
for r in $(seq 1 "$rounds"); do
  if [ "$r" = 1 ]; then ours first; o=$OURS; plain; p=$PLAIN
  elif [ $((r % 2)) = 0 ]; then plain; p=$PLAIN; ours again; o=$OURS
  else ours again; o=$OURS; plain; p=$PLAIN; fi
  RES+="  round $r: ours ${o}s  plain ${p}s  ratio $(awk -v a="$o" -v b="$p" 'BEGIN { printf "%.3f", a / b }')"$'\n'
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
[ "$(ls "$vectors" | wc -l)" -gt 0 ] || { echo "no encoder vector seen" >&2; exit 1; }

# ---- idle ------------------------------------------------------------------------------------
ticks() { awk '{ print $14 + $15 }' "/proc/$srvpid/stat"; }
hz=$(getconf CLK_TCK)
c0=$(ticks); t0=$(now_ns)
sleep "$idle"
c1=$(ticks); t1=$(now_ns)
idle_pct=$(awk -v c=$((c1 - c0)) -v hz="$hz" -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", 100 * c / hz / ((b - a) / 1e9) }')

echo
echo "videos: $count x ${seconds}s 320x240 MPEG-2 + MP2 in MPEG-TS; small variant only (video.small 300)"
echo "ours:  the walk's end to the last job's end, one job at a time through the queue"
echo "plain: the same $FFMPEG vector (read from /proc, paths changed) + $FASTSTART, a shell loop"
echo "vector: $(tr '\n' ' ' < "$vectors/encoder")"
printf '%s' "$RES"
echo "goal: ratio <= 1.05"
echo "idle: server CPU ${idle_pct}% of a core over ${idle}s with the folder mounted (goal < 0.1%)"
echo "load average before/after: $load_before / $load_after"
