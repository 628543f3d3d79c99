#!/usr/bin/env bash
# The launcher updates itself from the local network: a per-user install of the current version
# downloads the signed newer archive, swaps its folder and restarts as the new version. Then the
# same with SIGKILL at random moments of the update: every time, the next start runs one whole
# version and its start line says which. Run under a session bus and a display:
#   dbus-run-session -- xvfb-run -a update_e2e.sh <quillstone-launcher> <quillstone-devnet> <update folder>
set -uo pipefail
launcher=$1
devnet=$2
update_dir=$3
work=$(mktemp -d)
devnet_pid=""
app=""
trap '[ -n "$app" ] && kill -9 $app 2>/dev/null; [ -n "$devnet_pid" ] && kill $devnet_pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
source "$(dirname "$0")/devnet.sh"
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
}
journal_of() { echo "$1/logs/launcher.log"; }
wait_for() {  # wait_for <file> <fixed text> <tries of 10 ms>
  for _ in $(seq 1 "$3"); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.01
  done
  return 1
}

# --- N -> N+1, end to end.
install_old
export QUILLSTONE_DATA_DIR="$work/data"
log=$(journal_of "$QUILLSTONE_DATA_DIR")
"$tree/bin/quillstone-launcher" >"$work/app.out" 2>&1 &
app=$!
wait_for "$log" "Quillstone Studios $new_version démarré" 6000 || { cat "$work/app.out" "$log" >&2; fail "pas de redémarrage en $new_version"; }
wait_for "$log" "Mise à jour : le launcher est à jour" 3000 || { cat "$log" >&2; fail "la nouvelle version ne se dit pas à jour"; }
kill -0 $app 2>/dev/null || fail "le launcher redémarré s'est arrêté"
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
kill -9 $app; wait $app 2>/dev/null; app=""
echo "mise à jour $old_version -> $new_version : redémarrée"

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
  [ "$(grep -c 'Mise à jour' "$log")" -eq "$count" ] || { cat "$log" >&2; fail "$fault : $count ligne(s) de mise à jour attendue(s)"; }
  cmp -s "$tree/bin/quillstone-launcher" "$launcher" || fail "$fault : le programme a changé"
done <<TXT
update-unreachable|WARN|1|Mise à jour : vérification impossible (
update-bad-signature|ERROR|2|Mise à jour : échec (signature du fichier invalide)
TXT
echo "pannes du réseau local : chacune a son effet"
