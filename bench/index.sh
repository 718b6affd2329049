#!/usr/bin/env bash
# The indexer's walks beside minidlna on the same generated library, in one run:
#   1. first walk: files per second and peak memory of BrenlaStreamer (as
#      configured, then with photo thumbnails off) and of minidlnad -d,
#   2. unchanged walks (jix) of the library and of a 100,000-entry tree.
# The trees are made here by bench/index_tree.py, the same every run (see it
# for their shape): 20,000 plain files, 2,000 tagged MP3s, 1,000 JPEGs of
# 1600x1200 with EXIF, 20 short videos; 100,000 empty files in 100 folders.
# Goals: first walk at least as many files/s as minidlna; unchanged walk of
# 100,000 entries under 3 s; peak memory under minidlna's + 20 MB.
#   bench/index.sh [unchanged-walk rounds]   (BUILD_DIR picks the build folder;
#   KEEP=1 leaves the scratch folder with the logs and databases)
# minidlna is installed from Debian when missing: it serves this benchmark
# only, so it is not in scripts/install-deps.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
rounds=${1:-3}
bin="$build/bin/BrenlaStreamer"
[ -x "$bin" ] || { echo "no $bin (build first: scripts/build)" >&2; exit 1; }
FFMPEG=/usr/bin/ffmpeg
MINIDLNAD=/usr/sbin/minidlnad
LIMIT=${LIMIT:-1800}  # seconds any one walk or scan may take

bench_debs "$MINIDLNAD:minidlna"
[ -x "$MINIDLNAD" ] || { echo "no $MINIDLNAD" >&2; exit 1; }
# The package's own service would scan beside us.
if pgrep -x minidlnad >/dev/null; then echo "warning: a minidlnad is already running; figures will suffer" >&2; fi

bench_setup index
mpid=""; tpid=""; rsspid=""
bench_on_exit() {
  if [ -n "$mpid" ]; then kill "$mpid" 2>/dev/null || true; fi
  if [ -n "$tpid" ]; then wait "$tpid" 2>/dev/null || true; fi
  if [ -n "$rsspid" ]; then touch "$work/rss.stop"; wait "$rsspid" 2>/dev/null || true; fi
}
lib="$work/library"; big="$work/big"; assets="$work/assets"
mkdir -p "$lib" "$big" "$assets"


# ---- the trees --------------------------------------------------------------------
gen_start=$(now_ns)
# mk <options...> <output>: no time stamps or random ids in the output.
mk() { "$FFMPEG" -hide_banner -loglevel error -nostdin -y "${@:1:$#-1}" -fflags +bitexact -flags +bitexact "${!#}"; }
# Tagless audio clips (tags are written per copy), camera-sized photos, an
# album cover, two short videos; two at a time.
for k in 0 1 2 3; do
  mk -f lavfi -i "sine=frequency=$((330 + 110 * k)):duration=$((3 + k))" -ac 1 -c:a libmp3lame -b:a 64k \
    -map_metadata -1 -id3v2_version 0 -write_id3v1 0 "$assets/clip$k.mp3" &
  mk -f lavfi -i "testsrc2=size=1600x1200:rate=1,noise=alls=$((8 + 2 * k)):allf=t:all_seed=$((7 + k))" \
    -frames:v 1 -q:v 4 "$assets/photo$k.jpg"
  wait
done
mk -f lavfi -i "testsrc=size=300x300:rate=1" -frames:v 1 -q:v 5 "$assets/cover.jpg"
mk -f lavfi -i "testsrc=size=640x360:rate=25:duration=5" -f lavfi -i "sine=duration=5" -ac 2 \
  -c:v libx264 -preset ultrafast -threads 1 -pix_fmt yuv420p -c:a aac "$assets/clip.mp4" &
mk -f lavfi -i "testsrc2=size=640x360:rate=25:duration=5" -f lavfi -i "sine=frequency=660:duration=5" -ac 2 \
  -c:v libx264 -preset ultrafast -threads 1 -pix_fmt yuv420p -c:a aac "$assets/clip.mkv"
