#!/usr/bin/env bash
# Uploads into BrenlaStreamer beside the disk's own rate and nginx, in one run:
#   1. one big file (1 GB by default), timed until it is on disk:
#      dd bs=1M conv=fdatasync (the limit); nginx (dav_methods PUT, body
#      temporaries on the same file system) by curl -T, then sync -f; ours:
#      jwr whole, jwr in 64 MB pieces, mup and jup by curl -F, each then
#      sync -f. MB/s, the ratio to dd, and the server's peak memory during
#      each upload (VmHWM, reset before each).
#   2. 1,000 files of 4 KB over one keep-alive connection: uploads per
#      second for jwr, mup and nginx.
# Goals: jwr and mup at least 0.8 of dd with flat memory; jwr at least
# 1,000 small uploads a second.
#   bench/upload.sh [MB] [small files]   (BUILD_DIR picks the build folder,
#   BENCH_DIR the disk folder to write in; default: inside the build folder)
# nginx is installed from Debian when missing: it serves this benchmark only,
# so it is not in scripts/install-deps.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
mb=${1:-1024}
small=${2:-1000}

bench_setup upload "${BENCH_DIR:-${BUILD_DIR:-build}}"
bench_debs /usr/sbin/nginx:nginx
bench_build BrenlaStreamer
lib="$work/lib"; src="$work/src"
mkdir -p "$lib/up" "$lib/dav" "$src/pieces" "$src/small" "$work/nginx/body"
# nginx's workers drop to another user: they write into these two.
chmod 777 "$lib/dav" "$work/nginx/body"
echo "file system of $work: $(df -T "$work" | awk 'NR == 2 {print $2 " on " $1}')"

# The sources live in the page cache, so reading them costs nothing.
head -c $((mb * 1048576)) /dev/urandom > "$src/big.bin"
(cd "$src/pieces" && split -b 64M -d -a 3 ../big.bin p)
for n in $(seq 1 "$small"); do head -c 4096 /dev/urandom > "$src/small/s$n.bin"; done
sync -f "$src/big.bin"  # its own write-back must not run into the first timing
bytes=$(stat -c %s "$src/big.bin")
mtime=1600000000

# Our server: sessions off (LAN use), the log at its usual level.
bench_server "$work/srv"
bench_mount "$lib" 60
dest=$(curl -s "$url/jrfi?v=$vol&f=up" | python3 -c 'import json,sys; print(json.load(sys.stdin)["f"].replace(".f", ".d", 1))')

# nginx: PUT into a folder of the same file system, its body temporaries too.
bench_nginx 1 "location /dav/ { alias $lib/dav/; dav_methods PUT; create_full_put_path on; }" "client_max_body_size 0;"

now() { date +%s.%N; }
rate() { awk -v b="$bytes" -v t="$1" 'BEGIN { printf "%.0f", b / 1048576 / t }'; }
peak_reset() { echo 5 > "/proc/$srvpid/clear_refs" 2>/dev/null || true; }
peak_mb() { awk '/^VmHWM/ {printf "%.0f", $2 / 1024}' "/proc/$srvpid/status"; }
same() { cmp -s "$src/big.bin" "$1" || { echo "$1 differs from the source" >&2; exit 1; }; }
declare -A secs peak
timed() {  # timed <name> <file written> <command...>
  local name=$1 out=$2; shift 2
  rm -f "$out"
  peak_reset
  local t0; t0=$(now)
  "$@"
  sync -f "$(dirname "$out")"
  secs[$name]=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { print b - a }')
  peak[$name]=$(peak_mb)
  same "$out"
}
jwr_whole() { curl -s -o "$work/reply" -T "$src/big.bin" "$url/jwr?d=$dest&f=jwr.bin&s=$bytes&t=$mtime&w=0"; }
jwr_pieces() {
  local id="" off=0 reply
  for p in "$src"/pieces/p*; do
    if [ -z "$id" ]; then
      reply=$(curl -s -T "$p" "$url/jwr?d=$dest&f=jwrp.bin&s=$bytes&t=$mtime&w=0")
      id=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["i"])' "$reply")
    else
      reply=$(curl -s -T "$p" "$url/jwr?i=$id&w=$off")
    fi
    off=$((off + $(stat -c %s "$p")))
  done
  echo "$reply" > "$work/reply"
}
mup_big() { curl -s -o "$work/reply" -F "args=d=$dest" -F "file=@$src/big.bin;filename=mup.bin" "$url/mup"; }
jup_big() { curl -s -o "$work/reply" -F "d=$dest" -F "file=@$src/big.bin;filename=jup.bin" "$url/jup"; }
nginx_put() { curl -s -o /dev/null -T "$src/big.bin" "$ngurl/dav/nginx.bin"; }
dd_write() { dd if="$src/big.bin" of="$lib/dd.bin" bs=1M conv=fdatasync status=none; }

