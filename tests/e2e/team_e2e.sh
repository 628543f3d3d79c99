#!/usr/bin/env bash
# End to end for the team instances: access over the local network's site, pack status, server
# pings, and team launches refused or played through the command-line front end.
# Usage: team_e2e.sh <quillstone-launcher> <quillstone-devnet>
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
run() { "$launcher" run "$@" 2>/dev/null | tail -n 1; }
field() { python3 -c 'import json,sys; d=json.loads(sys.argv[1]); exec("print(" + sys.argv[2] + ")")' "$1" "$2"; }
token_of() {
  local reply
  reply=$(run login_azuriom "{\"pseudo\":\"$1\",\"password\":\"motdepasse\"}")
  field "$reply" 'd["reply"]["accessToken"]'
}
joueur=$(token_of joueur)
admindev=$(token_of admindev)
testeur=$(token_of testeur)
[ -n "$joueur" ] && [ -n "$admindev" ] && [ -n "$testeur" ] || fail "connexion des comptes de démo"

# Access: the plain player is refused, staff by role, the invited tester by the list.
r=$(run dev_acces "{\"token\":\"$joueur\"}")
[ "$(field "$r" 'd["reply"]["reason"]')" = "Accès réservé à l'équipe." ] || fail "refus du joueur : $r"
r=$(run dev_acces "{\"token\":\"$admindev\"}")
[ "$(field "$r" 'd["reply"]["via"], d["reply"]["role"], len(d["reply"]["catalogue"])')" = "role ADMIN DEV 3" ] \
  || fail "accès par rôle : $r"
r=$(run dev_acces "{\"token\":\"$testeur\"}")
[ "$(field "$r" 'd["reply"]["via"]')" = "testeur" ] || fail "accès testeur : $r"

# Pack status: dev-summit published (journal cut to 8, Cobblemon in mixed case), dev-summit184
# not published although required, dev-skyreach without a pack.
r=$(run dev_infos "{\"token\":\"$testeur\"}")
[ "$(field "$r" 'd["reply"]["acces"]["testeurs"]')" = 1 ] || fail "testeurs : $r"
[ "$(field "$r" '[s["pack"] for s in d["reply"]["serveurs"]]')" = "['publie', 'non-publie', 'aucun']" ] \
  || fail "états des packs : $r"
[ "$(field "$r" 'len(d["reply"]["serveurs"][0]["resume"]["journal"]), d["reply"]["serveurs"][0]["resume"]["cobblemon"]')" = "8 1.8.4" ] \
  || fail "résumé du pack : $r"
r=$(run dev_infos "{\"token\":\"$joueur\"}")
[ "$(field "$r" 'd["error"]')" = "Accès réservé à l'équipe." ] || fail "dev_infos refusé : $r"

# Pings: the local game servers answer, the 1.8.4 bench is down.
r=$(run dev_ping "{\"token\":\"$admindev\"}")
[ "$(field "$r" '[(k, v["enLigne"], v["joueurs"]) for k, v in d["reply"].items()]')" = \
  "[('dev-summit', True, 3), ('dev-summit184', False, None), ('dev-skyreach', True, 12)]" ] || fail "pings : $r"

# Team launches: refused for the player, played by staff.
"$launcher" play dev-summit --user joueur --token "$joueur" 2>"$work/refused.err" && fail "lancement dev accepté pour un joueur"
grep -qF "Accès réservé à l'équipe." "$work/refused.err" || fail "texte du refus absent"
grep -q '\[WARN\] Instance dev dev-summit : accès refusé' "$QUILLSTONE_DATA_DIR/logs/launcher.log" || fail "journal du refus"
[ -d "$QUILLSTONE_DATA_DIR/runtime" ] && fail "un refus a installé Java"

"$launcher" play dev-summit --user admindev --token "$admindev" 2>"$work/staff.err" \
  || { cat "$work/staff.err" >&2; fail "lancement dev par le staff"; }
grep -q '\[INFO\] Instance dev dev-summit : accès accordé (rôle)' "$QUILLSTONE_DATA_DIR/logs/launcher.log" \
  || fail "journal de l'accès accordé"
grep -q '^exit 0$' "$QUILLSTONE_DATA_DIR/.dev-summit/launcher-java.log" || fail "le jeu dev n'a pas fini normalement"
grep -q "$admindev" "$QUILLSTONE_DATA_DIR/logs/launcher.log" && fail "jeton écrit dans le journal"

# Silent game servers: every game server accepts and never answers. The pings run at once, so the
# whole command takes about one 3 s bound, not three; the duration is printed, not asserted.
kill "$devnet_pid"; wait "$devnet_pid" 2>/dev/null
mkdir -p "$work/silent"
start_devnet "$devnet" "$work/silent" --fault servers-silent
export QUILLSTONE_DEVNET="$work/silent/net/devnet.json"
admindev=$(token_of admindev)
start=$(date +%s%N)
r=$(run dev_ping "{\"token\":\"$admindev\"}")
took=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$(field "$r" '[(k, v["enLigne"], v["ms"], v["joueurs"]) for k, v in d["reply"].items()]')" = \
  "[('dev-summit', False, None, None), ('dev-summit184', False, None, None), ('dev-skyreach', False, None, None)]" ] \
  || fail "pings de serveurs muets : $r"
echo "dev_ping, trois serveurs muets : $took ms"

echo "équipe de bout en bout : tout est passé"