wait
python3 bench/index_tree.py "$lib" "$big" "$assets"
gen_end=$(now_ns)
lib_files=$(find "$lib" -type f | wc -l)
lib_dirs=$(find "$lib" -mindepth 1 -type d | wc -l)
big_entries=$(find "$big" -mindepth 1 | wc -l)
echo "library: $lib_files files in $lib_dirs folders ($(du -sm "$lib" | cut -f1) MB); big tree: $big_entries entries;" \
  "made in $(secs "$gen_start" "$gen_end") s"

# Follows a growing log (across a rotation to <log>.1) until the count-th
# line holding one of the texts, and prints the time it was seen (ns) and
# the line. Exits 1 on timeout or when the given process is gone.
cat > "$work/follow.py" <<'PY'
import os, sys, time
path, count, limit, pid = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
texts = sys.argv[5:]
seen, f, ino, rest = 0, None, None, b""
deadline = time.monotonic() + limit
while time.monotonic() < deadline:
    if f is None and os.path.exists(path):
        f = open(path, "rb"); ino = os.fstat(f.fileno()).st_ino
    chunk = f.read() if f else b""
    if chunk:
        lines = (rest + chunk).split(b"\n"); rest = lines.pop()
        for line in lines:
            s = line.decode("utf-8", "replace")
            if any(t in s for t in texts):
                seen += 1
                if seen == count:
                    print(time.time_ns(), s); sys.exit(0)
        continue
    try:
        if f and os.stat(path).st_ino != ino:  # rotated: the new file from its start
            f.close(); f = None; rest = b""; continue
    except FileNotFoundError:
        pass
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        sys.exit(1)
    time.sleep(0.01)
sys.exit(1)
PY
follow() { python3 "$work/follow.py" "$@"; }

# Samples a process and its descendants every 50 ms until <stop> exists or
# the process is gone, then writes to <out>: the largest sum of their
# proportional set sizes seen at one time (kB), and each program's VmHWM.
# The server's tools run as processes beside it, minidlna's libraries inside
# it: only the sum compares the two.
cat > "$work/rss.py" <<'PY'
import os, sys, time
root, stop, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def status(pid):
    # Name, proportional set size (shared pages split among their users), VmHWM.
    try:
        with open("/proc/%d/status" % pid) as f:
            d = dict(l.split(":", 1) for l in f if ":" in l)
        with open("/proc/%d/smaps_rollup" % pid) as f:
            r = dict(l.split(":", 1) for l in f if l[:1].isalpha() and ":" in l)
        return d["Name"].strip(), int(r.get("Pss", "0 kB").split()[0]), int(d.get("VmHWM", "0 kB").split()[0])
    except (OSError, KeyError, ValueError):
        return None
def tree():
    kids = {}
    for e in os.listdir("/proc"):
        if e.isdigit():
            try:
                with open("/proc/%s/stat" % e) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                kids.setdefault(ppid, []).append(int(e))
            except (OSError, ValueError, IndexError):
                pass
    todo, found = [root], []
    while todo:
        p = todo.pop(); found.append(p); todo.extend(kids.get(p, []))
    return found
peak, hwm = 0, {}
while not os.path.exists(stop):
    total = 0
    for pid in tree():
        st = status(pid)
        if st:
            total += st[1]
            hwm[(pid, st[0])] = max(hwm.get((pid, st[0]), 0), st[2])
    if not status(root):
        break
    peak = max(peak, total)
    time.sleep(0.05)
byname = {}
for (pid, name), h in hwm.items():
    byname[name] = max(byname.get(name, 0), h)
with open(out, "w") as f:
    f.write("%d %s\n" % (peak, " ".join("%s:%dkB" % kv for kv in sorted(byname.items()))))
PY
# CPU seconds (user + system) of a process, its descendants and the children
# they reaped: steadier than wall time when other work shares the machine.
cat > "$work/cpu.py" <<'PY'
import os, sys
root, hz = int(sys.argv[1]), os.sysconf("SC_CLK_TCK")
stats = {}
for e in os.listdir("/proc"):
    if e.isdigit():
        try:
            with open("/proc/%s/stat" % e) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            stats[int(e)] = (int(fields[1]), sum(int(x) for x in fields[11:15]))
        except (OSError, ValueError, IndexError):
            pass
