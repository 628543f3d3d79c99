#!/usr/bin/env bash
# The javaw.exe stand-in of the Windows Java archives, run under Wine. A good command line prints
# the demo game's lines and exits 0; a missing argument, a missing class-path entry, a missing
# version jar or an option the Windows runtime refuses ends with code 1 and the message saying so.
# With the local network given, its Windows archives are fetched, listed, checked against their
# published digests and the override files, and run from their extracted layout, status exchange
# with a game server included.
# Usage: windows_standin.sh <javaw_standin.exe> [<quillstone-devnet>]
set -uo pipefail
standin=$(realpath "$1")
devnet=${2:-}
root="$(cd "$(dirname "$0")/../.." && pwd)"
wine_run="$root/tools/windows/wine-run"
work=$(mktemp -d)
devnet_pid=
trap '[ -n "$devnet_pid" ] && { kill $devnet_pid 2>/dev/null; wait $devnet_pid 2>/dev/null; }; rm -rf "$work"' EXIT

. "$(dirname "$0")/devnet.sh"

# How the program under Wine names a path of this machine.
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

# A runtime laid out as after installation, a game folder whose name needs the wide command line,
# the version jar holding the demo game's main class and one library jar.
mkdir -p "$work/rt/bin" "$work/Jeu é/versions/1.21.1" "$work/Jeu é/libraries" "$work/classes/quillstone/demo"
cp "$standin" "$work/rt/bin/javaw.exe"
printf 'JAVA_VERSION="25.0.4.1"\n' >"$work/rt/release"
echo 'not a real class' >"$work/classes/quillstone/demo/Game.class"
(cd "$work/classes" && zip -qr "$work/Jeu é/versions/1.21.1/1.21.1.jar" quillstone) || fail "zip"
echo 'a library' >"$work/readme.txt"
(cd "$work" && zip -q "$work/Jeu é/libraries/asm-9.6.jar" readme.txt) || fail "zip"

game=$(winpath "$work/Jeu é")
lib="$game\\libraries\\asm-9.6.jar"
jar="$game\\versions\\1.21.1\\1.21.1.jar"
absent="$game\\libraries\\absent-1.0.jar"
jvm=(-Xmx4G -Xms2G -XX:+UseG1GC -Dsun.rmi.dgc.server.gcInterval=2147483646
     "-DFabricMcEmu= net.minecraft.client.main.Main " "-Djava.library.path=$game\\natives")
args=(--username 'Éloïse Martin' --version 1.21.1 --gameDir "$game" --accessToken 0000 --userType mojang)

# run <javaw.exe> <argument>...: runs it in the game folder; code in $code, output without the
# line ends Java writes on Windows in $work/out and $work/err.
run() {
  local exe=$1
  shift
  (cd "$work/Jeu é" && "$wine_run" "$exe" "$@") </dev/null >"$work/out.raw" 2>"$work/err.raw"
  code=$?
  tr -d '\r' <"$work/out.raw" >"$work/out"
  tr -d '\r' <"$work/err.raw" >"$work/err"
}

# expect <case> <code> <text>: the run ended with <code> and its output holds the line <text>.
expect() {
  [ "$code" = "$2" ] || { cat "$work/out" "$work/err" >&2; fail "$1 : code $code au lieu de $2"; }
  grep -qxF -- "$3" "$work/out" "$work/err" || { cat "$work/out" "$work/err" >&2; fail "$1 : « $3 » absent"; }
}

# 1. A good command line: the demo game's lines, argument by argument, and code 0.
JAVA_TOOL_OPTIONS=-Dquillstone.leak=1 run "$work/rt/bin/javaw.exe" "${jvm[@]}" -cp "$lib;$jar" quillstone.demo.Game "${args[@]}"
expect "bonne ligne" 0 "exit 0"
expect "bonne ligne" 0 "Quillstone demo game, Java 25.0.4.1"
expect "bonne ligne" 0 "arg: Éloïse Martin"
expect "bonne ligne" 0 "cp ok: $lib"
expect "bonne ligne" 0 "cp ok: $jar"
expect "bonne ligne" 0 "Picked up JAVA_TOOL_OPTIONS: -Dquillstone.leak=1"
grep -q 'FabricMcEmu\|gcInterval' "$work/out" && fail "option de la JVM prise pour un argument du jeu"
[ "$(tail -c 2 "$work/out.raw" | od -An -c | tr -d ' ')" = '\r\n' ] || fail "fins de ligne de Java sous Windows attendues"

# 2. What the runtime or the game refuses: case, expected line, then the command line.
while IFS='|' read -r name text line; do
  eval "set -- $line"
  run "$work/rt/bin/javaw.exe" "$@"
  expect "$name" 1 "$text"
