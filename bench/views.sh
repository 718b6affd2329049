#!/usr/bin/env bash
# The music views of BrenlaStreamer on a generated library of 20,000 tagged
# tracks (2,000 albums of 10 tracks by 400 artists in 40 genres): the rows
# and their tags are written into the volume database directly (indexing
# 20,000 files is not what is measured here), then the server is started
# again so that its combined table holds them.
# Median wall-clock time of
#   1. jph for music built afresh (a client time older than the change),
#   2. jaa view 0 (artists) and view 1 (albums), written at once,
#   3. jaap pages of 100 from a kept view 1.
# Goals: a view built afresh under 150 ms; a page of 100 under 10 ms.
#   bench/views.sh [runs]   (BUILD_DIR picks the build folder)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
runs=${1:-15}
tracks=${TRACKS:-20000}

bench_build BrenlaStreamer
bench_setup views
lib="$work/lib"
mkdir -p "$lib"
echo seed > "$lib/seed.txt"

wait_index() {
  for _ in $(seq 1 12000); do
    [ "$(grep -c "index,end,$lib," "$log" 2>/dev/null)" -ge "$1" ] && return 0
    sleep 0.1
  done
  echo "indexing did not end" >&2; tail -5 "$log" >&2; exit 1
}
bench_server "$work/srv"
curl -s -o /dev/null "$url/jmnt?m=$lib"
wait_index 1
bench_stop_server

# The songs: empty files on disk (one folder an album) whose rows, tags
# included, are written straight into the volume database with the sizes and
# times the walk compares, so the restart finds every one of them unchanged.
python3 - "$lib" "$tracks" <<'PY'
import os, sqlite3, sys
lib, tracks = sys.argv[1], int(sys.argv[2])
db = sqlite3.connect(os.path.join(lib, ".tdb", "ls"))
vol = db.execute("select v from cfg where p='v'").fetchone()[0]
paths = []
for n in range(tracks):
    album = n // 10
    rel = "artist %03d/album %04d/%02d track.mp3" % (album % 400, album, n % 10 + 1)
    os.makedirs(os.path.join(lib, os.path.dirname(rel)), exist_ok=True)
    open(os.path.join(lib, rel), "w").close()
    paths.append((rel, album, n % 10 + 1))
def stat(rel):
    st = os.stat(os.path.join(lib, rel))
    return st.st_size, int(st.st_mtime)
folders = sorted({os.path.dirname(r) for r, _, _ in paths} | {r.split("/")[0] for r, _, _ in paths})
for f in folders:
    s, m = stat(f)
    db.execute("insert into fi (v,f,e,s,m,b,c) values (?,?,'',?,?,0,'d')", (vol, f, s, m))
for rel, album, track in paths:
    s, m = stat(rel)
    artist = "Artist %03d" % (album % 400)
    if track == 10:
        artist += " featuring Guest %02d" % (album % 50)
    db.execute("insert into fi (v,f,e,s,m,b,c,p1,p2,p3,p4,p6,p7,pb,pc,pd,pi) values"
               " (?,?,'.mp3',?,?,0,'a',?,?,?,?,?,?,'200',?,'1','0')",
               (vol, rel, s, m, "Track %d" % track, artist, "Album %04d" % album, str(1960 + album % 60),
                str(track), "Genre %02d" % (album % 40), "Artist %03d" % (album % 400)))
db.commit()
print("songs written:", len(paths))
PY

bench_server "$work/srv"
wait_index 2

python3 - "$url" "$runs" "$tracks" <<'PY'
import json, statistics, sys, time, urllib.request
url, runs, tracks = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

def get(path):
    t0 = time.perf_counter()
    with urllib.request.urlopen(url + path) as r:
        body = r.read()
    return (time.perf_counter() - t0) * 1000, json.loads(body)

def median(path, check=None):
    times = []
    for _ in range(runs):
        ms, reply = get(path)
        if check:
            check(reply)
        times.append(ms)
    return statistics.median(times)

def rows(n):
    def check(reply):
        if reply.get("c", len(reply.get("l", []))) != n:
            raise SystemExit("unexpected reply to a view: %s" % str(reply)[:200])
    return check

# A client time of 1 is older than any change: every request builds t1 anew.
jph = median("/jph?c=a&t=1", rows(tracks))
album_count = tracks // 10
artists = median("/jaa?h=1&a=0", rows(min(400, album_count)))
albums = median("/jaa?h=1&a=1", rows(album_count))
_, kept = get("/jaa?h=1&a=1&p=600")
assert kept["c"] == album_count, kept
pages = []
for k in range(runs):
    o = (k * 100) % max(album_count - 100, 1)
    ms, page = get("/jaap?h=%d&a=1&l=100&o=%d" % (kept["h"], o))
    assert len(page["l"]) == min(100, album_count), page
    pages.append(ms)
page = statistics.median(pages)
print("%-52s %10s" % ("", "median ms"))
print("%-52s %10.1f" % ("jph music, %d tracks, built afresh" % tracks, jph))
print("%-52s %10.1f" % ("jaa view 0 (%d artists)" % min(400, album_count), artists))
print("%-52s %10.1f" % ("jaa view 1 (%d albums)" % album_count, albums))
print("%-52s %10.1f" % ("jaap page of 100 from a kept view 1", page))
print("goals: a view built afresh under 150 ms; a page of 100 under 10 ms; %d runs each" % runs)
PY
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
