#!/usr/bin/env bash
# Installs the launcher's Debian package on this machine with apt, checks what it put in place,
# starts the installed program under Xvfb until its window has drawn its first frame, then removes
# the package: the player's data folder must be exactly as the program left it.
#   deb_install.sh <package folder>
set -euo pipefail
dir=$1
deb=$(ls "$dir"/quillstone-launcher_*.deb)
sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo -n"
work=$(mktemp -d)
# The window runs in a session of its own: xvfb-run does not pass a signal on to the X server or
# to the program, so the whole group is stopped, and waited for, or they would outlive the test.
stop_window() {
  kill -TERM -- -"$1" 2>/dev/null || return 0
  for _ in $(seq 1 100); do
    kill -0 -- -"$1" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL -- -"$1" 2>/dev/null || true
}
cleanup() {
  [ -z "${pid:-}" ] || stop_window "$pid"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq quillstone-launcher >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "ÉCHEC : $*" >&2; exit 1; }

$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$(realpath "$deb")" >/dev/null
[ -x /usr/games/quillstone-launcher ] || fail "programme absent de /usr/games"
version=$(/usr/games/quillstone-launcher --version)
echo "installé : $version"
for f in /usr/share/applications/example.quillstone.launcher.desktop \
         /usr/share/metainfo/example.quillstone.launcher.metainfo.xml \
         /usr/share/icons/hicolor/scalable/apps/example.quillstone.launcher.svg \
         /usr/share/icons/hicolor/256x256/apps/example.quillstone.launcher.png \
         /usr/share/man/man6/quillstone-launcher.6.gz \
         /usr/share/doc/quillstone-launcher/copyright; do
  [ -s "$f" ] || fail "fichier manquant : $f"
done
# The help names the per-user desktop options.
/usr/games/quillstone-launcher --help | grep -q -- '--install-desktop' || fail "aide"
# Per-user desktop files are not written for a packaged program.
HOME="$work/home" /usr/games/quillstone-launcher --install-desktop | grep -q 'gestionnaire de paquets' \
  || fail "--install-desktop sur un programme du paquet"
[ ! -e "$work/home/.local/share/applications" ] || fail "entrée écrite dans le dossier personnel"

# The installed program opens its window and draws.
data="$work/données du joueur"
mkdir -p "$data"
echo "ne pas toucher" >"$data/à moi.txt"
QUILLSTONE_DATA_DIR="$data" QUILLSTONE_NO_DISCORD=1 QUILLSTONE_STARTUP_TRACE=1 \
  setsid xvfb-run -a -s "-screen 0 1366x768x24" /usr/games/quillstone-launcher >"$work/out" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  grep -q 'first-paint-ms' "$work/out" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep 'first-paint-ms' "$work/out" || { cat "$work/out" >&2; fail "pas de premier dessin"; }
stop_window "$pid"; wait "$pid" 2>/dev/null || true; pid=""
pgrep -f '^/usr/games/quillstone-launcher' >/dev/null && fail "le programme tourne encore après son arrêt"
grep -q "$version" "$data/logs/launcher.log" || fail "ligne de démarrage absente du journal"

before=$(cd "$data" && find . -printf '%p %s %T@\n' | sort)
$sudo env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq quillstone-launcher >/dev/null
[ ! -e /usr/games/quillstone-launcher ] || fail "programme encore présent après retrait"
[ ! -e /usr/share/applications/example.quillstone.launcher.desktop ] || fail "entrée encore présente"
after=$(cd "$data" && find . -printf '%p %s %T@\n' | sort)
[ "$before" = "$after" ] || fail "le retrait a changé le dossier de données"
[ "$(cat "$data/à moi.txt")" = "ne pas toucher" ] || fail "fichier du joueur modifié"
echo "paquet installé, démarré et retiré ; dossier de données intact"
