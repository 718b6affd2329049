#!/usr/bin/env bash
# The framework's HTTP server beside nginx on this machine, in the same run:
#   1. requests per second of a small JSON command over keep-alive (wrk),
#   2. throughput of a 1 GB file download (one connection, then four).
# Both servers send the same reply and the same file; the goal is at least
# 0.8 of nginx on each.
#   bench/http.sh [seconds per run] [rounds]   (BUILD_DIR picks the build folder)
# wrk and nginx are installed from Debian when missing: they serve this
# benchmark only, so they are not in scripts/install-deps.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
secs=${1:-5}
rounds=${2:-3}

bench_setup http
bench_debs wrk:wrk /usr/sbin/nginx:nginx
bench_build vx_http_testd
mkdir -p "$work/www"
dd if=/dev/zero of="$work/www/big.bin" bs=1M count=1024 status=none
chmod 644 "$work/www/big.bin"
reply='{"s":0,"t":1700000000}'

# Our server: the test program's jbench command and the web folder.
bench_program="$build/tests/vx_http_testd" bench_server "$work/vx" "vxWebDir \"$work/www\"" "vxLogLevel 1" \
  "vxMaxConnections 1024"
vxport=$port

# nginx: the same reply text and the same file, sendfile on.
bench_nginx auto "root $work/www;
    location = /jbench { default_type application/json; return 200 '$reply\n'; }" "sendfile on;
  tcp_nopush on;"

# Both must answer the same before they are timed.
for port in $vxport $ngport; do
  body=$(curl -s "http://127.0.0.1:$port/jbench")
  [ "${body:0:6}" = '{"s":0' ] || { echo "no reply from port $port: $body" >&2; exit 1; }
  size=$(curl -s -o /dev/null -w '%{size_download}' "http://127.0.0.1:$port/big.bin")
  [ "$size" = 1073741824 ] || { echo "short download from port $port: $size" >&2; exit 1; }
done

# wrk's figures: requests per second, and bytes per second of the transfer.
rps() { awk '/^Requests\/sec:/ {print $2}'; }
bps() {
  awk '/^Transfer\/sec:/ {
    v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[A-Za-z]+$/, "", v)
    m = (u == "GB") ? 1024 * 1024 * 1024 : (u == "MB") ? 1024 * 1024 : (u == "KB") ? 1024 : 1
    printf "%.0f\n", v * m / 1048576 }'
}
run() { wrk "$@" 2>/dev/null; }
best() { printf '%s\n' "$@" | sort -g | tail -1; }

# Rounds alternate between the two servers; each figure is the best of its
# rounds, so a burst of other work on the machine does not decide a ratio.
declare -a jv jn f1v f1n f4v f4n
for r in $(seq 1 "$rounds"); do
  jv+=("$(run -t2 -c64 -d"${secs}s" "http://127.0.0.1:$vxport/jbench" | rps)")
  jn+=("$(run -t2 -c64 -d"${secs}s" "http://127.0.0.1:$ngport/jbench" | rps)")
  f1v+=("$(run -t1 -c1 -d"${secs}s" "http://127.0.0.1:$vxport/big.bin" | bps)")
  f1n+=("$(run -t1 -c1 -d"${secs}s" "http://127.0.0.1:$ngport/big.bin" | bps)")
  f4v+=("$(run -t2 -c4 -d"${secs}s" "http://127.0.0.1:$vxport/big.bin" | bps)")
  f4n+=("$(run -t2 -c4 -d"${secs}s" "http://127.0.0.1:$ngport/big.bin" | bps)")
done
json_vx=$(best "${jv[@]}"); json_ng=$(best "${jn[@]}")
file1_vx=$(best "${f1v[@]}"); file1_ng=$(best "${f1n[@]}")
file4_vx=$(best "${f4v[@]}"); file4_ng=$(best "${f4n[@]}")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }
printf '%-38s %12s %12s %7s\n' "" "vx" "nginx" "ratio"
printf '%-38s %12s %12s %7s\n' "small JSON, keep-alive, 64 conns (req/s)" "$json_vx" "$json_ng" "$(ratio "$json_vx" "$json_ng")"
printf '%-38s %12s %12s %7s\n' "1 GB file, 1 conn (MB/s)" "$file1_vx" "$file1_ng" "$(ratio "$file1_vx" "$file1_ng")"
printf '%-38s %12s %12s %7s\n' "1 GB file, 4 conns (MB/s)" "$file4_vx" "$file4_ng" "$(ratio "$file4_vx" "$file4_ng")"
echo "best of $rounds rounds of ${secs}s each; goal: ratio at least 0.80 on each line"
