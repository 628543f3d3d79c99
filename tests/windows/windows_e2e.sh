#!/usr/bin/env bash
# End to end on Windows: the Windows launcher under Wine against the local network (a Linux
# process on loopback, serving the Windows Java archives with the javaw.exe stand-in). Sign-in with
# the second factor; the command line with Windows paths under the roaming data folder; a headless
# launch that installs the Java zip, synchronises the pack and ends with the stand-in's exit 0;
# a game folder under a user folder named "Zoé Ølstad" deeper than 260 characters; a launch
# killed in the middle of the Java extraction, completed by the next one; two launchers at once;
# the game's environment cleaned.
# Usage: windows_e2e.sh <quillstone-launcher.exe> <javaw_standin.exe> <Linux quillstone-devnet>
set -uo pipefail
launcher=$(realpath "$1")
standin=$(realpath "$2")
devnet=$3
root="$(cd "$(dirname "$0")/../.." && pwd)"
work=$(mktemp -d)
devnet_pid=
trap '[ -n "$devnet_pid" ] && { kill $devnet_pid 2>/dev/null; wait $devnet_pid 2>/dev/null; }; WINEPREFIX="$work/prefix" /usr/lib/wine/wineserver -k 2>/dev/null; rm -rf "$work"' EXIT

. "$root/tests/e2e/devnet.sh"

# A prefix of its own: its roaming folder is the data folder of the first part.
export WINEPREFIX="$work/prefix"
wine_run="$root/tools/windows/wine-run"
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
launch() { "$wine_run" "$launcher" "$@"; }

start_devnet "$devnet" "$work" --windows-java "$standin"
export QUILLSTONE_DEVNET
QUILLSTONE_DEVNET=$(winpath "$work/net/devnet-windows.json")
export QUILLSTONE_NO_DISCORD=1
unset QUILLSTONE_DATA_DIR

# 1. Sign-in: the second factor is asked for, then accepted.
launch run login_azuriom '{"pseudo":"double","password":"motdepasse"}' >"$work/login1.out" 2>/dev/null
tail -n 1 "$work/login1.out" | grep -q '"requires2FA":true' || fail "second facteur non demandé"
launch run login_azuriom '{"pseudo":"double","password":"motdepasse","code2fa":"123456"}' >"$work/login2.out" 2>/dev/null
tail -n 1 "$work/login2.out" | grep -q '"success":true' || fail "connexion avec le second facteur"
grep -q '"accessToken"' "$work/login2.out" || fail "pas de jeton"

# 2. The command line: javaw.exe of the runtime under the roaming data folder, Windows paths.
data="$WINEPREFIX/drive_c/users/$(whoami)/AppData/Roaming/brambleton-launcher"
launch play summit --user 'Alex Martin' --dry-run >"$work/dry.out" 2>"$work/dry.err" \
  || { cat "$work/dry.err" >&2; fail "dry-run"; }
program=$(sed -n 1p "$work/dry.out")
[[ "$program" == *'\AppData\Roaming\brambleton-launcher\runtime\java-mojang\bin\javaw.exe' ]] \
  || fail "programme du dry-run : $program"
