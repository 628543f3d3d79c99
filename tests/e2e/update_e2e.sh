#!/usr/bin/env bash
# The launcher updates itself from the local network: a per-user install of the current version
# downloads the signed newer archive, swaps its folder and restarts as the new version, whose
# process tree is then that of one launcher. Then the same with SIGKILL at random moments of the
# update: every time, the next start runs one whole version and its start line says which. Then
# the places where the program is not in a folder of its own (nothing there is touched), a file
# system without the atomic exchange, and some of the local network's faults. Run under a session
# bus and a display:
#   dbus-run-session -- xvfb-run -a update_e2e.sh <quillstone-launcher> <quillstone-devnet> <update folder>
set -uo pipefail
launcher=$1
devnet=$2
update_dir=$3
work=$(mktemp -d)
devnet_pid=""
app=""
others=""  # launchers this script did not start itself (restarted ones)
trap '[ -n "$app" ] && kill -9 $app 2>/dev/null; [ -n "$others" ] && kill -9 $others 2>/dev/null; [ -n "$devnet_pid" ] && kill $devnet_pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
source "$(dirname "$0")/devnet.sh"
contents_script="$(cd "$(dirname "$0")/../.." && pwd)/packaging/archive_contents.cmake"
command -v minisign >/dev/null || fail "minisign manque (scripts/setup)"

start_devnet "$devnet" "$work"
export QUILLSTONE_DEVNET="$work/net/devnet.json" QUILLSTONE_NO_DISCORD=1
old_version=$("$launcher" --version)
archive=$(ls "$update_dir"/quillstone-launcher-*-linux-x86_64.tar.gz)
new_version=$(basename "$archive" | sed -E 's/^quillstone-launcher-(.*)-linux-x86_64\.tar\.gz$/\1/')
[ "$new_version" != "$old_version" ] || fail "l'archive du réseau local porte la version courante"

# The real minisign tool accepts what the local network publishes.
minisign -Vq -p "$update_dir/update.pub" -m "$archive" || fail "minisign refuse l'archive publiée"
mkdir -p "$work/expected" && tar -xzf "$archive" -C "$work/expected"
new_program="$work/expected/quillstone-launcher-$new_version/bin/quillstone-launcher"

apps="$work/apps"
tree="$apps/quillstone-launcher-$old_version"
install_old() {
  rm -rf "$apps" && mkdir -p "$tree/bin" "$tree/share/applications"
  cp "$launcher" "$tree/bin/quillstone-launcher"
  echo "[Desktop Entry]" >"$tree/share/applications/old.desktop"
  cmake -DTREE="$tree" -DVERSION="$old_version" -P "$contents_script"
}
journal_of() { echo "$1/logs/launcher.log"; }
wait_for() {  # wait_for <file> <fixed text> <tries of 10 ms>
  for _ in $(seq 1 "$3"); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.01
  done
  return 1
}
# The processes whose program is <path> (a replaced program reads as "<path> (deleted)").
running_from() {
  for d in /proc/[0-9]*; do
    [ "$(readlink "$d/exe" 2>/dev/null)" = "$1" ] && echo "${d#/proc/}"
  done
}
# A process and all its descendants, one id a line.
tree_of() {
  ps -e -o pid=,ppid= | awk -v root="$1" '{ parent[$1] = $2 }
    END { for (p in parent) for (q = p; q > 1; q = parent[q]) if (q == root) { print p; break } }'
}
# How many of these processes run the web view's network / web process: "<network> <web>".
web_view_processes() {
  local net=0 web=0 p
  for p in "$@"; do
    case $(cat "/proc/$p/comm" 2>/dev/null) in
      WebKitNetworkPr*) net=$((net + 1)) ;;
      WebKitWebProces*) web=$((web + 1)) ;;
    esac
  done
  echo "$net $web"
}
# Waits until a launcher's web view has its processes, then a little for them to settle.
settled_web_view() {
  for _ in $(seq 1 300); do
    [ "$(web_view_processes $(tree_of "$1") | cut -d' ' -f1)" -ge 1 ] && break
    sleep 0.1
  done
  sleep 2
  web_view_processes $(tree_of "$1")
}

# --- N -> N+1, end to end.
install_old
export QUILLSTONE_DATA_DIR="$work/data"
log=$(journal_of "$QUILLSTONE_DATA_DIR")
"$tree/bin/quillstone-launcher" >"$work/app.out" 2>&1 &
app=$!
# Every process the old launcher had, up to its restart.
before=""
for _ in $(seq 1 6000); do
  before=$(printf '%s\n' $before $(tree_of $app) | sort -un)
  grep -qF "Quillstone Studios $new_version démarré" "$log" 2>/dev/null && break
  sleep 0.01
