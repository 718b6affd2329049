#!/usr/bin/env bash
# HLS at a client profile beside plain ffmpeg's HLS muxer, in one run.
#
# A 720p H.264/AAC video is made here (testsrc2 and a tone, the frame number
# written into the picture as a bar code of 14 black or white blocks), mounted
# on BrenlaStreamer and streamed at profile 3 with re-encoding (j.m3u8 and
# j.ts, b=3 a=2: 1024x576, 1600 kb/s, AAC 128 kb/s, 5-second segments).
# Each run starts cold (no playlist, segment or encoder of the item) and times
# with curl, from the request:
#   1. the playlist j.m3u8 (the server writes it on that request),
#   2. segment 1: reply header, first media byte, last byte,
#   3. a seek right after segment 1, its encode still running: segment N in
#      the middle, between the source's key frames (header, first media byte,
#      last byte), and where it lands: its first video time stamp against
#      (N-1)*5 s, and the frame number read back from its first picture.
# Beside 2 and 3, when each segment's file got its first byte and was whole
# on disk: what the server adds on top of the encoder shows as "lag".
# Our runs use two track tags: "bench" (encoded at twice real time, as a
# player is served) and "benchDOWNLOAD" (as fast as it goes).
# Beside them, plain /usr/bin/ffmpeg -f hls -hls_time 5 with the same size,
# rates, preset, profile and key frames every 5 s, timed from its start to
# the first byte of its first segment file and to that segment being listed
# in its playlist (the file system polled every 2 ms; ffmpeg 5.1 writes a
# segment file whole when it closes, so the two come together).
# Goal: our first media byte of segment 1 at most 1.2 x plain ffmpeg's time
# to its first segment listed.
# The three kinds of run alternate in changing order, round after round, so
# that other work on the machine weighs on each alike; medians are shown.
#   bench/hls.sh [rounds] [video seconds]   (BUILD_DIR picks the build
#   folder; KEEP=1 leaves the scratch folder)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
rounds=${1:-5}
length=${2:-180}
for tool in BrenlaStreamer ffmpeg slicemill segweaver; do
  [ -x "$build/bin/$tool" ] || { echo "no $build/bin/$tool (build first: scripts/build)" >&2; exit 1; }
done
FFMPEG=/usr/bin/ffmpeg
FFPROBE=/usr/bin/ffprobe
for t in "$FFMPEG" "$FFPROBE" sqlite3 curl python3; do
  command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }
done
[ "$length" -ge 30 ] && [ "$length" -le 600 ] || { echo "video seconds: 30 to 600" >&2; exit 1; }

# The profile compared, and what our encoder makes of it for a 1280x720
# source (server/media: profile 3 is a 1024x576 box at 1600 kb/s; the ffmpeg
# front runs x264 at "ultrafast", baseline). The plain run uses the same.
profile=3
seg=5
fps=25
plain_video=(-c:v libx264 -preset ultrafast -profile:v baseline -s 1024x576
  -b:v 1600k -minrate 1440k -maxrate 1600k -bufsize 3200k
  -force_key_frames "expr:gte(t,n_forced*$seg)")
plain_audio=(-c:a aac -ar 48000 -ac 2 -b:a 128k)

bench_start=$(date +%s%N)
bench_setup hls
tagname=$(basename "$work")
lib="$work/lib"; srv="$work/srv"; out="$work/out"
mkdir -p "$lib" "$srv" "$out"

# ---- the video -----------------------------------------------------------------------
# The bar code: bit b of the frame number is block b (40x40 px, left first)
# in the top-left corner; made at 14x1 and scaled up, so it costs nothing.
gen_start=$(now_ns)
"$FFMPEG" -hide_banner -loglevel error -nostdin -y \
  -f lavfi -i "testsrc2=size=1280x720:rate=$fps:duration=$length" \
  -f lavfi -i "color=c=black:size=14x1:rate=$fps:duration=$length,format=gray,geq=lum='255*mod(floor(N/pow(2,X)),2)',scale=560:40:flags=neighbor,format=yuv420p" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$length" \
  -filter_complex "[0:v][1:v]overlay=0:0:shortest=1[v]" -map "[v]" -map 2:a \
  -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p -c:a aac -ac 2 -b:a 128k \
  -movflags +faststart -fflags +bitexact -flags +bitexact "$lib/film.mp4"
gen_s=$(secs "$gen_start" "$(now_ns)")
src="$lib/film.mp4"

