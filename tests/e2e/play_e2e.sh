#!/usr/bin/env bash
# End to end: the local network, the command-line front end and the demo game. Installs Java,
# synchronises the pack, loads the version and plays, then checks what a player would see.
# Usage: play_e2e.sh <quillstone-launcher> <quillstone-devnet>
set -uo pipefail
launcher=$1
devnet=$2
work=$(mktemp -d)
trap 'kill $devnet_pid 2>/dev/null; wait $devnet_pid 2>/dev/null; rm -rf "$work"' EXIT

. "$(dirname "$0")/devnet.sh"

start_devnet "$devnet" "$work"

export QUILLSTONE_DEVNET="$work/net/devnet.json"
export QUILLSTONE_DATA_DIR="$work/data"
export QUILLSTONE_NO_DISCORD=1
play() { "$launcher" play "$@"; }

# 1. A fresh data folder: everything is installed, the game runs, reaches its server, exits 0.
JAVA_TOOL_OPTIONS=-Dquillstone.leak=1 play summit --user Alex --ram 4 2>"$work/play1.err" \
  || { cat "$work/play1.err" >&2; fail "play summit"; }
log="$QUILLSTONE_DATA_DIR/.summit/launcher-java.log"
grep -q '^server status: .*Cobblemon The Summit' "$log" || fail "le jeu n'a pas joint son serveur"
grep -q '^exit 0$' "$log" || fail "le jeu n'a pas fini normalement"
grep -q 'cp MISSING' "$log" && fail "entrée du class path absente"
grep -q 'JAVA_TOOL_OPTIONS' "$log" && fail "JAVA_TOOL_OPTIONS transmis au jeu"
grep -q 'Téléchargement Java' "$work/play1.err" || fail "Java n'a pas été téléchargé"
grep -q 'Prêt à jouer' "$work/play1.err" || fail "pas de « Prêt à jouer »"
grep -q '\[INFO\] Jeu fermé normalement' "$QUILLSTONE_DATA_DIR/logs/launcher.log" || fail "journal sans fin normale"
[ -f "$QUILLSTONE_DATA_DIR/.summit/mods/xaeros-minimap-24.5.jar" ] || fail "mod optionnel recommandé absent"
[ -f "$QUILLSTONE_DATA_DIR/.summit/mods/iris-1.8.0.jar" ] && fail "mod optionnel non choisi installé"
[ -f "$QUILLSTONE_DATA_DIR/.summit/emotes/wave.json" ] || fail "emote mal placée"

# 2. A second launch downloads nothing.
play summit --user Alex 2>"$work/play2.err" || fail "deuxième lancement"
grep -q 'Téléchargement' "$work/play2.err" && fail "le deuxième lancement a téléchargé"

# 3. The game stops with code 1.
echo 1 >"$QUILLSTONE_DATA_DIR/.summit/demo-exit-code.txt"
play summit --user Alex 2>"$work/play3.err" && fail "un jeu arrêté en erreur passe pour réussi"
grep -qF "Minecraft s'est arrêté de façon inattendue (code 1). Les logs sont dans le dossier du jeu." "$work/play3.err" \
  || fail "texte d'arrêt inattendu absent"
rm "$QUILLSTONE_DATA_DIR/.summit/demo-exit-code.txt"

# 3b. A game log that cannot be created ends the launch with the system's own text.
log_file="$QUILLSTONE_DATA_DIR/.summit/launcher-java.log"
mv "$log_file" "$work/kept.log" && mkdir "$log_file"
play summit --user Alex 2>"$work/play3b.err" && fail "un journal du jeu impossible passe pour réussi"
tail -n 1 "$work/play3b.err" | grep -qx 'Is a directory' || { cat "$work/play3b.err" >&2; fail "texte du système attendu"; }
grep -q "Minecraft n'a pas pu démarrer" "$work/play3b.err" && fail "journal du jeu pris pour un démarrage raté"
rmdir "$log_file"

# 4. The command line a script sees: program, folder, then one argument per line.
play summit --user 'Alex Martin' --dry-run >"$work/dry.out" 2>/dev/null || fail "dry-run"
[ "$(sed -n 1p "$work/dry.out")" = "$QUILLSTONE_DATA_DIR/runtime/java-mojang/bin/java" ] || fail "programme du dry-run"
[ "$(sed -n 2p "$work/dry.out")" = "$QUILLSTONE_DATA_DIR/.summit" ] || fail "dossier du dry-run"
grep -qx 'Alex Martin' "$work/dry.out" || fail "pseudo avec espace découpé"
grep -qx 'quillstone.demo.Game' "$work/dry.out" || fail "classe principale"

# 5. The vanilla sky-block instance on the Java 25 runtime.
play skyreach --user Alex 2>"$work/play5.err" || { cat "$work/play5.err" >&2; fail "play skyreach"; }
[ -s "$QUILLSTONE_DATA_DIR/runtime/java-25/.quillstone-java.sha256" ] || fail "marqueur Java 25 absent"
grep -q 'fabric' "$QUILLSTONE_DATA_DIR/.skyreach/launcher-java.log" && fail "skyreach lancé avec Fabric"

# 6. Through the command surface: progress events, then exactly one game-closed, then the reply.
"$launcher" run launch_game '{"instanceId":"cadence","username":"Alex","ram":"+4","lowSpec":true,"optionalMods":{"Iris Shaders":true}}' \
  >"$work/run.out" 2>/dev/null || fail "run launch_game"
[ "$(grep -c '"event":"game-closed"' "$work/run.out")" = 1 ] || fail "game-closed pas envoyé une seule fois"
tail -n 2 "$work/run.out" | head -n 1 | grep -q '"event":"game-closed","payload":{"error":null}' || fail "game-closed pas en dernier"
tail -n 1 "$work/run.out" | grep -qx '{"reply":null}' || fail "réponse de launch_game"
grep -q '"event":"download-progress"' "$work/run.out" || fail "pas de progression"
[ -f "$QUILLSTONE_DATA_DIR/.minecraft_cadence/mods/iris-1.8.0.jar" ] || fail "mod coché non installé"
grep -q 'renderDistance:6' "$QUILLSTONE_DATA_DIR/.minecraft_cadence/options.txt" || fail "pack petite config non utilisé"

echo "bout en bout : tout est passé"
