#!/usr/bin/env bash
# Asks every route of the local network once, over TLS through its override file, runs a real
# status exchange with a game server and runs the demo game with its class path.
# Usage: devnet_smoke.sh <quillstone-devnet>
set -uo pipefail
devnet=$1
work=$(mktemp -d)
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "ÉCHEC : $*" >&2; exit 1; }

"$devnet" --dir "$work/net" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 1 240); do grep -q '^ready ' "$work/out" 2>/dev/null && break; sleep 0.5; done
grep -q '^ready ' "$work/out" || { cat "$work/err" >&2; fail "pas prêt"; }
conf="$work/net/devnet.json"
connect=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["connect"])' "$conf")
ca=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["ca"])' "$conf")

# status code of one request: ask <method> <url> [curl options]
ask() {
  local method=$1 url=$2; shift 2
  curl -s -o "$work/body" -w '%{http_code}' --connect-to "::$connect" --cacert "$ca" -X "$method" "$@" "$url"
}
expect() {
  local want=$1; shift
  local got
  got=$(ask "$@")
  [ "$got" = "$want" ] || fail "$* : HTTP $got au lieu de $want"
}
login() {
  ask POST https://quillstone.example/api/auth/authenticate -H 'Content-Type: application/json' -d "$1" >/dev/null
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get("access_token",""))' "$work/body"
}

F=https://files.brambleton.example
expect 200 GET $F/launcher/config.json
grep -q '"devUsers":\["  TesTeur "' "$work/body" || fail "config.json sans devUsers"
expect 200 GET $F/files/manifest_summit.php
expect 200 GET "$F/files/manifest_summit.php?config=low"
url=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["files"][0]["url"])' "$work/body")
expect 200 GET "$url"
expect 401 GET $F/files/manifest_dev_summit.php
joueur=$(login '{"email":"joueur","password":"motdepasse"}')
testeur=$(login '{"email":"testeur@quillstone.example","password":"motdepasse"}')
[ -n "$joueur" ] && [ -n "$testeur" ] || fail "connexion"
expect 403 GET $F/files/manifest_dev_summit.php -H "X-Quillstone-Token: $joueur"
expect 200 GET $F/files/manifest_dev_summit.php -H "X-Quillstone-Token: $testeur"
expect 404 GET $F/files/manifest_dev_summit184.php -H "X-Quillstone-Token: $testeur"
expect 404 GET $F/files/manifest_dev_skyreach.php -H "X-Quillstone-Token: $testeur"
expect 200 GET $F/files/java-curseforge-linux.tar.gz
expect 200 GET $F/files/java-curseforge-linux.tar.gz.sha256
J=https://github.com/adoptium/temurin25-binaries/releases/download/jdk-25.0.4.1%2B1/OpenJDK25U-jre_x64_linux_hotspot_25.0.4.1_1.tar.gz
expect 200 GET "$J"
sha=$(sha256sum "$work/body" | cut -c1-64)
grep -q "$sha" "$conf" || fail "empreinte Java 25 absente de la configuration"
expect 200 GET "$J.sha256.txt"

S=https://quillstone.example
expect 422 POST $S/api/auth/authenticate -H 'Content-Type: application/json' -d '{"email":"joueur","password":"faux"}'
grep -q '"reason":"invalid_credentials"' "$work/body" || fail "corps 422"
expect 422 POST $S/api/auth/authenticate -H 'Content-Type: application/json' -d '{"email":"double","password":"motdepasse"}'
grep -q '"Missing 2FA code"' "$work/body" || fail "double facteur"
expect 200 POST $S/api/auth/authenticate -H 'Content-Type: application/json' -d '{"email":"double","password":"motdepasse","code":"123456"}'
expect 403 POST $S/api/auth/authenticate -H 'Content-Type: application/json' -d '{"email":"banni","password":"motdepasse"}'
expect 422 POST $S/api/auth/authenticate -H 'Content-Type: application/json' -d '{}'
grep -q '"errors"' "$work/body" || fail "champs manquants"
for _ in 1 2 3 4 5; do ask POST $S/api/auth/authenticate -H 'Content-Type: application/json' -d '{"email":"fondateur","password":"x"}' >/dev/null; done
expect 429 POST $S/api/auth/authenticate -H 'Content-Type: application/json' -d '{"email":"fondateur","password":"x"}'
expect 200 POST $S/api/auth/verify -H 'Content-Type: application/json' -d "{\"access_token\":\"$joueur\"}"
expect 401 POST $S/api/auth/verify -H 'Content-Type: application/json' -d '{"access_token":"inconnu"}'
expect 200 GET $S/api/posts
expect 200 GET $S/news/saison-hiver
expect 200 GET $S/shop
grep -q '<script type="application/json" id="qs-shop-feed">' "$work/body" || fail "flux boutique"
expect 200 GET $S/user/register
expect 200 GET $S/user/password/reset

expect 200 GET https://meta.fabricmc.net/v2/versions/loader/1.21.1/0.19.2/profile/json
expect 200 GET https://launchermeta.mojang.com/mc/game/version_manifest.json
v=$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print([x["url"] for x in d["versions"] if x["id"]=="26.2"][0])' "$work/body")
expect 200 GET "$v"
lib=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["libraries"][0]["downloads"]["artifact"]["url"])' "$work/body")
idx=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["assetIndex"]["url"])' "$work/body")
expect 200 GET "$lib"
expect 200 GET "$idx"
h=$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(next(iter(d["objects"].values()))["hash"])' "$work/body")
expect 200 GET "https://resources.download.minecraft.net/${h:0:2}/$h"
[ "$(sha1sum "$work/body" | cut -c1-40)" = "$h" ] || fail "objet d'asset altéré"
expect 200 GET https://api.mcstatus.io/v2/status/java/summit.brambleton.example -D "$work/headers"
grep -qi "^access-control-allow-origin: \*" "$work/headers" || fail "statut sans CORS"
grep -q '"online":true' "$work/body" || fail "statut"
expect 200 GET 'https://discord.com/api/v10/invites/brambleton?with_counts=true'
grep -q approximate_presence_count "$work/body" || fail "invitation Discord"
expect 200 GET https://minotar.net/helm/Alex/64.png
[ "$(head -c 4 "$work/body" | od -An -tx1 | tr -d ' ')" = "89504e47" ] || fail "image de tête"

# The demo game, on its own class path, asks a game server for its status.
jar="$(dirname "$devnet")/demo-game.jar"
QUILLSTONE_DEVNET="$conf" java -cp "$jar" quillstone.demo.Game --quickPlayMultiplayer dev.brambleton.example:7100 >"$work/game" 2>&1 \
  || { cat "$work/game" >&2; fail "jeu de démonstration"; }
grep -q '^server status: .*"The Summit dev' "$work/game" || fail "échange de statut"
grep -q "^cp ok: $jar" "$work/game" || fail "class path du jeu"
echo "réseau local : toutes les routes répondent"