# Frame number in the first picture of a file (-1 when unreadable).
frame_of() {
  local v
  v=$("$FFMPEG" -v error -nostdin -i "$1" -frames:v 1 \
        -vf "scale=1280:720,crop=560:40:0:0,scale=14:1:flags=area,format=gray" -f rawvideo - 2>/dev/null |
      od -An -tu1 -v | awk '{ for (i = 1; i <= NF; i++) if ($i >= 128) n += 2 ^ (k + i - 1); k += NF } END { print n + 0 }') || v=""
  echo "${v:--1}"
}
first_pts() {
  "$FFPROBE" -v error -select_streams v:0 -show_entries packet=pts_time -read_intervals '%+#1' -of csv=p=0 "$1" |
    head -1 | tr -d ','
}
[ "$(frame_of "$src")" = 0 ] || { echo "cannot read the frame number back from $src" >&2; exit 1; }

# ---- our server -------------------------------------------------------------------------
bench_server "$srv"
bench_mount "$lib" 120
row=$(sqlite3 -readonly "$lib/.tdb/ls" "select i from fi where f='film.mp4'")
[ -n "$row" ] || { echo "film.mp4 has no row" >&2; exit 1; }
id=$(printf '.f%xx%x' "$vol" "$row")
hex=$(printf '%08x' "$row")
cache_dir="$lib/.tdb/${hex:0:2}/${hex:2:2}/${hex:4:2}"
cache_name=${hex:6:2}
chunks=$(( (length + seg - 1) / seg ))
# The seek: the chunk in the middle. With the default length it falls
# between the source's key frames (x264's: every 250 frames, 10 s), so the
# encoder decodes from the one before it; the report names that one.
seek=$(( chunks / 2 ))
expect=$(( (seek - 1) * seg ))
key_before=$("$FFPROBE" -v error -select_streams v:0 -show_entries packet=pts_time,flags -of csv=p=0 "$src" |
  awk -F, -v e="$expect" '$2 ~ /K/ && $1 <= e + 0.001 { k = $1 } END { printf "%.2f", k }')

# Encoder processes working on the library (the front and slicemill have
# its path %W-encoded).
busy() { { grep -lsaE -- "$tagname(/|%2F)lib" /proc/[0-9]*/cmdline || true; } | wc -l; }
# Stops the track's encodes, waits for their processes, deletes the item's
# derived files: the next run starts cold.
clear_cache() {
  curl -s -o /dev/null "$url/dts?t=$1"
  for _ in $(seq 1 400); do [ "$(busy)" = 0 ] && break; sleep 0.05; done
  [ "$(busy)" = 0 ] || { echo "encoders still running after dts?t=$1" >&2; exit 1; }
  if [ -d "$cache_dir" ]; then find "$cache_dir" -maxdepth 1 -type f -name "$cache_name*" -delete; fi
}

# Watches for segment <n> of the item on disk: prints the times (s since the
# epoch) its file first held a byte and was whole (its ".p" marker gone);
# "-" for what it did not see.
cat > "$work/disk.py" <<'PY'
import os, sys, time
folder, head, tail, ready, limit = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5])
now = time.time
open(ready, "w").close()
first = done = None
end = time.monotonic() + limit
while done is None and time.monotonic() < end:
    try:
        names = [n for n in os.listdir(folder) if n.startswith(head) and n.endswith(tail)]
    except OSError:
        names = []
    for n in names:
        path = os.path.join(folder, n)
        try:
            size = os.path.getsize(path)
        except OSError:
            continue
        if first is None and size > 0:
            first = now()
        if size > 0 and not os.path.exists(path + ".p"):
            done = now()
    time.sleep(0.002)
print("%s %s" % tuple("-" if v is None else "%.6f" % v for v in (first, done)))
PY

# fetch <url> <body file> [segment number]: prints "status header firstdata
# total bytes diskfirst diskwhole" (s from the request; "-" when not
# watched). curl's time_starttransfer is the reply header; the first media
# byte is the first "Recv data" of curl's trace (its times of day are only
# good relative to each other: curl sets their epoch to a whole second).
# With a segment number, also when the segment's file got its first byte and
# was whole on disk, from just before curl starts: curl's own start-up (some
# ms) makes the server's lag that follows look that much shorter.
fetch() {
  local w watcher="" disk="- -" t0
  rm -f "$work/disk.ready"
  if [ -n "${3:-}" ]; then
    python3 "$work/disk.py" "$cache_dir" "$cache_name-" "-$3.ts" "$work/disk.ready" 60 > "$work/disk.txt" &
    watcher=$!
    until [ -e "$work/disk.ready" ]; do sleep 0.005; done
  fi
  t0=$EPOCHREALTIME
  w=$(curl -s --trace-ascii "$work/trace.txt" --trace-time -o "$2" \
        -w '%{http_code} %{time_starttransfer} %{time_total} %{size_download}' "$1") || true
  if [ -n "$watcher" ]; then wait "$watcher" || true; disk=$(cat "$work/disk.txt"); fi
  awk -v w="$w" -v disk="$disk" -v start="$t0" '
    function t(s,  a) { split(s, a, ":"); return a[1] * 3600 + a[2] * 60 + a[3] }
    function rel(x) { return x == "-" ? "-" : sprintf("%.3f", x - start) }
    NR == 1 { t0 = t($1) }
    / <= Recv data/ && !d { d = t($1) - t0; if (d < 0) d += 86400 }
    END { split(w, v, " "); split(disk, k, " ")
          printf "%s %.3f %.3f %.3f %s %s %s\n", v[1], v[2], d, v[3], v[4], rel(k[1]), rel(k[2]) }' "$work/trace.txt"
}