timed dd "$lib/dd.bin" dd_write
timed nginx "$lib/dav/nginx.bin" nginx_put
timed jwr "$lib/up/jwr.bin" jwr_whole
timed jwr64 "$lib/up/jwrp.bin" jwr_pieces
timed mup "$lib/up/mup.bin" mup_big
timed jup "$lib/up/jup.bin" jup_big

printf '%-34s %8s %8s %10s\n' "$mb MB until on disk" "MB/s" "x dd" "peak MB"
for k in dd nginx jwr jwr64 mup jup; do
  label=$k
  case $k in jwr) label="jwr, whole";; jwr64) label="jwr, 64 MB pieces";; mup) label="mup (curl -F)";;
    jup) label="jup (curl -F)";; nginx) label="nginx PUT (curl -T) + sync";; dd) label="dd bs=1M conv=fdatasync";; esac
  r=$(rate "${secs[$k]}")
  x=$(awk -v a="${secs[dd]}" -v b="${secs[$k]}" 'BEGIN { printf "%.2f", a / b }')
  p="-"; case $k in dd|nginx) ;; *) p=${peak[$k]};; esac
  printf '%-34s %8s %8s %10s\n' "$label" "$r" "$x" "$p"
done

# Small files over one keep-alive connection: one curl, one config of transfers.
cfg_jwr="$work/jwr.cfg"; cfg_mup="$work/mup.cfg"; cfg_ng="$work/ng.cfg"
: > "$cfg_jwr"; : > "$cfg_mup"; : > "$cfg_ng"
for n in $(seq 1 "$small"); do
  f="$src/small/s$n.bin"
  printf 'upload-file = "%s"\nurl = "%s/jwr?d=%s&f=sj%d.bin&s=4096&t=%d&w=0"\noutput = "/dev/null"\n' \
    "$f" "$url" "$dest" "$n" "$mtime" >> "$cfg_jwr"
  [ "$n" -gt 1 ] && echo next >> "$cfg_mup"
  printf 'form = "args=d=%s"\nform = "file=@%s;filename=sm%d.bin"\nurl = "%s/mup"\noutput = "/dev/null"\n' \
    "$dest" "$f" "$n" "$url" >> "$cfg_mup"
  printf 'upload-file = "%s"\nurl = "%s/dav/small/s%d.bin"\noutput = "/dev/null"\n' "$f" "$ngurl" "$n" >> "$cfg_ng"
done
per_sec() {  # per_sec <config> <folder>
  local t0; t0=$(now)
  curl -s -K "$1"
  sync -f "$2"
  awk -v n="$small" -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.0f", n / (b - a) }'
}
sj=$(per_sec "$cfg_jwr" "$lib/up"); sm=$(per_sec "$cfg_mup" "$lib/up"); sn=$(per_sec "$cfg_ng" "$lib/dav")
for k in j m; do
  got=$(ls "$lib/up" | grep -c "^s$k[0-9]*\.bin$" || true)
  [ "$got" = "$small" ] || { echo "only $got of $small small uploads arrived (s$k)" >&2; exit 1; }
done
printf '%-34s %8s\n' "$small files of 4 KB, 1 connection" "per s"
printf '%-34s %8s\n' "jwr (each flushed before its reply)" "$sj"
printf '%-34s %8s\n' "mup (each flushed before its reply)" "$sm"
printf '%-34s %8s\n' "nginx PUT (one sync at the end)" "$sn"
echo "goals: jwr and mup at least 0.80 x dd with flat memory; jwr at least 1000 small uploads/s"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
