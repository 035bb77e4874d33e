#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the C++ suites, the web UI's unit tests
# and the end-to-end suite (the real program under Xvfb), all through ctest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh"
cd "$here/build"
ctest --output-on-failure --parallel "${BRIMVALE_TEST_JOBS:-$(nproc)}" --timeout 1200