# The command line /usr/bin/ffmpeg runs with for our encode (found in /proc
# while it runs), for the record beside the plain one.
cat > "$work/catch.py" <<'PY'
import os, sys, time
tag, out, limit = sys.argv[1], sys.argv[2], float(sys.argv[3])
end = time.monotonic() + limit
while time.monotonic() < end:
    for e in os.listdir("/proc"):
        if not e.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % e, "rb") as f:
                args = f.read().split(b"\0")[:-1]
            exe = os.readlink("/proc/%s/exe" % e)
        except OSError:
            continue
        if exe == "/usr/bin/ffmpeg" and any(tag.encode() in a for a in args) and b"mpegts" in args:
            with open(out, "w") as f:
                f.write(" ".join(a.decode("utf-8", "replace") for a in args) + "\n")
            sys.exit(0)
    time.sleep(0.01)
sys.exit(1)
PY

# One cold run of ours with track tag $1; sets the figures r_*.
ours() {
  local tag=$1 line
  clear_cache "$tag"
  line=$(fetch "$url/j.m3u8?f=$id&b=$profile&a=2" "$work/list.m3u8")
  set -- $line
  [ "$1" = 200 ] || { echo "j.m3u8: HTTP $1" >&2; exit 1; }
  r_list=$4
  grep -qF "j.ts?f=$id&b=$profile&a=2&c=1" "$work/list.m3u8" &&
    grep -qF "j.ts?f=$id&b=$profile&a=2&c=$seek" "$work/list.m3u8" ||
    { echo "the playlist lacks segment 1 or $seek:" >&2; cat "$work/list.m3u8" >&2; exit 1; }
  line=$(fetch "$url/j.ts?f=$id&b=$profile&a=2&c=1&t=$tag" "$work/seg1.ts" 1)
  set -- $line
  [ "$1" = 200 ] && [ "$5" -gt 0 ] || { echo "segment 1: HTTP $1, $5 bytes" >&2; exit 1; }
  r_h1=$2; r_d1=$3; r_t1=$4; r_b1=$5; r_k1=$6; r_w1=$7
  line=$(fetch "$url/j.ts?f=$id&b=$profile&a=2&c=$seek&t=$tag" "$work/segN.ts" "$seek")
  set -- $line
  [ "$1" = 200 ] && [ "$5" -gt 0 ] || { echo "segment $seek: HTTP $1, $5 bytes" >&2; exit 1; }
  r_hN=$2; r_dN=$3; r_tN=$4; r_bN=$5; r_kN=$6; r_wN=$7
  clear_cache "$tag"  # before reading the segments, so no encode runs beside the next run
  r_p1=$(first_pts "$work/seg1.ts"); r_pN=$(first_pts "$work/segN.ts")
  r_f1=$(frame_of "$work/seg1.ts"); r_fN=$(frame_of "$work/segN.ts")
}

# One run of plain ffmpeg; sets p_first and p_listed (s from its start).
cat > "$work/plain.py" <<'PY'
import os, subprocess, sys, time
outdir, cmd = sys.argv[1], sys.argv[2:]
seg, lst = os.path.join(outdir, "out0.ts"), os.path.join(outdir, "out.m3u8")
t0 = time.monotonic()
p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=open(os.path.join(outdir, "stderr.txt"), "wb"))
first = listed = None
while listed is None and time.monotonic() - t0 < 120:
    if first is None:
        try:
            if os.path.getsize(seg) > 0:
                first = time.monotonic() - t0
        except OSError:
            pass
    try:
        with open(lst) as f:
            if any(l.strip().endswith(".ts") for l in f):
                listed = time.monotonic() - t0
    except OSError:
        pass
    if p.poll() is not None:
        break
    time.sleep(0.002)
