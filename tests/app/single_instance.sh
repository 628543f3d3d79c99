#!/usr/bin/env bash
# A second start of the launcher window hands over to the first: the first window comes back to
# the front, the second process ends with 0. Run under a session bus and a display:
#   dbus-run-session -- xvfb-run -a single_instance.sh <quillstone-launcher>
set -uo pipefail
launcher=$1
work=$(mktemp -d)
first=""
trap '[ -n "$first" ] && kill $first 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "ÉCHEC : $*" >&2; exit 1; }
export QUILLSTONE_DATA_DIR="$work/data" QUILLSTONE_NO_DISCORD=1

"$launcher" >"$work/first.out" 2>&1 &
first=$!
wid=""
for _ in $(seq 1 240); do
  wid=$(xdotool search --onlyvisible --name '^Quillstone Studios$' 2>/dev/null | head -n 1)
  [ -n "$wid" ] && break
  kill -0 $first 2>/dev/null || { cat "$work/first.out" >&2; fail "la première fenêtre s'est fermée"; }
  sleep 0.25
done
[ -n "$wid" ] || fail "pas de première fenêtre"
# The window class follows the application's identifier and name.
xprop -id "$wid" WM_CLASS | grep -qE '= "[A-Za-z0-9_.]+\.launcher", "Launcher Quillstone Studios"$' \
  || fail "classe de fenêtre : $(xprop -id "$wid" WM_CLASS)"

# The first launcher's journal has grown past the rotation size while it runs: neither the
# second start nor a command-line run beside it may move it away from under the first.
journal="$QUILLSTONE_DATA_DIR/logs/launcher.log"
head -c 1100000 /dev/zero | tr '\0' x >>"$journal"
inode=$(stat -c %i "$journal")

# Out of sight, as while a game runs; then the player starts the launcher again.
xdotool windowunmap "$wid"
xdotool search --onlyvisible --name '^Quillstone Studios$' >/dev/null && fail "fenêtre encore visible"
timeout 30 "$launcher" >"$work/second.out" 2>&1
rc=$?
[ $rc -eq 0 ] || { cat "$work/second.out" >&2; fail "le second lancement a fini avec $rc"; }
back=""
for _ in $(seq 1 240); do
  back=$(xdotool search --onlyvisible --name '^Quillstone Studios$' 2>/dev/null | head -n 1)
  [ -n "$back" ] && break
  sleep 0.25
done
[ "$back" = "$wid" ] || fail "la première fenêtre n'est pas revenue"
kill -0 $first 2>/dev/null || fail "la première fenêtre s'est fermée"
[ "$(xdotool search --name '^Quillstone Studios$' | wc -l)" -eq 1 ] || fail "une deuxième fenêtre est apparue"
timeout 60 "$launcher" run get_launch_state >"$work/run.out" 2>&1 || { cat "$work/run.out" >&2; fail "commande run"; }
[ -e "$QUILLSTONE_DATA_DIR/logs/launcher.old.log" ] && fail "journal du premier lancement déplacé"
[ "$(stat -c %i "$journal")" = "$inode" ] || fail "journal du premier lancement remplacé"
grep -q '\[INFO\] Launcher déjà ouvert : la fenêtre existante prend le relais' "$journal" || fail "journal du second lancement"
# Written by the first launcher after the hand-over: it still writes into the same journal.
grep -q '\[INFO\] Launcher relancé : fenêtre ramenée au premier plan' "$journal" || fail "journal du premier"

# Once the first launcher has ended, the next start has the journal to itself and rotates it.
kill $first
wait $first 2>/dev/null
first=""
timeout 60 "$launcher" run get_launch_state >"$work/run.out" 2>&1 || { cat "$work/run.out" >&2; fail "commande run seule"; }
[ -e "$QUILLSTONE_DATA_DIR/logs/launcher.old.log" ] || fail "journal non tourné au lancement suivant"
echo "lancement unique : tout est passé"
