#!/usr/bin/env bash
# The per-user archive as a player uses it: check its signature with minisign, extract it into a
# home folder whose path has spaces and quotes, add it to the desktop's menu with
# --install-desktop, check the entry with desktop-file-validate and GLib, then remove it with
# --uninstall-desktop. No data folder may appear: these options touch only the desktop files.
#   user_archive.sh <package folder>
set -euo pipefail
dir=$1
archive=$(ls "$dir"/quillstone-launcher-*-linux-x86_64.tar.gz)
pub=$(ls "$dir"/*.pub)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "ÉCHEC : $*" >&2; exit 1; }

minisign -Vq -p "$pub" -m "$archive" || fail "signature refusée"
home="$work/home de \"Zoé\""
dest="$home/Mes Jeux"
mkdir -p "$dest"
tar -xzf "$archive" -C "$dest"
tree=$(ls -d "$dest"/quillstone-launcher-*)
version=$("$tree/bin/quillstone-launcher" --version)
[ "$(basename "$tree")" = "quillstone-launcher-$version" ] || fail "dossier de l'archive : $tree"
[ -z "$(find "$tree" ! -user "$(id -u)")" ] || fail "fichiers d'un autre propriétaire"
# The contents list names the version and exactly what the archive holds: the launcher updates
# only a tree that matches it.
list="$tree/share/quillstone-launcher/archive-contents"
[ "$(sed -n 2p "$list")" = "version $version" ] || fail "version de la liste du contenu : $(sed -n 2p "$list")"
diff <(tail -n +3 "$list") <(tar -tzf "$archive" | sed "s|^quillstone-launcher-$version/||" | grep -v '^$' | LC_ALL=C sort) >&2 \
  || fail "la liste du contenu n'est pas ce que l'archive contient"
# A signed release trusts the key its archive is signed with (the key is compiled in as the Base64
# of the public-key text).
if [ -e "$dir/update.pub" ]; then
  grep -qF "$(base64 -w0 <"$dir/update.pub")" "$tree/bin/quillstone-launcher" || fail "le programme ne porte pas la clé de mise à jour"
fi

HOME="$home" XDG_DATA_HOME= "$tree/bin/quillstone-launcher" --install-desktop
entry="$home/.local/share/applications/example.quillstone.launcher.desktop"
desktop-file-validate "$entry"
# The entry names the extracted program by its absolute path (its quoting is checked against
# GLib's parser by the unit tests).
grep -q '^Exec=.*/Mes Jeux/quillstone-launcher-.*/bin/quillstone-launcher"$' "$entry" \
  || fail "ligne Exec : $(grep '^Exec=' "$entry")"
for size in 16x16 48x48 256x256 scalable; do
  ls "$home/.local/share/icons/hicolor/$size/apps/"example.quillstone.launcher.* >/dev/null || fail "icône $size"
done

HOME="$home" XDG_DATA_HOME= "$tree/bin/quillstone-launcher" --uninstall-desktop | grep -q 'retirée' || fail "retrait"
[ -z "$(find "$home/.local/share" -type f)" ] || fail "fichiers restants : $(find "$home/.local/share" -type f)"
[ ! -e "$home/.local/share/brambleton-launcher" ] || fail "dossier de données créé"
echo "archive vérifiée, extraite, ajoutée au menu puis retirée"