p.terminate()
p.wait()
if first is None or listed is None:
    sys.exit("plain ffmpeg made no listed segment: " + open(os.path.join(outdir, "stderr.txt")).read())
print("%.3f %.3f" % (first, listed))
PY
plain_cmd=("$FFMPEG" -nostdin -hide_banner -loglevel error -i "$src" -threads 0 "${plain_video[@]}" "${plain_audio[@]}"
  -f hls -hls_time "$seg" -hls_list_size 0 "$out/out.m3u8")
plain() {
  rm -rf "$out"; mkdir -p "$out"
  read -r p_first p_listed < <(python3 "$work/plain.py" "$out" "${plain_cmd[@]}")
  cp "$out/out0.ts" "$work/plain0.ts"
}

# ---- a first run checks what the timed ones rely on ----------------------------------------
python3 "$work/catch.py" "$tagname" "$work/ourcmd.txt" 30 & catchpid=$!
ours bench
wait "$catchpid" || echo "(our encoder's command line was not caught)" > "$work/ourcmd.txt"
for f in seg1 segN; do
  errs=$("$FFMPEG" -v error -nostdin -i "$work/$f.ts" -f null - 2>&1 || echo "exit $?")
  [ -z "$errs" ] || { echo "our $f.ts does not decode cleanly: $errs" >&2; exit 1; }
  n=$("$FFPROBE" -v error -show_entries stream=codec_type -of csv=p=0 "$work/$f.ts" | grep . | sort -u | tr '\n' ' ')
  [ "$n" = "audio video " ] || { echo "our $f.ts holds streams: $n" >&2; exit 1; }
done
dims() { "$FFPROBE" -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$1" | grep . | head -1; }
size=$(dims "$work/seg1.ts")
plain
psize=$(dims "$work/plain0.ts")
[ "$size" = "$psize" ] || echo "warning: our segments are $size, plain ffmpeg's $psize" >&2
ourcmd=$(cat "$work/ourcmd.txt")
for w in "-preset ultrafast" "-b:v 1600k" "1024x576"; do
  grep -qF -- "$w" <<<"$ourcmd" || echo "warning: our encoder runs without \"$w\": the plain run is not its like" >&2
done

# ---- the timed rounds ----------------------------------------------------------------------
# F[<run kind>,<figure>]: the figure of each round, in order, blank-separated.
declare -A F
add() { F["$1,$2"]+="$3 "; }
minus() { if [ "$1" = - ] || [ "$2" = - ]; then echo -; else awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; fi; }
run_ours() {  # <kind> <track tag>
  local k=$1
  ours "$2"
  add "$k" list "$r_list"
  add "$k" h1 "$r_h1"; add "$k" d1 "$r_d1"; add "$k" t1 "$r_t1"; add "$k" k1 "$r_k1"; add "$k" w1 "$r_w1"
  add "$k" hN "$r_hN"; add "$k" dN "$r_dN"; add "$k" tN "$r_tN"; add "$k" kN "$r_kN"; add "$k" wN "$r_wN"
  add "$k" lag1 "$(minus "$r_d1" "$r_k1")"; add "$k" lagN "$(minus "$r_dN" "$r_kN")"
  add "$k" end1 "$(minus "$r_t1" "$r_w1")"; add "$k" endN "$(minus "$r_tN" "$r_wN")"
  add "$k" b1 "$r_b1"; add "$k" bN "$r_bN"
  add "$k" land "$r_pN/$r_fN"
  add "$k" landpts "$(awk -v a="$r_pN" -v b="$r_p1" -v e="$expect" 'BEGIN { printf "%.3f", (a - b) - e }')"
  add "$k" landpic "$(awk -v n="$r_fN" -v r="$fps" -v e="$expect" 'BEGIN { printf "%.3f", n / r - e }')"
}
run_bench() { run_ours b bench; }
run_download() { run_ours d benchDOWNLOAD; }
run_plain() { plain; add p first "$p_first"; add p listed "$p_listed"; }
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
orders=("run_bench run_download run_plain" "run_plain run_download run_bench" "run_download run_plain run_bench"
        "run_bench run_plain run_download" "run_plain run_bench run_download" "run_download run_bench run_plain")
for r in $(seq 1 "$rounds"); do
  for step in ${orders[$(( (r - 1) % 6 ))]}; do $step; done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- report --------------------------------------------------------------------------------
nums() { for v in "$@"; do case "$v" in -) ;; *) echo "$v" ;; esac; done; }
median() { nums "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR) printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; else printf "-" }'; }
least() { local v; v=$(nums "$@" | sort -g | head -1); echo "${v:--}"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }
ms() { case "$1" in -) echo - ;; *) awk -v s="$1" 'BEGIN { printf "%.0f", s * 1000 }' ;; esac; }
fig() { local v=${F["$1,$2"]}; echo $v; }  # word-split on purpose
row() {  # <label> <kind> <figure>
  local v; v=$(fig "$2" "$3")
  printf '%-54s %7s %7s  %s\n' "$1" "$(ms "$(median $v)")" "$(ms "$(least $v)")" "$(for x in $v; do printf '%s ' "$(ms "$x")"; done)"
}
med() { median $(fig "$1" "$2"); }
echo
echo "video: ${length}s 1280x720 ${fps} fps H.264 (x264 veryfast crf 23) + AAC 48 kHz stereo, $(du -k "$src" | cut -f1) kB, made in ${gen_s}s"
echo "ours:  j.m3u8/j.ts b=$profile a=2 -> $size, ${seg}-second segments; seek to segment $seek of $chunks (expected start ${expect}s;"\
  "the source's key frame before it at ${key_before}s)"
