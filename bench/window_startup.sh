#!/usr/bin/env bash
# Start-to-first-paint time and memory of the launcher window, median of N runs under Xvfb.
#
#   bench/window_startup.sh [launcher binary] [runs]      (defaults: build/dev/src/quillstone-launcher, 5)
#
# First paint: from the moment this script starts the process to the line the window writes when
# the entry page has loaded and two animation frames have been drawn (QUILLSTONE_STARTUP_TRACE);
# the launcher's own figure (from the start of its window code) is shown beside it. Memory: after
# IDLE seconds on the page, the PSS and RSS (from /proc/PID/smaps_rollup) of the launcher and of
# every process under it (web process, network process, sandbox helpers), summed. RSS counts
# shared libraries once per process; PSS shares them out and is the figure to quote.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/dev/src/quillstone-launcher}")
runs=${2:-5}
idle=${IDLE:-5}

if [ -z "${QS_BENCH_INNER:-}" ]; then
  exec env QS_BENCH_INNER=1 xvfb-run -a -s "-screen 0 1366x768x24" "$0" "$bin" "$runs"
fi

descendants() {
  local pid=$1 child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do descendants "$child"; done
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: >"$work/paint" ; : >"$work/own" ; : >"$work/pss" ; : >"$work/rss"; : >"$work/procs"
for i in $(seq 1 "$runs"); do
  data="$work/data-$i"
  mkdir -p "$data"
  start=$(date +%s%N)
  QUILLSTONE_DATA_DIR="$data" QUILLSTONE_NO_DISCORD=1 QUILLSTONE_STARTUP_TRACE=1 \
    "$bin" >"$work/out-$i" 2>&1 &
  pid=$!
  for _ in $(seq 1 300); do
    grep -q 'first-paint-ms' "$work/out-$i" && break
    sleep 0.02
  done
  painted=$(date +%s%N)
  own=$(sed -n 's/.*first-paint-ms \([0-9]*\).*/\1/p' "$work/out-$i" | head -n 1)
  [ -n "$own" ] || { echo "run $i: no first paint" >&2; kill "$pid"; exit 1; }
  echo $(((painted - start) / 1000000)) >>"$work/paint"
  echo "$own" >>"$work/own"
  sleep "$idle"
  pss=0 rss=0 n=0
  for p in $(descendants "$pid"); do
    read -r a b < <(awk '/^Pss:/ { p = $2 } /^Rss:/ { r = $2 } END { print p + 0, r + 0 }' \
      /proc/"$p"/smaps_rollup 2>/dev/null || echo "0 0")
    pss=$((pss + a)) rss=$((rss + b)) n=$((n + 1))
  done
  echo $((pss / 1024)) >>"$work/pss"
  echo $((rss / 1024)) >>"$work/rss"
  echo "$n" >>"$work/procs"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  printf 'run %d: first paint %s ms (launcher: %s ms), PSS %s MB, RSS %s MB, %s processes\n' \
    "$i" "$(tail -n 1 "$work/paint")" "$own" "$(tail -n 1 "$work/pss")" "$(tail -n 1 "$work/rss")" "$n"
done
printf 'median of %d: first paint %s ms (launcher: %s ms), PSS %s MB, RSS %s MB\n' "$runs" \
  "$(median <"$work/paint")" "$(median <"$work/own")" "$(median <"$work/pss")" "$(median <"$work/rss")"
