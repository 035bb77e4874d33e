#!/usr/bin/env bash
# Makes the program package from a Release build: brimvale-<version>-linux-x86_64.tar.gz holding
# the program and manifest.json (version and entry program). Unpacked into
# <root>/versions/<version>/ it is one version of an installed copy (see the README); the updater
# installs new versions from the same package.
#
#   scripts/package.sh [--build DIR] [--out DIR] [--version VERSION]
#
# --build  the build folder (default: build); it must be a Release build
# --out    where the package goes (default: dist)
# --version  the version written into the manifest (default: the program's own)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build
out=$here/dist
version=$(sed -n 's/^inline constexpr std::string_view app_version = "\(.*\)";$/\1/p' "$here/src/base/config.hpp")

while (($#)); do
  case $1 in
    --build) build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

# The version names a folder of the installed copy: a semantic version and nothing else.
if ! [[ $version =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$ ]]; then
  echo "not a semantic version: '$version'" >&2
  exit 2
fi
program=$build/src/brimvale
if [ ! -x "$program" ]; then
  echo "no program at $program: build it first (scripts/build.sh)" >&2
  exit 1
fi
if ! grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "$build is not a Release build" >&2
  exit 1
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
install -m 0755 "$program" "$stage/brimvale"
printf '{"version":"%s","entry":"brimvale"}\n' "$version" > "$stage/manifest.json"
chmod 0644 "$stage/manifest.json"

mkdir -p "$out"
package=$out/brimvale-$version-linux-x86_64.tar.gz
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 -C "$stage" -czf "$package.tmp" manifest.json brimvale
mv "$package.tmp" "$package"
echo "$package"
