#!/usr/bin/env bash
# A launch killed outright (SIGKILL) during the Java extraction, then during the pack download,
# must leave a data folder that the next launch completes: a runtime that runs, and every pack
# file with its manifest digest.
# Usage: kill_recovery.sh <quillstone-launcher> <quillstone-devnet>
set -uo pipefail
launcher=$1
devnet=$2
work=$(mktemp -d)
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "ÉCHEC : $*" >&2; exit 1; }

"$devnet" --dir "$work/net" --fault slow-files >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 1 240); do grep -q '^ready ' "$work/out" 2>/dev/null && break; sleep 0.5; done
grep -q '^ready ' "$work/out" || { cat "$work/err" >&2; fail "pas prêt"; }
export QUILLSTONE_DEVNET="$work/net/devnet.json" QUILLSTONE_DATA_DIR="$work/data" QUILLSTONE_NO_DISCORD=1

# Starts a launch and kills it with SIGKILL as soon as a progress line matches the pattern.
kill_at() {
  local pattern=$1
  coproc LAUNCH { exec "$launcher" play summit --user Alex --dry-run 2>&1 >/dev/null; }
  local lpid=$LAUNCH_PID
  while IFS= read -r line <&"${LAUNCH[0]}"; do
    if [[ "$line" == *"$pattern"* ]]; then kill -9 "$lpid"; break; fi
  done
  wait "$lpid" 2>/dev/null
}

kill_at "Extraction Java..."
runtime="$QUILLSTONE_DATA_DIR/runtime/java-mojang"
if [ -e "$runtime/bin/java" ]; then
  "$runtime/bin/java" -version >/dev/null 2>&1 || fail "un Java à moitié extrait passe pour prêt"
fi

kill_at "Téléchargement ("
"$launcher" play summit --user Alex --dry-run >/dev/null 2>"$work/again.err" || { cat "$work/again.err" >&2; fail "relance"; }
"$runtime/bin/java" -version >/dev/null 2>&1 || fail "Java ne démarre pas après la relance"

# Every file of the pack is in place with its published digest.
curl -s --connect-to "::$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["connect"])' "$QUILLSTONE_DEVNET")" \
  --cacert "$work/net/ca.pem" https://files.brambleton.example/files/manifest_summit.php >"$work/manifest.json"
python3 - "$work/manifest.json" "$QUILLSTONE_DATA_DIR/.summit" <<'PY' || fail "fichiers du pack incomplets"
import hashlib, json, os, re, sys
manifest, folder = json.load(open(sys.argv[1])), sys.argv[2]
bad = 0
for e in manifest["files"]:
    if e.get("type") == "OPTIONAL_OFF":
        continue
    p = e["path"].replace("ULTRA/", "")
    if "mods_optional_on/" in p or "mods_optional_off/" in p:
        p = "mods/" + p.split("/")[-1]
    p = re.sub(r"^(?:config|defaultconfigs)/emotes/(.+)$", r"emotes/\1", p)
    path = os.path.join(folder, p)
    if not os.path.isfile(path) or hashlib.sha1(open(path, "rb").read()).hexdigest() != e["hash"]:
        print("mauvais fichier :", p, file=sys.stderr)
        bad += 1
sys.exit(1 if bad else 0)
PY
echo "reprise après arrêt brutal : tout est en place"
