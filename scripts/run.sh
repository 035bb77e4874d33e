#!/usr/bin/env bash
# Installs what is needed, builds and starts Brimvale. Needs a display (X11 or Wayland).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh"
# The web engine refuses to run as root inside its sandbox.
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
exec "$here/build/src/brimvale" "$@"
