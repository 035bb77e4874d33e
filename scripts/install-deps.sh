#!/usr/bin/env bash
# Installs every Debian and npm package that building, running and testing Brimvale needs.
# Idempotent; run as root on Debian 12. Waits for other apt users instead of failing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev
  libqt6webenginecore6-bin libqt6svg6 qt6-qpa-plugins libgl-dev
  libboost1.81-dev nlohmann-json3-dev libsqlitecpp-dev libsqlite3-dev libcurl4-openssl-dev
  libsodium-dev libhowardhinnant-date-dev tzdata libicu-dev libfmt-dev libspdlog-dev libbrotli-dev
  libsystemd-dev libarchive-dev brotli dbus-daemon minisign
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth fonts-dejavu-core procps
  # End-to-end tests: resizing the real window, making the saved servers unreadable, a tray host,
  # and reading what the page copied to the system clipboard.
  xdotool sqlite3 libx11-dev x11-utils trayer xclip
)
# The machine image may carry its own Node.js build with npm inside; Debian's npm would conflict with it.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt_opts=(-o DPkg::Lock::Timeout=600 -y -q)
  apt-get "${apt_opts[@]}" update
  apt-get "${apt_opts[@]}" install --no-install-recommends "${missing[@]}"
fi

# The web UI's packages (Vite, React, Vitest) and the end-to-end driver (puppeteer-core, no browser download).
for dir in ui tests/e2e; do
  if [ -f "$here/$dir/package.json" ]; then
    (cd "$here/$dir" && { [ -d node_modules ] && [ node_modules -nt package-lock.json ] || npm ci --no-audit --no-fund --loglevel=error; })
  fi
done