done
wait_for "$log" "Quillstone Studios $new_version démarré" 1 || { cat "$work/app.out" "$log" >&2; fail "pas de redémarrage en $new_version"; }
wait_for "$log" "Mise à jour : le launcher est à jour" 6000 || { cat "$log" >&2; fail "la nouvelle version ne se dit pas à jour"; }
grep -o '\[[A-Z]*\] \(Quillstone Studios .* démarré.*\|Mise à jour.*\)' "$log" >"$work/lines"
cat >"$work/expected_lines" <<TXT
[INFO] Quillstone Studios $old_version démarré (linux x86_64)
[INFO] Mise à jour : $new_version disponible (version actuelle $old_version)
[INFO] Mise à jour : téléchargée et signature vérifiée, installation
[INFO] Quillstone Studios $new_version démarré (linux x86_64)
[INFO] Mise à jour : le launcher est à jour
TXT
diff "$work/expected_lines" "$work/lines" >&2 || fail "journal de la mise à jour"
cmp -s "$tree/bin/quillstone-launcher" "$new_program" || fail "le programme installé n'est pas celui de l'archive"
[ ! -e "$tree/share/applications/old.desktop" ] || fail "un fichier de l'ancienne version est resté"
[ "$(ls -A "$apps")" = "$(basename "$tree")" ] || fail "restes à côté de l'installation : $(ls -A "$apps")"

# After the restart, the processes are those of one launcher: the old one has ended (its web
# view's processes with it) and one launcher runs the new program, with one web view's processes.
ended() { [ ! -e "/proc/$1" ] || [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = Z ]; }
for _ in $(seq 1 6000); do
  ended $app && break
  sleep 0.01
done
ended $app || fail "l'ancien launcher tourne encore après le redémarrage ($(web_view_processes $(tree_of $app)) processus de vue web : réseau, page)"
wait $app; rc=$?; app=""
[ "$rc" = 0 ] || fail "l'ancien launcher s'est terminé avec le code $rc"
restarted=$(running_from "$tree/bin/quillstone-launcher")
others=$restarted
[ "$(echo "$restarted" | wc -w)" = 1 ] || fail "launchers du nouveau programme : « $restarted »"
for _ in $(seq 1 300); do
  left=$(for p in $before; do
    [ "$p" != "$restarted" ] && [ -e "/proc/$p" ] && ! tree_of "$restarted" | grep -qx "$p" && echo "$p $(cat "/proc/$p/comm" 2>/dev/null)"
  done)
  [ -z "$left" ] && break
  sleep 0.1
done
[ -z "$left" ] || fail "processus de l'ancien launcher restés : $left"
after_restart=$(settled_web_view $restarted)
kill -9 $restarted $(tree_of $restarted) 2>/dev/null; others=""
# The same launcher started afresh, for comparison.
"$tree/bin/quillstone-launcher" >"$work/app-fresh.out" 2>&1 &
app=$!
fresh=$(settled_web_view $app)
kill -9 $app; wait $app 2>/dev/null; app=""
[ "$after_restart" = "$fresh" ] && [ "${fresh%% *}" = 1 ] \
  || fail "processus de vue web (réseau, page) après le redémarrage : $after_restart ; d'un launcher démarré seul : $fresh"
echo "mise à jour $old_version -> $new_version : redémarrée, les processus d'un seul launcher ($fresh)"

