#!/usr/bin/env bash
# Installs what is missing, builds, and runs the media server in the
# foreground on an embedded default: SQLite databases and the log in a
# working folder under the data folder, LAN-only use (no sign-in). Each
# folder named on the command line is mounted once the server is up.
#   scripts/run.sh [folder ...]        (PORT=8080 scripts/run.sh to pick the port)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps
scripts/build >/dev/null
bin="$PWD/build/bin"

data="${XDG_DATA_HOME:-$HOME/.local/share}/Brenla"
work="$data/server"
mkdir -p "$work"
if [ ! -f "$work/vx.cnf" ]; then
  printf 'httpPort %s\nvxSessionTTL 0\n' "${PORT:-38888}" > "$work/vx.cnf"
fi
tst="$data/logs/.tst"
rm -f "$tst"

folders=()
for f in "$@"; do folders+=("$(cd "$f" && pwd)"); done

# Mount the folders and print the address once the start-up file appears.
(
  for _ in $(seq 1 600); do [ -s "$tst" ] && break; sleep 0.1; done
  [ -s "$tst" ] || { echo "run.sh: the server did not start (see $work/BrenlaStreamer.log)" >&2; exit 1; }
  port=$(awk '{print $2}' "$tst")
  for f in "${folders[@]}"; do
    printf 'mount %s: %s\n' "$f" "$(curl -sG --data-urlencode "m=$f" "http://127.0.0.1:$port/jmnt")"
  done
  echo "Brenla media server: http://127.0.0.1:$port/  (working folder $work; stop with Ctrl-C)"
) &

cd "$work"
exec "$bin/BrenlaStreamer"
