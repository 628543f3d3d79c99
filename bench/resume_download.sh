#!/usr/bin/env bash
# A first Play of summit from an empty data folder (the Java runtime, the pack, the version and
# its assets) over a link that drops every connection after a given number of bytes, against the
# same Play over a whole link, in the same run: the bytes the files server sent and the time.
# Every file of 4 MiB or more is cut at least once; the Java runtime archive many times.
# Usage: bench/resume_download.sh [build] [cut, e.g. 4M] [runs]
set -euo pipefail
build=${1:-build/dev}
cut=${2:-4M}
runs=${3:-3}
launcher="$build/src/quillstone-launcher"
devnet="$build/tools/devnet/quillstone-devnet"
work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; rm -rf "$work"' EXIT
export QUILLSTONE_NO_DISCORD=1

# One Play from nothing against a fresh local network; prints "<ms> <bytes served>".
play_once() {
  local net="$work/net-$1" data="$work/data-$1"
  shift
  rm -rf "$data"
  "$devnet" --dir "$net" --cache "$work/cache" "$@" >"$work/out" 2>"$work/err" &
  pid=$!
  for _ in $(seq 1 240); do grep -q '^ready ' "$work/out" 2>/dev/null && break; sleep 0.5; done
  local start end
  start=$(date +%s%N)
  QUILLSTONE_DEVNET="$net/devnet.json" QUILLSTONE_DATA_DIR="$data" \
    "$launcher" play summit --user Alex --dry-run >/dev/null 2>"$work/play.err" \
    || { cat "$work/play.err" >&2; exit 1; }
  end=$(date +%s%N)
  kill $pid; wait $pid 2>/dev/null || true; pid=""
  echo "$(( (end - start) / 1000000 )) $(awk '/^served-bytes/ {print $2}' "$work/out")"
}

for run in $(seq 1 "$runs"); do
  read -r t_whole b_whole < <(play_once whole)
  read -r t_cut b_cut < <(play_once cut --cut-every "$cut")
  printf 'run %d  whole: %6d ms %11d bytes   cut every %s: %6d ms %11d bytes   bytes x%.3f  time x%.2f\n' \
    "$run" "$t_whole" "$b_whole" "$cut" "$t_cut" "$b_cut" \
    "$(echo "$b_cut / $b_whole" | bc -l)" "$(echo "$t_cut / $t_whole" | bc -l)"
done