# --- Killed at random moments: during the download, or during the installation.
olds=0 news=0
for run in $(seq 1 10); do
  install_old
  export QUILLSTONE_DATA_DIR="$work/data-$run"
  log=$(journal_of "$QUILLSTONE_DATA_DIR")
  "$tree/bin/quillstone-launcher" >"$work/app-$run.out" 2>&1 &
  app=$!
  if ((run <= 3)); then
    wait_for "$log" "disponible (version actuelle" 6000 || fail "essai $run : pas de mise à jour annoncée"
    sleep "0.$(printf '%03d' $((RANDOM % 150)))"
  else
    wait_for "$log" "téléchargée et signature vérifiée, installation" 6000 || fail "essai $run : pas d'installation"
    ms=$((RANDOM % 1500))
    sleep "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))"
  fi
  kill -9 $app 2>/dev/null; wait $app 2>/dev/null; app=""
  # A restart may have begun before the kill.
  restarted=$(running_from "$tree/bin/quillstone-launcher")
  [ -z "$restarted" ] || kill -9 $restarted 2>/dev/null

  # The next start: one whole version, and its start line says which.
  reply=$(QUILLSTONE_DEVNET= "$tree/bin/quillstone-launcher" run get_launcher_version 2>/dev/null | tail -n 1)
  version=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["reply"])' "$reply") || fail "essai $run : le launcher ne démarre plus ($reply)"
  last_start=$(grep -o 'Quillstone Studios .* démarré' "$log" | tail -n 1)
  [ "$last_start" = "Quillstone Studios $version démarré" ] || fail "essai $run : le journal dit « $last_start », le programme $version"
  if [ "$version" = "$old_version" ]; then
    cmp -s "$tree/bin/quillstone-launcher" "$launcher" || fail "essai $run : programme mélangé"
    [ -e "$tree/share/applications/old.desktop" ] || fail "essai $run : ancienne version incomplète"
    olds=$((olds + 1))
  elif [ "$version" = "$new_version" ]; then
    cmp -s "$tree/bin/quillstone-launcher" "$new_program" || fail "essai $run : programme mélangé"
    [ ! -e "$tree/share/applications/old.desktop" ] || fail "essai $run : moitié de chaque version"
    news=$((news + 1))
  else
    fail "essai $run : version inattendue $version"
  fi
  # The start cleaned what the killed update left beside the tree.
  [ "$(ls -A "$apps")" = "$(basename "$tree")" ] || fail "essai $run : restes non nettoyés : $(ls -A "$apps")"
done
echo "arrêts brutaux : $olds fois l'ancienne version, $news fois la nouvelle, jamais un mélange"

# --- Where the program is not in a folder of its own, under a throw-away home: copied into
# ~/.local/bin, unpacked into ~/.local with --strip-components=1 (the data folder lives there
# too), unpacked into ~/Games with its program in ~/Games/bin; each beside another program's
# file. Nothing there is touched, nothing is downloaded, and the journal says why.
install_old
tar -czf "$work/old.tar.gz" -C "$apps" "$(basename "$tree")"
unset QUILLSTONE_DATA_DIR XDG_DATA_HOME
for layout in local-bin local-strip games-bin; do
  home="$work/home-$layout"
  rm -rf "$home" && mkdir -p "$home"
  case $layout in
    local-bin)
      mkdir -p "$home/.local/bin"
      cp "$launcher" "$home/.local/bin/quillstone-launcher"
      program="$home/.local/bin/quillstone-launcher" ;;
    local-strip)
      mkdir -p "$home/.local"
      tar -xzf "$work/old.tar.gz" -C "$home/.local" --strip-components=1
      program="$home/.local/bin/quillstone-launcher" ;;
    games-bin)
      mkdir -p "$home/Games"
      tar -xzf "$work/old.tar.gz" -C "$home/Games" --strip-components=1
      mkdir -p "$home/Games/other-game" && echo "sauvegarde" >"$home/Games/other-game/save.dat"
      program="$home/Games/bin/quillstone-launcher" ;;
  esac
  echo "#!/bin/sh" >"$(dirname "$program")/other-tool"
  mkdir -p "$home/.local/share/other-app" && echo "réglages" >"$home/.local/share/other-app/settings"
  (cd "$home" && find . -type f -print0 | xargs -0 sha256sum) >"$work/sums-$layout"
  log="$home/.local/share/brambleton-launcher/logs/launcher.log"
  HOME="$home" "$program" >"$work/app-$layout.out" 2>&1 &
  app=$!
  wait_for "$log" "[INFO] Mise à jour : installation ignorée, le launcher ne tourne pas depuis son propre dossier d'installation (" 6000 \
    || { cat "$log" >&2; fail "$layout : pas de « installation ignorée »"; }
  sleep 0.3
  kill -9 $app 2>/dev/null; wait $app 2>/dev/null; app=""
  restarted=$(running_from "$program")
  [ -z "$restarted" ] || { kill -9 $restarted; fail "$layout : le launcher a redémarré"; }
  (cd "$home" && sha256sum --quiet -c "$work/sums-$layout") >&2 || fail "$layout : des fichiers ont changé ou disparu"
  [ -z "$(find "$home" -maxdepth 1 -name '.*.update-*')" ] || fail "$layout : dossier de préparation laissé"
  grep -q "téléchargée" "$log" && fail "$layout : la mise à jour a été téléchargée"
  grep -o "installation ignorée.*" "$log"
done
export QUILLSTONE_DATA_DIR="$work/data-layouts"
echo "hors d'un dossier à lui : rien n'est touché, le journal dit pourquoi"

