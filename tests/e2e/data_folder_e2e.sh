#!/usr/bin/env bash
# The data folder as players really have it: reached through a symbolic link (a linked home, a
# folder moved to another disk), given as a relative path or empty, created with a permissive
# umask, and shared by two launcher processes started at the same moment.
# Usage: data_folder_e2e.sh <quillstone-launcher> <quillstone-devnet>
set -uo pipefail
launcher=$(realpath "$1")
devnet=$2
work=$(mktemp -d)
trap 'kill $devnet_pid 2>/dev/null; wait $devnet_pid 2>/dev/null; rm -rf "$work"' EXIT
. "$(dirname "$0")/devnet.sh"

start_devnet "$devnet" "$work"
export QUILLSTONE_DEVNET="$work/net/devnet.json" QUILLSTONE_NO_DISCORD=1
unset QUILLSTONE_DATA_DIR XDG_DATA_HOME

mode() { stat -c %a "$1"; }

# 1. First start with the default data folder under a home whose .local/share does not exist,
#    with a umask that would leave everything open: the folders are private, so is the journal.
mkdir -p "$work/home"
(umask 000 && HOME="$work/home" "$launcher" run get_launch_state >/dev/null) || fail "premier démarrage"
data="$work/home/.local/share/brambleton-launcher"
for d in "$work/home/.local" "$work/home/.local/share" "$data" "$data/logs"; do
  [ "$(mode "$d")" = 700 ] || fail "dossier $d en $(mode "$d") au lieu de 700"
done
[ "$(mode "$data/logs/launcher.log")" = 600 ] || fail "journal en $(mode "$data/logs/launcher.log")"
# An existing data folder left open is closed at start-up; the player's files inside are not touched.
chmod 755 "$data"
touch "$data/note-du-joueur.txt" && chmod 644 "$data/note-du-joueur.txt"
HOME="$work/home" "$launcher" run get_launch_state >/dev/null || fail "deuxième démarrage"
[ "$(mode "$data")" = 700 ] || fail "dossier de données resté en $(mode "$data")"
[ "$(mode "$data/note-du-joueur.txt")" = 644 ] || fail "fichier du joueur modifié"

# 2. Three launchers at once on a fresh data folder reached through a link: they install Java
#    and the pack without writing the same files at the same time, and all succeed. (Without
#    locks this fails most rounds; two rounds make a pass by luck unlikely.)
mkdir -p "$work/disk2/share"
ln -s "$work/disk2/share" "$work/linked"
export QUILLSTONE_DATA_DIR="$work/linked/launcher"
for round in 1 2; do
  rm -rf "$QUILLSTONE_DATA_DIR"
  pids=()
  for k in 1 2 3; do
    (umask 000 && exec "$launcher" play skyreach --user Alex --dry-run >"$work/$k.out" 2>"$work/$k.err") &
    pids+=($!)
  done
  for k in 1 2 3; do
    wait "${pids[$((k - 1))]}" || { cat "$work/$k.err" >&2; fail "lancement simultané $k (tour $round)"; }
  done
  cmp -s "$work/1.out" "$work/2.out" && cmp -s "$work/1.out" "$work/3.out" || fail "commandes différentes"
  [ "$(sed -n 1p "$work/1.out")" = "$QUILLSTONE_DATA_DIR/runtime/java-25/bin/java" ] || fail "programme"
done
grep -q 'patiente' "$work"/?.err || fail "aucun lancement n'a dit attendre l'autre"
"$launcher" play summit --user Alex --dry-run >/dev/null 2>"$work/summit.err" || { cat "$work/summit.err" >&2; fail "summit à travers le lien"; }
# The game folder and the folders the launcher made in it are private.
for d in "$QUILLSTONE_DATA_DIR" "$QUILLSTONE_DATA_DIR/runtime" "$QUILLSTONE_DATA_DIR/.summit" \
         "$QUILLSTONE_DATA_DIR/.summit/mods"; do
  [ "$(mode "$d")" = 700 ] || fail "dossier $d en $(mode "$d") au lieu de 700"
done
[ "$(mode "$QUILLSTONE_DATA_DIR/.summit/.launcher-state.json")" = 600 ] || fail "état en $(mode "$QUILLSTONE_DATA_DIR/.summit/.launcher-state.json")"
# The real game, through the link.
"$launcher" play summit --user Alex 2>"$work/play.err" || { cat "$work/play.err" >&2; fail "jeu à travers le lien"; }
grep -q '^exit 0$' "$QUILLSTONE_DATA_DIR/.summit/launcher-java.log" || fail "le jeu n'a pas fini normalement"

# 3. An empty data folder variable means the current folder: every path handed on is absolute,
#    and the game, which runs in its own folder, still finds Java and its class path.
mkdir -p "$work/scratch"
cd "$work/scratch"
QUILLSTONE_DATA_DIR= "$launcher" play summit --user Alex --dry-run >"$work/empty.out" 2>"$work/empty.err" \
  || { cat "$work/empty.err" >&2; fail "dry-run avec un dossier vide"; }
[ "$(sed -n 1p "$work/empty.out")" = "$work/scratch/runtime/java-mojang/bin/java" ] || fail "programme relatif"
[ "$(sed -n 2p "$work/empty.out")" = "$work/scratch/.summit" ] || fail "dossier relatif"
# No argument names a path relative to the folder the launcher was started in.
grep -E '(^|[:=])(\./|runtime/|\.summit/|libraries/)' "$work/empty.out" && fail "chemin relatif transmis au jeu"
QUILLSTONE_DATA_DIR=rel "$launcher" play summit --user Alex 2>"$work/rel.err" || { cat "$work/rel.err" >&2; fail "jeu avec un dossier relatif"; }
grep -q '^exit 0$' "$work/scratch/rel/.summit/launcher-java.log" || fail "le jeu n'a pas démarré avec un dossier relatif"

echo "dossier de données : tout est passé"