todo, ticks = [root], 0
while todo:
    p = todo.pop()
    ticks += stats.get(p, (0, 0))[1]
    todo.extend(c for c, (pp, _) in stats.items() if pp == p)
print("%.2f" % (ticks / hz))
PY
cpu() { python3 "$work/cpu.py" "$1"; }
# rss_start <pid> / rss_stop: sets $rss_peak (kB) and $rss_each.
rss_start() { rm -f "$work/rss.stop"; python3 "$work/rss.py" "$1" "$work/rss.stop" "$work/rss.out" & rsspid=$!; }
rss_stop() {
  touch "$work/rss.stop"; wait "$rsspid" || true; rsspid=""
  read -r rss_peak rss_each < "$work/rss.out"
}
hwm() { awk '/^VmHWM/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }

# ---- BrenlaStreamer ------------------------------------------------------------------
# Log time stamps ("2026-01-01 10:00:00.123,2,...") to nanoseconds.
line_ns() { date -d "$(cut -c1-23 <<<"$1")" +%s%N; }

# start_server <name> [vx.cnf line ...]: a fresh server with its own working
# folder, data folder (derived files stay out of the library) and log.
start_server() {
  srv="$work/$1"; shift
  mkdir -p "$srv/run"
  bench_server "$srv/run" "BrenlaDataDIR \"$srv/data\"" "$@"
  walks=0
}
ask() { curl -sS -G "http://127.0.0.1:$port/$1" --data-urlencode "$2"; }

# walk <command> <param> <folder>: sets $took to the seconds from the request
# to the walk's "index,end" line and $gen to the walk's "gen,idx" line.
walk() {
  local t0 line reply
  walks=$((walks + 1))
  t0=$(now_ns)
  reply=$(ask "$1" "$2")
  case "$reply" in '{"s":0'*) ;; *) echo "$1 $2: $reply" >&2; exit 1 ;; esac
  line=$(follow "$log" "$walks" "$LIMIT" "$srvpid" ",index,end,") || { echo "no end of walk $walks ($1 $3)" >&2; exit 1; }
  line=${line#* }
  case "$line" in *",index,end,$3,"*) ;; *) echo "walk $walks ended elsewhere: $line" >&2; exit 1 ;; esac
  gen=$(for f in "$log.1" "$log"; do [ -f "$f" ] && cat "$f"; done | grep ",gen,idx,$3," | tail -1 | cut -d, -f3-) || gen=""
  took=$(secs "$t0" "$(line_ns "$line")")
}
field() { cut -d, -f"$1" <<<"$gen"; }  # gen,idx,folder,vol,secs,visited,audios,videos,images
rows_by_class() {
  local db
  db=$(find "$srv/data" -path "*$lib/.tdb/ls" | head -1)
  sqlite3 -readonly "$db" "select c || '=' || count(*) from fi group by c;" 2>/dev/null | tr '\n' ' ' || true
}