# --- A file system without the atomic exchange, as the kernel reports it (EINVAL for
# renameat2 with RENAME_EXCHANGE, given here by a seccomp filter): the update is left to the
# player before anything is downloaded.
cat >"$work/without_exchange.py" <<'PY'
import ctypes, os, struct, sys
libc = ctypes.CDLL(None, use_errno=True)
def insn(code, jt, jf, k): return struct.pack("HBBI", code, jt, jf, k)
LD, JEQ, JSET, RET = 0x20, 0x15, 0x45, 0x06
program = b"".join([
    insn(LD, 0, 0, 0),                       # syscall number
    insn(JEQ, 0, 3, 316),                    # renameat2 (x86_64)
    insn(LD, 0, 0, 16 + 4 * 8),              # its flags
    insn(JSET, 0, 1, 2),                     # RENAME_EXCHANGE
    insn(RET, 0, 0, 0x00050000 | 22),        # EINVAL
    insn(RET, 0, 0, 0x7fff0000),             # allowed
])
buf = ctypes.create_string_buffer(program)
fprog = struct.pack("HxxxxxxQ", len(program) // 8, ctypes.addressof(buf))
fbuf = ctypes.create_string_buffer(fprog)
libc.prctl.argtypes = [ctypes.c_int] + [ctypes.c_ulong] * 4
if libc.prctl(38, 1, 0, 0, 0) != 0 or libc.prctl(22, 2, ctypes.addressof(fbuf), 0, 0) != 0:
    sys.exit("seccomp: " + os.strerror(ctypes.get_errno()))
os.execv(sys.argv[1], sys.argv[1:])
PY
install_old
export QUILLSTONE_DATA_DIR="$work/data-no-exchange"
log=$(journal_of "$QUILLSTONE_DATA_DIR")
python3 "$work/without_exchange.py" "$tree/bin/quillstone-launcher" >"$work/app-no-exchange.out" 2>&1 &
app=$!
no_exchange="[WARN] Mise à jour : installation impossible dans ce dossier (échange atomique non pris en charge par ce système de fichiers"
wait_for "$log" "$no_exchange" 6000 || { cat "$work/app-no-exchange.out" "$log" >&2; fail "sans échange atomique : pas de « $no_exchange »"; }
sleep 0.3
kill -9 $app 2>/dev/null; wait $app 2>/dev/null; app=""
[ "$(grep -c 'Mise à jour' "$log")" -eq 2 ] || { cat "$log" >&2; fail "sans échange atomique : 2 lignes de mise à jour attendues"; }
cmp -s "$tree/bin/quillstone-launcher" "$launcher" || fail "sans échange atomique : le programme a changé"
[ "$(ls -A "$apps")" = "$(basename "$tree")" ] || fail "sans échange atomique : restes : $(ls -A "$apps")"
echo "sans échange atomique : rien n'est téléchargé, la mise à jour est laissée au joueur"

# --- Two of the local network's faults, each against a fresh install of the current version
# (every fault is also covered, with its progress events, by the integration tests).
while IFS='|' read -r fault level count text; do
  kill $devnet_pid 2>/dev/null; wait $devnet_pid 2>/dev/null
  # A folder of its own: the previous network's "ready" line must not be taken for this one's.
  mkdir -p "$work/$fault"
  start_devnet "$devnet" "$work/$fault" --fault "$fault"
  export QUILLSTONE_DEVNET="$work/$fault/net/devnet.json" QUILLSTONE_DATA_DIR="$work/data-$fault"
  log=$(journal_of "$QUILLSTONE_DATA_DIR")
  install_old
  "$tree/bin/quillstone-launcher" >"$work/app-$fault.out" 2>&1 &
  app=$!
  wait_for "$log" "[$level] $text" 6000 || { cat "$log" >&2; fail "$fault : pas de « $text »"; }
  sleep 0.3
  kill -9 $app 2>/dev/null; wait $app 2>/dev/null; app=""
  restarted=$(running_from "$tree/bin/quillstone-launcher")
  [ -z "$restarted" ] || { kill -9 $restarted; fail "$fault : le launcher a redémarré"; }
  [ "$(grep -c 'Mise à jour' "$log")" -eq "$count" ] || { cat "$log" >&2; fail "$fault : $count ligne(s) de mise à jour attendue(s)"; }
  cmp -s "$tree/bin/quillstone-launcher" "$launcher" || fail "$fault : le programme a changé"
done <<TXT
update-unreachable|WARN|1|Mise à jour : vérification impossible (
update-bad-signature|ERROR|2|Mise à jour : échec (signature du fichier invalide)
update-other-version|ERROR|2|Mise à jour : échec (le fichier signé n'est pas celui de la version 9.0.0 pour linux-x86_64 (commentaire signé : « quillstone-launcher $new_version linux-x86_64 »))
TXT
echo "pannes du réseau local : chacune a son effet"
