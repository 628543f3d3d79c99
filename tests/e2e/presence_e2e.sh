#!/usr/bin/env bash
# End to end: Discord presence while the demo game runs. A fake Discord client listens in a
# private runtime folder; `play summit` shows the game while it runs and the launcher after.
# Usage: presence_e2e.sh <quillstone-launcher> <quillstone-devnet> <qs_fake_discord>
set -uo pipefail
launcher=$1
devnet=$2
fake=$3
work=$(mktemp -d)
devnet_pid=""
fake_pid=""
trap '[ -n "$fake_pid" ] && kill $fake_pid 2>/dev/null; [ -n "$devnet_pid" ] && kill $devnet_pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

. "$(dirname "$0")/devnet.sh"

start_devnet "$devnet" "$work"

export QUILLSTONE_DEVNET="$work/net/devnet.json"
export QUILLSTONE_DATA_DIR="$work/data"
export XDG_RUNTIME_DIR="$work/run"
unset QUILLSTONE_NO_DISCORD
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

record="$work/activities.jsonl"
"$fake" "$XDG_RUNTIME_DIR/discord-ipc-0" "$record" "$QUILLSTONE_DATA_DIR/.summit/launcher-java.log" >"$work/fake.out" 2>&1 &
fake_pid=$!
for _ in $(seq 1 600); do
  grep -q '^ready' "$work/fake.out" 2>/dev/null && break
  sleep 0.1
done
grep -q '^ready' "$work/fake.out" || fail "le faux Discord n'écoute pas"

"$launcher" play summit --user Alex 2>"$work/play.err" || { cat "$work/play.err" >&2; fail "play summit"; }

expected='{"details":"Sur le Launcher","gameEnded":false,"state":"Prêt à l'"'"'aventure"}
{"details":"Cobblemon The Summit","gameEnded":false,"state":"En jeu"}
{"details":"Sur le Launcher","gameEnded":true,"state":"Prêt à l'"'"'aventure"}'
[ "$(cat "$record")" = "$expected" ] || { cat "$record" >&2; fail "activités montrées à Discord"; }

journal="$QUILLSTONE_DATA_DIR/logs/launcher.log"
grep -q '\[INFO\] Discord : connecté$' "$journal" || fail "pas de « connecté »"
grep -q '\[INFO\] Discord : « En jeu » · Cobblemon The Summit$' "$journal" || fail "activité de jeu absente du journal"
[ "$(grep -c 'Discord : « Prêt à l'"'"'aventure » · Sur le Launcher$' "$journal")" = 2 ] || fail "activité du launcher pas écrite deux fois"
echo "présence de bout en bout : OK"
