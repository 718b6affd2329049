#!/bin/sh
# Sends one invitation mail. $1: invite.dat, written by the server with
# every value percent-encoded. The file is handed on as data: this script
# never sources or evaluates it.
set -eu
bin=${BRENLA_BIN_DIR:-$(dirname "$0")/..}
exec "$bin/deliver" mail "$1"
