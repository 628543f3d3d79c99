#!/usr/bin/env bash
# `quillstone-launcher report`: where the zip goes (the file given, the desktop's Downloads
# folder, the data folder when there is none) and the exit codes.
# Usage: report_cli.sh <quillstone-launcher>
set -uo pipefail
launcher=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "ÉCHEC : $*" >&2; exit 1; }
export QUILLSTONE_DATA_DIR="$work/data" QUILLSTONE_NO_DISCORD=1 HOME="$work/home" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME" "$XDG_CONFIG_HOME"

out=$("$launcher" report --out "$work/rapport.zip") || fail "report --out a échoué"
[ "$out" = "Rapport créé : $work/rapport.zip" ] || fail "sortie inattendue : $out"
python3 -c 'import sys, zipfile; sys.exit(0 if "systeme.txt" in zipfile.ZipFile(sys.argv[1]).namelist() else 1)' \
  "$work/rapport.zip" || fail "systeme.txt absent du rapport"

# The desktop's Downloads folder, as its user-dirs.dirs names it.
mkdir -p "$HOME/Téléchargements"
echo 'XDG_DOWNLOAD_DIR="$HOME/Téléchargements"' >"$XDG_CONFIG_HOME/user-dirs.dirs"
"$launcher" report >/dev/null || fail "report vers Téléchargements"
ls "$HOME/Téléchargements"/rapport-quillstone-*.zip >/dev/null 2>&1 || fail "rien dans Téléchargements"

# No Downloads folder: the data folder.
rm -rf "$HOME/Téléchargements" "$XDG_CONFIG_HOME/user-dirs.dirs"
"$launcher" report >/dev/null || fail "report sans Téléchargements"
ls "$QUILLSTONE_DATA_DIR"/rapport-quillstone-*.zip >/dev/null 2>&1 || fail "rien dans le dossier de données"

"$launcher" report --out "$work/absent/rapport.zip" 2>"$work/err" >/dev/null
rc=$?
[ $rc -eq 1 ] || fail "dossier absent : code $rc au lieu de 1"
grep -q '^Rapport impossible : rapport impossible à écrire dans ' "$work/err" || fail "message : $(cat "$work/err")"
"$launcher" report --format zip >/dev/null 2>&1
rc=$?
[ $rc -eq 64 ] || fail "option inconnue : code $rc au lieu de 64"
[ -z "$(find "$work" -name '*.part')" ] || fail "fichier partiel resté"
echo "rapport en ligne de commande : fichiers et codes de sortie corrects"
