#!/bin/sh
# Delivers one push notification. $1: iosnotify.dat, written by the server
# with every value percent-encoded. The file is handed on as data: this
# script never sources or evaluates it.
set -eu
bin=${BRENLA_BIN_DIR:-$(dirname "$0")/..}
exec "$bin/deliver" push "$1"