[[ "$(sed -n 2p "$work/dry.out")" == *'\AppData\Roaming\brambleton-launcher\.summit' ]] || fail "dossier du dry-run"
grep -qx 'Alex Martin' "$work/dry.out" || fail "pseudo avec espace découpé"
grep -q '^-Djava.library.path=C:\\.*\\.summit\\natives$' "$work/dry.out" || fail "chemin des natives"
cp=$(grep -A1 -x -- '-cp' "$work/dry.out" | tail -n 1)
[[ "$cp" == *'.jar;C:\'* ]] || fail "séparateur du class path"
grep -q '/' <<<"$cp" && fail "barre oblique dans le class path"
[ -f "$data/runtime/java-mojang/bin/javaw.exe" ] || fail "javaw.exe non installé"
grep -q 'démarré (windows x86_64)' "$data/logs/launcher.log" || fail "ligne de démarrage"

# 3. A headless launch: the stand-in checks its command line, reaches its server and exits 0.
launch play summit --user Alex 2>"$work/play.err" || { cat "$work/play.err" >&2; fail "play summit"; }
log="$data/.summit/launcher-java.log"
tr -d '\r' <"$log" >"$work/game.log"
grep -q '^exit 0$' "$work/game.log" || fail "le jeu n'a pas fini normalement"
grep -q '^server status: .*Cobblemon The Summit' "$work/game.log" || fail "le jeu n'a pas joint son serveur"
grep -q 'cp MISSING' "$work/game.log" && fail "entrée du class path absente"
grep -q 'Jeu fermé normalement' "$work/play.err" || fail "fin normale"

# 4. The sky-block instance on the Temurin 25 Windows zip, checked against its digest.
launch play skyreach --user Alex 2>"$work/sky.err" || { cat "$work/sky.err" >&2; fail "play skyreach"; }
[ -f "$data/runtime/java-25/bin/javaw.exe" ] || fail "Java 25 absent"
[ -s "$data/runtime/java-25/.quillstone-java.sha256" ] || fail "marqueur Java 25 absent"

# 5. A player folder named with accents, a game folder deeper than 260 characters.
deep="$work/Zoé Ølstad/$(printf 'un-dossier-assez-long-%02d/' $(seq 1 11))brambleton-launcher"
mkdir -p "$deep"
export QUILLSTONE_DATA_DIR
QUILLSTONE_DATA_DIR=$(winpath "$deep")
[ "${#QUILLSTONE_DATA_DIR}" -gt 260 ] || fail "dossier pas assez long"
launch play summit --user 'Zoé' 2>"$work/deep.err" || { cat "$work/deep.err" >&2; fail "play dans un dossier long"; }
tr -d '\r' <"$deep/.summit/launcher-java.log" | grep -q '^exit 0$' || fail "jeu dans un dossier long"
grep -q '^arg: Zoé$' <(tr -d '\r' <"$deep/.summit/launcher-java.log") || fail "pseudo accentué"

# 6. A launch killed during the Java extraction: the next one completes the install.
export QUILLSTONE_DATA_DIR
QUILLSTONE_DATA_DIR=$(winpath "$work/killed")
coproc LAUNCH { exec "$wine_run" "$launcher" play summit --user Alex --dry-run 2>&1 >/dev/null; }
lpid=$LAUNCH_PID
killed=0
while IFS= read -r line <&"${LAUNCH[0]}"; do
  if [[ "$line" == *"Extraction Java"* ]]; then
    # The Windows process lives in Wine's server: end every process of this prefix at once.
    /usr/lib/wine/wineserver -k
    killed=1
    break
  fi
done
wait "$lpid" 2>/dev/null
[ "$killed" = 1 ] || fail "l'extraction n'a pas été vue"
launch play summit --user Alex 2>"$work/again.err" || { cat "$work/again.err" >&2; fail "relance après arrêt brutal"; }
tr -d '\r' <"$work/killed/.summit/launcher-java.log" | grep -q '^exit 0$' || fail "jeu après la relance"
[ -d "$work/killed/runtime/java-mojang.partial" ] && fail "dossier partiel laissé"

# 7. Two launchers at once on a fresh data folder: the file locks make one wait for the other,
#    and both succeed with the same command line.
export QUILLSTONE_DATA_DIR
QUILLSTONE_DATA_DIR=$(winpath "$work/shared")
pids=()
for k in 1 2; do
  "$wine_run" "$launcher" play skyreach --user Alex --dry-run >"$work/s$k.out" 2>"$work/s$k.err" &
  pids+=($!)
done
for k in 1 2; do
  wait "${pids[$((k - 1))]}" || { cat "$work/s$k.err" >&2; fail "lancement simultané $k"; }
done
cmp -s "$work/s1.out" "$work/s2.out" || fail "commandes différentes"
grep -q 'patiente' "$work"/s?.err || fail "aucun lancement n'a dit attendre l'autre"

# 8. The game's environment is cleaned as on Linux: no JAVA_TOOL_OPTIONS reaches it.
JAVA_TOOL_OPTIONS=-Dquillstone.leak=1 _JAVA_OPTIONS=-Xmx1m launch play skyreach --user Alex 2>"$work/env.err" \
  || { cat "$work/env.err" >&2; fail "lancement avec des options Java dans l'environnement"; }
grep -q 'Picked up' "$work/shared/.skyreach/launcher-java.log" && fail "options Java transmises au jeu"

echo "bout en bout Windows : tout est passé"
