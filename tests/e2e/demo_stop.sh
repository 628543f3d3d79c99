#!/usr/bin/env bash
# scripts/demo stopped with SIGTERM while the window runs takes the launcher and the local
# network down with it: no process it started is left behind.
# Usage: demo_stop.sh <source folder>
set -uo pipefail
src=$1
work=$(mktemp -d)
demo=""
# A failed run still lets the demo stop its own processes.
trap '[ -n "$demo" ] && kill $demo 2>/dev/null && sleep 2; rm -rf "$work"' EXIT
fail() { echo "ÉCHEC : $*" >&2; exit 1; }
export QUILLSTONE_DATA_DIR="$work/data" QUILLSTONE_NO_DISCORD=1
unset DISPLAY

(cd "$src" && exec scripts/demo) >"$work/demo.out" 2>&1 &
demo=$!
descendants() {
  local p
  for p in $(pgrep -P "$1"); do echo "$p"; descendants "$p"; done
}
pids=""
for _ in $(seq 1 600); do
  kill -0 $demo 2>/dev/null || { cat "$work/demo.out" >&2; fail "la démo s'est arrêtée seule"; }
  pids=$(descendants $demo | paste -sd,)
  if [ -n "$pids" ] && ps -o comm= -p "$pids" | grep -q '^quillstone-laun' \
     && ps -o comm= -p "$pids" | grep -q '^quillstone-devn' \
     && [ -s "$QUILLSTONE_DATA_DIR/logs/launcher.log" ]; then
    break
  fi
  sleep 0.5
done
ps -o comm= -p "$pids" | grep -q '^quillstone-laun' || fail "le launcher n'a pas démarré"
sleep 1
pids="$pids,$(descendants $demo | paste -sd,)"

kill -TERM $demo
for _ in $(seq 1 240); do kill -0 $demo 2>/dev/null || break; sleep 0.25; done
kill -0 $demo 2>/dev/null && fail "la démo ne s'arrête pas sur SIGTERM"
left=""
for _ in $(seq 1 160); do
  left=""
  for p in ${pids//,/ }; do kill -0 "$p" 2>/dev/null && left="$left $p"; done
  [ -z "$left" ] && break
  sleep 0.25
done
[ -z "$left" ] || fail "processus restés après l'arrêt :$left"
echo "démo : arrêt complet"