# ---- minidlna -------------------------------------------------------------------------
# minidlna_scan <name>: a fresh database; sets $m_s and $m_cpu (from
# "Scanning <library>" to "Initial file scan completed"), $m_hwm (kB, time -v:
# the largest of minidlnad and any scanner it forks) and $rss_peak.
minidlna_scan() {
  md="$work/$1"; mkdir -p "$md/db"
  local mport mstart mend
  mport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cat > "$md/minidlna.conf" <<EOF
media_dir=$lib
db_dir=$md/db
log_dir=$md/db
port=$mport
network_interface=lo
friendly_name=brenla-bench
inotify=no
EOF
  /usr/bin/time -v -o "$md/time.txt" "$MINIDLNAD" -d -f "$md/minidlna.conf" -P "$md/pid" >"$md/out.txt" 2>&1 &
  tpid=$!
  for _ in $(seq 1 100); do mpid=$(pgrep -P "$tpid" || true); [ -n "$mpid" ] && break; sleep 0.05; done
  [ -n "$mpid" ] || { echo "minidlnad did not start" >&2; exit 1; }
  rss_start "$mpid"
  mstart=$(follow "$md/out.txt" 1 60 "$mpid" "Scanning $lib") || { echo "minidlnad did not scan" >&2; exit 1; }
  c0=$(cpu "$mpid")
  mend=$(follow "$md/out.txt" 1 "$LIMIT" "$mpid" "Initial file scan completed") || { echo "minidlnad did not finish" >&2; exit 1; }
  m_cpu=$(awk -v a="$c0" -v b="$(cpu "$mpid")" 'BEGIN { printf "%.2f", b - a }')
  rss_stop
  kill "$mpid"; wait "$tpid" || true; mpid=""; tpid=""
  m_s=$(secs "${mstart%% *}" "${mend%% *}")
  m_hwm=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$md/time.txt")
  m_count=$(grep -o "Scanning $lib finished ([0-9]* files)" "$md/out.txt" | grep -o '[0-9]*' | tail -1 || true)
  m_rows=$(sqlite3 -readonly "$md/db/files.db" "select substr(MIME, 1, instr(MIME, '/') - 1) || '=' || count(*)
    from DETAILS where MIME is not null group by substr(MIME, 1, instr(MIME, '/') - 1);" 2>/dev/null | tr '\n' ' ' || true)
  m_art=$(find "$md/db/art_cache" -type f 2>/dev/null | wc -l)
}

# ---- the runs: minidlna before and after ours, so that other work on the
# machine weighs on both; the faster minidlna scan is the one compared ------------------
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
minidlna_scan minidlna1
m1_s=$m_s; m1_cpu=$m_cpu; m1_hwm=$m_hwm; m1_peak=$rss_peak

# 1. As configured out of the box: photo thumbnails and large pictures, video
# frames, album pictures.
start_server pictures
rss_start "$srvpid"; c0=$(cpu "$srvpid")
walk jmnt "m=$lib" "$lib"; first_s=$took; first_visited=$(field 6); first_gen=$gen
first_cpu=$(awk -v a="$c0" -v b="$(cpu "$srvpid")" 'BEGIN { printf "%.2f", b - a }')
rss_stop; first_peak=$rss_peak; first_each=$rss_each
srv_hwm=$(hwm "$srvpid")
rows=$(rows_by_class)
thumbs=$(find "$srv/data" -name '*t.jpg' | wc -l)
declare -a again bigagain
for _ in $(seq 1 "$rounds"); do walk jix "f=$lib" "$lib"; again+=("$took"); done
again_gen=$gen
walk jmnt "m=$big" "$big"; big_first_s=$took; big_visited=$(field 6)
for _ in $(seq 1 "$rounds"); do walk jix "f=$big" "$big"; bigagain+=("$took"); done
big_gen=$gen
srv_hwm_end=$(hwm "$srvpid")
bench_stop_server
errors=$(cat "$log".1 "$log" 2>/dev/null | grep ',1,e,' | cut -d, -f3-5 | sort | uniq -c | tr -s ' ' | tr '\n' ';' || true)

# 2. Photo thumbnails off, as minidlna makes none while it scans: a pixfit
# that answers the co-process's requests without making pictures and runs
# the real one for album pictures. Video frames are still grabbed.
{
  echo '#!/bin/sh'
  echo 'if [ "$1" = "-" ]; then while read -r _; do printf "rc 0\n#end\n"; done; exit 0; fi'
  echo "exec \"$(dirname "$bin")/pixfit\" \"\$@\""
} > "$work/pixfit-nothumbs"
chmod +x "$work/pixfit-nothumbs"
start_server nothumbs "pixfit \"$work/pixfit-nothumbs\""
rss_start "$srvpid"; c0=$(cpu "$srvpid")
walk jmnt "m=$lib" "$lib"; bare_s=$took; bare_gen=$gen
bare_cpu=$(awk -v a="$c0" -v b="$(cpu "$srvpid")" 'BEGIN { printf "%.2f", b - a }')
rss_stop; bare_peak=$rss_peak; bare_each=$rss_each
bare_hwm=$(hwm "$srvpid")
bare_rows=$(rows_by_class)
bare_thumbs=$(find "$srv/data" -name '*t.jpg' | wc -l)
bench_stop_server

minidlna_scan minidlna2
m2_s=$m_s; m2_cpu=$m_cpu; m2_hwm=$m_hwm; m2_peak=$rss_peak
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- report ---------------------------------------------------------------------------
best() { printf '%s\n' "$@" | sort -g | head -1; }
most() { printf '%s\n' "$@" | sort -g | tail -1; }
rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f", (s > 0) ? n / s : 0 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
m_s=$(best "$m1_s" "$m2_s"); m_cpu=$(best "$m1_cpu" "$m2_cpu"); m_hwm=$(most "$m1_hwm" "$m2_hwm"); m_peak=$(most "$m1_peak" "$m2_peak")
again_best=$(best "${again[@]}"); big_best=$(best "${bigagain[@]}")
scaled=$(awk -v s="$again_best" -v n="$first_visited" 'BEGIN { printf "%.2f", s * 100000 / n }')
fps=$(rate "$lib_files" "$first_s"); bare_fps=$(rate "$lib_files" "$bare_s"); m_fps=$(rate "$lib_files" "$m_s")
row() { printf '%-48s %10s %10s %8s\n' "$@"; }

echo
echo "Brenla, as configured:   $first_gen; rows: $rows; $thumbs thumbnails"
echo "  processes (VmHWM):     $first_each"
echo "Brenla, no photo thumbs: $bare_gen; rows: $bare_rows; $bare_thumbs thumbnails"
echo "  processes (VmHWM):     $bare_each"
echo "  last unchanged walk:   $again_gen"
echo "  big tree, unchanged:   $big_gen"
echo "  error lines:           ${errors:-none}"
echo "minidlna: \"finished ($m_count files)\"; rows: $m_rows; $m_art album-art files;" \
  "scans $m1_s s and $m2_s s (CPU $m1_cpu s and $m2_cpu s); time -v max RSS $m1_hwm and $m2_hwm kB"
echo "load average: $load_before before, $load_after after"
echo
row "" "Brenla" "minidlna" "ratio"
row "first walk, $lib_files files (s)" "$first_s" "$m_s" "$(ratio "$first_s" "$m_s")"
row "  files/s (ratio: Brenla / minidlna)" "$fps" "$m_fps" "$(ratio "$fps" "$m_fps")"
row "  CPU, tools included (s)" "$first_cpu" "$m_cpu" "$(ratio "$first_cpu" "$m_cpu")"
row "first walk, photo thumbnails off (s)" "$bare_s" "$m_s" "$(ratio "$bare_s" "$m_s")"
row "  files/s (ratio: Brenla / minidlna)" "$bare_fps" "$m_fps" "$(ratio "$bare_fps" "$m_fps")"
row "  CPU, tools included (s)" "$bare_cpu" "$m_cpu" "$(ratio "$bare_cpu" "$m_cpu")"
row "peak RSS, server process alone (MB)" "$(mb "$srv_hwm")" "$(mb "$m_hwm")" "$(ratio "$srv_hwm" "$m_hwm")"
row "  photo thumbnails off (MB)" "$(mb "$bare_hwm")" "$(mb "$m_hwm")" "$(ratio "$bare_hwm" "$m_hwm")"
row "peak summed PSS with tool processes (MB)" "$(mb "$first_peak")" "$(mb "$m_peak")" "$(ratio "$first_peak" "$m_peak")"
row "  photo thumbnails off (MB)" "$(mb "$bare_peak")" "$(mb "$m_peak")" "$(ratio "$bare_peak" "$m_peak")"
row "unchanged walk, $first_visited entries (s)" "$again_best"
row "  entries/s" "$(rate "$first_visited" "$again_best")"
row "  scaled to 100,000 entries (s)" "$scaled"
row "first walk, big tree, $big_visited entries (s)" "$big_first_s"
row "  entries/s" "$(rate "$big_visited" "$big_first_s")"
row "unchanged walk, big tree (s)" "$big_best"
row "  entries/s" "$(rate "$big_visited" "$big_best")"
row "server peak RSS after the big tree (MB)" "$(mb "$srv_hwm_end")"
echo
echo "unchanged walks, each round: library ${again[*]} s; big tree ${bigagain[*]} s (best shown)"
echo "goals: files/s ratio at least 1.00; big-tree unchanged walk under 3 s;" \
  "peak memory under minidlna's + 20 MB (RSS: $(mb $((m_hwm + 20480))) MB; summed PSS: $(mb $((m_peak + 20480))) MB)"
