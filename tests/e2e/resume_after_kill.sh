#!/usr/bin/env bash
# A launch killed outright (SIGKILL) halfway through the Java runtime's download: the next launch
# asks only for the rest of the archive, its byte progress starting from what was kept, and ends
# with a runtime that runs. The files server trickles, so the launch can be caught mid-download.
# Usage: resume_after_kill.sh <quillstone-launcher> <quillstone-devnet>
set -uo pipefail
launcher=$1
devnet=$2
work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "ÉCHEC : $*" >&2; exit 1; }

"$devnet" --dir "$work/net" --fault slow-files >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 1 240); do grep -q '^ready ' "$work/out" 2>/dev/null && break; sleep 0.5; done
grep -q '^ready ' "$work/out" || { cat "$work/err" >&2; fail "pas prêt"; }
export QUILLSTONE_DEVNET="$work/net/devnet.json" QUILLSTONE_DATA_DIR="$work/data" QUILLSTONE_NO_DISCORD=1

# Killed once the Java download has passed 60 %.
coproc LAUNCH { exec "$launcher" play summit --user Alex --dry-run 2>&1 >/dev/null; }
lpid=$LAUNCH_PID
while IFS= read -r line <&"${LAUNCH[0]}"; do
  if [[ "$line" =~ ^Téléchargement\ Java\ \(([0-9]+)\ %\) ]] && [ "${BASH_REMATCH[1]}" -ge 60 ]; then
    kill -9 "$lpid"
    break
  fi
done
wait "$lpid" 2>/dev/null
[ -n "$(find "$QUILLSTONE_DATA_DIR" -name '*.part.resume')" ] || fail "rien de gardé pour reprendre le téléchargement"

"$launcher" play summit --user Alex --dry-run 2>"$work/again.err" >/dev/null || { cat "$work/again.err" >&2; fail "relance"; }
first=$(grep -aoE '^Téléchargement Java \([0-9]+ %\)' "$work/again.err" | head -n 1 | grep -oE '[0-9]+')
[ -n "$first" ] || fail "pas de téléchargement de Java à la relance"
# Up to one write buffer (2 MiB) may not have reached the disk before the kill.
[ "$first" -ge 35 ] || fail "la relance repart de $first % au lieu de reprendre"
"$QUILLSTONE_DATA_DIR/runtime/java-mojang/bin/java" -version >/dev/null 2>&1 || fail "Java ne démarre pas après la reprise"
[ -z "$(find "$QUILLSTONE_DATA_DIR" -name '*.part*')" ] || fail "fichiers partiels restés : $(find "$QUILLSTONE_DATA_DIR" -name '*.part*')"
echo "reprise du téléchargement après arrêt brutal : à partir de $first %"
