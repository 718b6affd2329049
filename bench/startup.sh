#!/usr/bin/env bash
# Start-up to first served request of BrenlaStreamer on an empty
# configuration: process start, start-up file, then one /jstat answered.
#   bench/startup.sh [runs]   (build first: scripts/build)
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${BRENLA_BIN:-$PWD/build/bin}/BrenlaStreamer"
runs=${1:-10}
[ -x "$bin" ] || { echo "build first: scripts/build" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
total=0; worst=0
for i in $(seq 1 "$runs"); do
  dir="$work/run$i"; mkdir -p "$dir"
  printf 'httpPort 0\n' > "$dir/vx.cnf"
  tst="$dir/home/Brenla/logs/.tst"
  start=$(date +%s%N)
  (cd "$dir" && XDG_DATA_HOME="$dir/home" exec "$bin" </dev/null >/dev/null 2>&1) &
  pid=$!
  until [ -s "$tst" ]; do :; done
  port=$(awk '{print $2}' "$tst")
  curl -s -o /dev/null "http://127.0.0.1:$port/jstat"
  end=$(date +%s%N)
  ms=$(( (end - start) / 1000000 ))
  total=$((total + ms)); [ "$ms" -gt "$worst" ] && worst=$ms
  curl -s -o /dev/null "http://127.0.0.1:$port/serviceShutdown" || true
  wait "$pid" || true
done
echo "start-up to first request: mean $((total / runs)) ms, worst $worst ms over $runs runs (goal: under 1000 ms)"
