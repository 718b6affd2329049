#!/usr/bin/env bash
# The layers stay one-way: platform/ knows nothing of the server, the tools
# or the control application; server/library, server/media and server/stream know nothing
# of server/core, and server/library nothing of server/browse; the control
# application talks to the server over HTTP only and includes none of its
# headers, and only its window (control/ui) sees Qt Widgets; only the core
# knows server/queue, and none of them server/collections (playlists sit on
# the records and the library). server/files (the only writer into the owner's
# folders) needs only library, common and platform. A header
# named in an #include is matched by its file name.
set -euo pipefail
root=${1:?usage: check_layers.sh SOURCE_DIR}
cd "$root"
fail=0
# Folders that do not exist yet (the control application) have no headers.
headers_of() { { find "$@" -name '*.h' -printf '%f\n' 2>/dev/null || true; } | sort -u; }
check() {  # check <what may not be included: folders...> -- <who: folders...>
  local banned=() who=() seen=0
  for a in "$@"; do
    if [ "$a" = "--" ]; then seen=1; continue; fi
    if [ $seen = 0 ]; then banned+=("$a"); else who+=("$a"); fi
  done
  local names
  names=$(headers_of "${banned[@]}")
  # A header of the same name in the includer's own layer is its own.
  local own
  own=$(headers_of "${who[@]}")
  for h in $names; do
    grep -qx "$h" <<<"$own" && continue
    if grep -rn --include='*.cc' --include='*.h' "#include \"$h\"" "${who[@]}" 2>/dev/null; then
      echo "layering: ${who[*]} includes $h from ${banned[*]}" >&2
      fail=1
    fi
  done
}
check server tools control -- platform
check server/core -- server/library server/media server/common server/stream
check server/browse -- server/library server/common
check server/queue -- server/library server/media server/browse server/stream server/common
check server/collections -- server/library server/browse server/media server/stream server/queue server/common
check server/files -- server/library server/media
check server/core server/browse server/collections -- server/files
check server -- control
# Qt Widgets headers are named <QtWidgets/...> or by class (<QWidget>,
# <QDialog>, ...): the class names come from the installed module when it is
# there.
widgets=$(ls /usr/include/*/qt6/QtWidgets /usr/include/qt6/QtWidgets 2>/dev/null | grep -E '^Q[A-Za-z]+$' | sort -u || true)
pattern='#include *<QtWidgets'
for w in $widgets QWidget QDialog QApplication QMainWindow QSystemTrayIcon; do pattern+="|#include *<$w>"; done
if [ -d control ] && grep -rnE --include='*.cc' --include='*.h' "$pattern" control | grep -v '^control/ui/'; then
  echo "layering: only control/ui includes Qt Widgets" >&2
  fail=1
fi
[ $fail = 0 ] && echo "layers: ok"
exit $fail