done <<EOF
-cp sans valeur|Error: -cp requires class path specification|-Xmx4G -cp
sans classe principale|Error: no main class given|"\${jvm[@]}" -cp "\$lib;\$jar"
bibliothèque absente|cp MISSING: $absent|"\${jvm[@]}" -cp "\$absent;\$lib;\$jar" quillstone.demo.Game "\${args[@]}"
bibliothèque absente (compte)|1 class-path entries are missing|"\${jvm[@]}" -cp "\$absent;\$lib;\$jar" quillstone.demo.Game "\${args[@]}"
jar de la version absent|Error: Could not find or load main class quillstone.demo.Game|"\${jvm[@]}" -cp "\$lib" quillstone.demo.Game "\${args[@]}"
autre classe principale|Error: Could not find or load main class net.minecraft.client.main.Main|"\${jvm[@]}" -cp "\$lib;\$jar" net.minecraft.client.main.Main "\${args[@]}"
option du jeu sans valeur|Exception in thread "main" joptsimple.OptionMissingRequiredArgumentException: Option gameDir requires an argument|-cp "\$jar" quillstone.demo.Game --version 1.21.1 --accessToken 0 --gameDir
jeton absent|Exception in thread "main" joptsimple.MissingRequiredOptionsException: Missing required option(s) [accessToken]|-cp "\$jar" quillstone.demo.Game --username Alex --version 1.21.1
tas initial au-dessus du maximum|Initial heap size set to a larger value than the maximum heap size|-Xmx2G -Xms4G -cp "\$jar" quillstone.demo.Game "\${args[@]}"
option de macOS|Unrecognized option: -XstartOnFirstThread|-XstartOnFirstThread -cp "\$jar" quillstone.demo.Game "\${args[@]}"
EOF

# 3. The code the demo game is told to end with.
echo 7 >"$work/Jeu é/demo-exit-code.txt"
run "$work/rt/bin/javaw.exe" -cp "$jar" quillstone.demo.Game "${args[@]}"
expect "code demandé" 7 "exit 7"
rm "$work/Jeu é/demo-exit-code.txt"

[ -n "$devnet" ] || { echo "stand-in Windows : tout est passé"; exit 0; }

# 4. The local network's Windows archives.
start_devnet "$devnet" "$work" --windows-java "$standin"
conf="$work/net/devnet.json"
wconf="$work/net/devnet-windows.json"
json() { python3 -c 'import json,sys; d=json.load(open(sys.argv[1]))
for k in sys.argv[2].split("."): d=d[k]
print(d)' "$@"; }
connect=$(json "$conf" connect)
ca=$(json "$conf" ca)
fetch() { curl -sf --connect-to "::$connect" --cacert "$ca" -o "$2" "$1" || fail "GET $1"; }

F=https://files.brambleton.example/files/java-curseforge-win.zip
J=https://github.com/adoptium/temurin25-binaries/releases/download/jdk-25.0.4.1%2B1/OpenJDK25U-jre_x64_windows_hotspot_25.0.4.1_1.zip
fetch "$F" "$work/java21.zip"
fetch "$F.sha256" "$work/java21.sha256"
fetch "$J" "$work/java25.zip"
fetch "$J.sha256.txt" "$work/java25.sha256"
for z in java21 java25; do
  sha=$(sha256sum "$work/$z.zip" | cut -c1-64)
  [ "$(cut -c1-64 "$work/$z.sha256")" = "$sha" ] || fail "$z : empreinte publiée fausse"
done
sha25=$(sha256sum "$work/java25.zip" | cut -c1-64)
[ "$(json "$conf" config.java25_sha256_windows)" = "$sha25" ] || fail "devnet.json : empreinte Windows de Java 25"
[ "$(json "$wconf" config.java25_sha256)" = "$sha25" ] || fail "devnet-windows.json : empreinte de Java 25"
[ "$(json "$conf" config.java25_sha256)" != "$sha25" ] || fail "devnet.json : empreinte Linux remplacée"
[ "$(json "$wconf" ca)" = "$(winpath "$ca")" ] || fail "devnet-windows.json : autorité pas en chemin Windows"

[ "$(unzip -Z1 "$work/java21.zip" | tr '\n' ' ')" = "bin/ bin/javaw.exe release " ] || fail "java21 : contenu"
[ "$(unzip -Z1 "$work/java25.zip" | tr '\n' ' ')" = \
  "jdk-25.0.4.1+1-jre/ jdk-25.0.4.1+1-jre/bin/ jdk-25.0.4.1+1-jre/bin/javaw.exe jdk-25.0.4.1+1-jre/release " ] \
  || fail "java25 : contenu"
unzip -q "$work/java25.zip" -d "$work/j25" || fail "java25 : extraction"
cmp -s "$standin" "$work/j25/jdk-25.0.4.1+1-jre/bin/javaw.exe" || fail "java25 : javaw.exe n'est pas le stand-in"

# 5. The extracted runtime joins a game server through the network's override file; a server
# that is down ends the game with the demo game's code 4.
export QUILLSTONE_DEVNET
QUILLSTONE_DEVNET=$(winpath "$wconf")
javaw="$work/j25/jdk-25.0.4.1+1-jre/bin/javaw.exe"
run "$javaw" "${jvm[@]}" -cp "$lib;$jar" quillstone.demo.Game "${args[@]}" --quickPlayMultiplayer summit.brambleton.example:25565
expect "serveur" 0 "exit 0"
grep -q '^server status: .*Cobblemon The Summit' "$work/out" || fail "le jeu n'a pas joint son serveur"
grep -qx 'Quillstone demo game, Java 25.0.4.1' "$work/out" || fail "version du release de l'archive"
down=$(python3 -c 'import json,sys; print(next(k for k,v in json.load(open(sys.argv[1]))["games"].items() if v=="127.0.0.1:1"))' "$conf")
run "$javaw" -cp "$jar" quillstone.demo.Game "${args[@]}" --quickPlayMultiplayer "$down"
expect "serveur éteint" 4 "server status: null"

echo "stand-in Windows et archives du réseau local : tout est passé"
