#!/usr/bin/env bash
# Configures and builds Brimvale into ./build (incremental: reruns only what changed).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
jobs=${BRIMVALE_JOBS:-$(nproc)}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=${BRIMVALE_BUILD_TYPE:-Release} "$@" >/dev/null
cmake --build build --parallel "$jobs"
