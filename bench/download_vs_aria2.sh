#!/usr/bin/env bash
# Runs the downloader benchmark and its peers (aria2c, curl) on the same files, against the
# same local HTTPS server, in one run; prints each throughput and the ratio ours/peer.
# Usage: bench/download_vs_aria2.sh [build folder]   (default: build/bench, configured here
# as an optimised build when it does not exist yet)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/bench}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset dev -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLSTONE_BUILD_SHELL=OFF \
    -DQUILLSTONE_WERROR=OFF >/dev/null
fi
cmake --build "$build" --target download_bench -j "$(nproc)" >/dev/null

command -v aria2c >/dev/null || echo "aria2c is not installed (scripts/setup installs it): its figures are skipped"
"$build/bench/download_bench" "${@:2}"
