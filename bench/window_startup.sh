#!/usr/bin/env bash
# Start-to-first-paint time and memory of the launcher window beside a bare web view, median of N
# runs of each under Xvfb, with the launcher-to-bare ratios.
#
#   bench/window_startup.sh [launcher binary] [runs] [bare web view binary]
#       (defaults: build/dev/src/quillstone-launcher, 5, build/dev/bench/bare_webview)
#
# The bare web view (bench/bare_webview) is GTK 3 with one WebKitGTK web view, hardware
# acceleration off and the web-process sandbox on, showing a one-line page; each run starts it and
# then the launcher the same way, so both see the same machine load.
# First paint: from the moment this script starts the process to the line the window writes when
# the entry page has loaded and two animation frames have been drawn (QUILLSTONE_STARTUP_TRACE);
# the program's own figure (from the start of its main) is shown beside it, then the medians of the
# stages both trace (GTK started, window shown, page committed and loaded) and the CPU time the web
# process had used when the first paint was seen (the page's own cost, steadier than wall time on a
# busy machine). Memory: after IDLE
# seconds on the page, the PSS and RSS (from /proc/PID/smaps_rollup) of the program and of every
# process under it (web process, network process, sandbox helpers), summed. RSS counts shared
# libraries once per process; PSS shares them out and is the figure to quote.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/dev/src/quillstone-launcher}")
runs=${2:-5}
bare=$(realpath "${3:-build/dev/bench/bare_webview}")
idle=${IDLE:-5}

if [ -z "${QS_BENCH_INNER:-}" ]; then
  exec env QS_BENCH_INNER=1 xvfb-run -a -s "-screen 0 1366x768x24" "$0" "$bin" "$runs" "$bare"
fi

descendants() {
  local pid=$1 child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do descendants "$child"; done
}

# CPU time (ms) used so far by every thread of the processes under $1 whose name starts with $2
# (the scheduler's nanosecond counters, finer than the clock ticks of /proc/PID/stat).
cpu_ms() {
  local root=$1 prefix=$2 p ns=0 t
  for p in $(descendants "$root"); do
    case "$(cat /proc/"$p"/comm 2>/dev/null)" in "$prefix"*) ;; *) continue ;; esac
    for t in /proc/"$p"/task/*/schedstat; do
      ns=$((ns + $(cut -d' ' -f1 "$t" 2>/dev/null || echo 0)))
    done
  done
  echo $((ns / 1000000))
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One start of program $2 under the name $1: appends its figures to $work/$1.{paint,own,pss,rss}.
measure() {
  local name=$1 program=$2 i=$3
  local data="$work/data-$name-$i" out="$work/out-$name-$i"
  mkdir -p "$data"
  : >"$out"
  local start painted own pid
  start=$(date +%s%N)
  QUILLSTONE_DATA_DIR="$data" QUILLSTONE_NO_DISCORD=1 QUILLSTONE_STARTUP_TRACE=1 \
    "$program" >"$out" 2>&1 &
  pid=$!
  for _ in $(seq 1 300); do
    grep -q 'first-paint-ms' "$out" && break
    sleep 0.02
  done
  painted=$(date +%s%N)
  # The web process's CPU up to the first paint: the page's own cost (style, layout, scripts).
  cpu_ms "$pid" WebKitWebProces >>"$work/$name.webcpu"
  own=$(sed -n 's/.*first-paint-ms \([0-9]*\).*/\1/p' "$out" | head -n 1)
  [ -n "$own" ] || { echo "$name run $i: no first paint" >&2; kill "$pid"; exit 1; }
  echo $(((painted - start) / 1000000)) >>"$work/$name.paint"
  echo "$own" >>"$work/$name.own"
  # The stages both programs trace, for the per-stage medians at the end.
  local stage at
  while read -r stage at; do
    echo "$at" >>"$work/$name.stage.$stage"
  done < <(sed -n 's/.*\[shell\] stage \([a-z-]*\) \([0-9]*\).*/\1 \2/p' "$out")
  # The page's own time: from the commit of the entry page to its first paint.
  local committed
  committed=$(sed -n 's/.*\[shell\] stage load-committed \([0-9]*\).*/\1/p' "$out" | head -n 1)
  [ -n "$committed" ] && echo $((own - committed)) >>"$work/$name.page"
  sed -n 's/.*\[shell\] served [^ ]* \([0-9]*\).*/\1/p' "$out" | awk -v f="$work/$name.served" \
    -v own="$own" '$1 <= own { n++ } END { if (n) print n >> f }'
  sleep "$idle"
  local pss=0 rss=0 n=0 p a b
  for p in $(descendants "$pid"); do
    read -r a b < <(awk '/^Pss:/ { p = $2 } /^Rss:/ { r = $2 } END { print p + 0, r + 0 }' \
      /proc/"$p"/smaps_rollup 2>/dev/null || echo "0 0")
    pss=$((pss + a)) rss=$((rss + b)) n=$((n + 1))
  done
  echo $((pss / 1024)) >>"$work/$name.pss"
  echo $((rss / 1024)) >>"$work/$name.rss"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  printf '%-8s run %d: first paint %s ms (own: %s ms), web CPU %s ms, PSS %s MB, RSS %s MB, %s processes\n' \
    "$name" "$i" "$(tail -n 1 "$work/$name.paint")" "$own" "$(tail -n 1 "$work/$name.webcpu")" "$(tail -n 1 "$work/$name.pss")" \
    "$(tail -n 1 "$work/$name.rss")" "$n"
}

for i in $(seq 1 "$runs"); do
  measure bare "$bare" "$i"
  measure launcher "$bin" "$i"
done

declare -A med
for name in bare launcher; do
  for what in paint own webcpu pss rss; do med[$name.$what]=$(median <"$work/$name.$what"); done
  printf 'median of %d, %-8s: first paint %s ms (own: %s ms), web process CPU to first paint %s ms, PSS %s MB, RSS %s MB\n' \
    "$runs" "$name" "${med[$name.paint]}" "${med[$name.own]}" "${med[$name.webcpu]}" "${med[$name.pss]}" \
    "${med[$name.rss]}"
done
# Where the time goes: the median time of each stage, from the start of the program's main, and
# how many page files the launcher served before its first paint.
stages() {
  local name=$1 stage line=""
  for stage in gtk-init registered window-shown load-committed load-finished; do
    [ -s "$work/$name.stage.$stage" ] || continue
    line+=" $stage $(median <"$work/$name.stage.$stage"),"
  done
  [ -s "$work/$name.served" ] && line+=" page files served before the first paint $(median <"$work/$name.served"),"
  [ -s "$work/$name.page" ] && line+=" commit to first paint $(median <"$work/$name.page"),"
  printf 'stages of %-8s (median, ms):%s first paint %s\n' "$name" "$line" "${med[$name.own]}"
}
stages bare
stages launcher
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf 'ratio launcher / bare web view: first paint %s× (own: %s×), web CPU to first paint %s×, PSS %s×, RSS %s×\n' \
  "$(ratio "${med[launcher.paint]}" "${med[bare.paint]}")" \
  "$(ratio "${med[launcher.own]}" "${med[bare.own]}")" \
  "$(ratio "${med[launcher.webcpu]}" "${med[bare.webcpu]}")" \
  "$(ratio "${med[launcher.pss]}" "${med[bare.pss]}")" \
  "$(ratio "${med[launcher.rss]}" "${med[bare.rss]}")"