echo "       our encoder ran: $ourcmd"
echo "plain: ${plain_cmd[*]}"
echo "       -> $psize"
echo
printf '%-54s %7s %7s  %s\n' "(ms from each request, or from ffmpeg's start)" "median" "best" "each round"
for k in b d; do
  if [ "$k" = b ]; then echo "ours, t=bench (read at 2x real time, as players are served)"
  else echo "ours, t=benchDOWNLOAD (as fast as it goes)"; fi
  row "  j.m3u8 playlist, whole reply" "$k" list
  row "  segment 1: reply header (curl time_starttransfer)" "$k" h1
  row "  segment 1: first media byte at the client" "$k" d1
  row "  segment 1: last byte (curl time_total)" "$k" t1
  row "    its file's first byte on disk" "$k" k1
  row "    its file whole on disk (marker gone)" "$k" w1
  row "  seek, segment $seek: reply header" "$k" hN
  row "  seek, segment $seek: first media byte at the client" "$k" dN
  row "  seek, segment $seek: last byte" "$k" tN
  row "    its file's first byte on disk" "$k" kN
  row "    its file whole on disk" "$k" wN
  row "  server lag, first byte: client - disk, segment 1" "$k" lag1
  row "  server lag, first byte: client - disk, segment $seek" "$k" lagN
  row "  server lag, last byte: client - disk whole, segment 1" "$k" end1
  row "  server lag, last byte: client - disk whole, segment $seek" "$k" endN
done
echo "plain ffmpeg -f hls -hls_time $seg"
row "  first byte of its first segment file" p first
row "  first segment listed in its playlist" p listed
echo
echo "segment sizes (t=bench): 1: $(fig b b1) bytes; $seek: $(fig b bN) bytes"
echo "seek landing, segment $seek (first video pts / frame number read from its first picture), each round:"
echo "  t=bench:         $(fig b land)"
echo "  t=benchDOWNLOAD: $(fig d land)"
echo "  error by time stamp (pts of segment $seek - pts of segment 1 - ${expect} s): bench $(fig b landpts); DOWNLOAD $(fig d landpts) s"
echo "  error by picture (frame / $fps - ${expect} s): bench $(fig b landpic); DOWNLOAD $(fig d landpic) s"
echo "  segment 1 starts at pts $r_p1, frame $r_f1 (last run)"
echo
mPL=$(med p listed)
echo "ratios of medians (goal: our first byte at most 1.20 x plain ffmpeg's first segment listed):"
for k in b d; do
  name=bench; [ "$k" = d ] && name=benchDOWNLOAD
  echo "  t=$name: first media byte / plain listed $(ratio "$(med "$k" d1)" "$mPL")" \
    "(playlist request included: $(ratio "$(awk -v a="$(med "$k" d1)" -v b="$(med "$k" list)" 'BEGIN { print a + b }')" "$mPL"));" \
    "segment 1 whole / plain listed $(ratio "$(med "$k" t1)" "$mPL");" \
    "seek first media byte / plain listed $(ratio "$(med "$k" dN)" "$mPL")"
done
read -r -a pl <<<"$(fig p listed)"; read -r -a bd <<<"$(fig b d1)"; read -r -a dd <<<"$(fig d d1)"
each=""; for i in "${!pl[@]}"; do each+="$(ratio "${bd[$i]}" "${pl[$i]}")/$(ratio "${dd[$i]}" "${pl[$i]}") "; done
echo "  first media byte / plain listed, each round (bench/DOWNLOAD): $each"
echo
echo "$rounds rounds; load average $load_before before, $load_after after; the bench took $(secs "$bench_start" "$(now_ns)") s"
