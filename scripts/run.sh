#!/usr/bin/env bash
# Installs what is missing, builds, and starts the media server.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps
scripts/build
if [ ! -x build/bin/BrenlaStreamer ]; then
  echo "BrenlaStreamer is not built yet: the server comes with its start-up work." >&2
  exit 1
fi
