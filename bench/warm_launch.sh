#!/usr/bin/env bash
# Warm launch preparation: an installed summit (pack of ~600 entries, the 1.21.1-shaped version
# with its libraries, 4 000 asset objects, all present), timed from the command to the assembled
# command line (play --dry-run: process start, start-up, manifest over TLS, the file check, the
# version and asset checks), against the stat floor of the same files in the same run.
# Usage: bench/warm_launch.sh <build folder> [runs]
set -euo pipefail
build=${1:-build/bench}
runs=${2:-20}
launcher="$build/src/quillstone-launcher"
devnet="$build/tools/devnet/quillstone-devnet"
work=$(mktemp -d)
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"' EXIT
"$devnet" --dir "$work/net" --big-pack >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 1 240); do grep -q '^ready ' "$work/out" 2>/dev/null && break; sleep 0.5; done
export QUILLSTONE_DEVNET="$work/net/devnet.json" QUILLSTONE_DATA_DIR="$work/data" QUILLSTONE_NO_DISCORD=1
"$launcher" play summit --user Alex --dry-run >/dev/null 2>&1   # install everything once
"$launcher" play summit --user Alex --dry-run >/dev/null 2>&1   # and warm the caches

ms() { echo $(( $(date +%s%N) / 1000000 )); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
files=$(find "$QUILLSTONE_DATA_DIR/.summit" "$QUILLSTONE_DATA_DIR/runtime" -type f | wc -l)
for _ in $(seq 1 "$runs"); do
  t0=$(ms); "$launcher" play summit --user Alex --dry-run >/dev/null 2>&1; t1=$(ms)
  echo $((t1 - t0)) >>"$work/launch"
  t0=$(ms); find "$QUILLSTONE_DATA_DIR/.summit" "$QUILLSTONE_DATA_DIR/runtime" -type f -printf '%s\n' >/dev/null; t1=$(ms)
  echo $((t1 - t0)) >>"$work/floor"
done
launch=$(median <"$work/launch")
floor=$(median <"$work/floor")
echo "fichiers du dossier : $files"
echo "préparation à chaud (médiane de $runs) : ${launch} ms"
echo "plancher stat (find -printf, médiane)   : ${floor} ms"
awk -v a="$launch" -v b="$floor" 'BEGIN { if (b < 1) b = 1; printf "rapport : %.1f x\n", a / b }'
