#!/usr/bin/env bash
# The Windows installer under Wine, in a prefix of its own: a quiet install per user (no
# administrator rights) into the local programs folder with its Start-menu entry and its
# uninstall entry; the installed launcher starts; a second quiet install over it (an update)
# keeps the data folder; the quiet uninstaller removes the program, the entry and the shortcut and
# leaves the data folder as it was. A folder outside the player's profile is refused; an install
# over a launcher that is still running waits for it; an uninstall while it runs removes nothing.
# Usage: installer_test.sh <installer.exe> <version> <argv_echo.exe>
set -uo pipefail
installer=$(realpath "$1")
version=$2
echo_exe=$3
root="$(cd "$(dirname "$0")/../.." && pwd)"
work=$(mktemp -d)
trap 'WINEPREFIX="$work/prefix" /usr/lib/wine/wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "ÉCHEC : $*" >&2; exit 1; }

export WINEPREFIX="$work/prefix"
wine_run="$root/tools/windows/wine-run"
user_dir="$WINEPREFIX/drive_c/users/$(whoami)"
program_dir="$user_dir/AppData/Local/Programs/Quillstone Launcher"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuillstoneLauncher'

winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
# Holds a file as a running program holds its own, for $2 seconds, in the background.
hold() {
  "$wine_run" "$echo_exe" "--hold=$2" "$(winpath "$1")" >"$work/hold.out" &
  for _ in $(seq 1 100); do grep -q held "$work/hold.out" 2>/dev/null && return; sleep 0.2; done
  fail "fichier non tenu : $1"
}

# A folder outside the profile is refused: other accounts could change what it holds.
"$wine_run" "$installer" /S '/D=C:\Jeux\Quillstone' && fail "dossier hors du profil accepté"
/usr/lib/wine/wineserver -w
[ -e "$WINEPREFIX/drive_c/Jeux/Quillstone/quillstone-launcher.exe" ] && fail "installé hors du profil"
"$wine_run" reg query "$key" >/dev/null 2>&1 && fail "entrée de désinstallation pour un dossier refusé"

"$wine_run" "$installer" /S || fail "installation silencieuse (code $?)"
/usr/lib/wine/wineserver -w
[ -f "$program_dir/quillstone-launcher.exe" ] || fail "programme non installé"
[ -f "$program_dir/uninstall.exe" ] || fail "désinstalleur absent"
# The window's WebView2 loader, loaded at run time from the program's folder, with its licence.
for f in WebView2Loader.dll WebView2-LICENSE.txt WebView2-NOTICE.txt; do
  [ -f "$program_dir/$f" ] || fail "$f non installé"
done
[ "$(tr -d '\r\n' <"$program_dir/quillstone-launcher.install")" = "$version" ] || fail "marqueur d'installation"
shortcut=$(find "$user_dir" -name 'Quillstone Studios.lnk' | head -n 1)
[ -n "$shortcut" ] || fail "raccourci du menu Démarrer absent"
"$wine_run" reg query "$key" /v DisplayVersion 2>/dev/null | tr -d '\r' | grep -q "$version" \
  || fail "entrée de désinstallation absente"

# One program with nothing beside it: it imports only DLLs every Windows has (no zlib1.dll or
# C++ runtime DLL that a player would not have).
objdump=x86_64-w64-mingw32-objdump
for exe in "$program_dir/quillstone-launcher.exe"; do
  foreign=$("$objdump" -p "$exe" | awk '/DLL Name:/ {print tolower($3)}' \
    | grep -vxE 'advapi32.dll|crypt32.dll|kernel32.dll|shell32.dll|user32.dll|ws2_32.dll|bcrypt.dll|msvcrt.dll|ole32.dll|gdi32.dll|dwmapi.dll|shlwapi.dll' || true)
  [ -z "$foreign" ] || fail "DLL hors du système demandée par le programme : $foreign"
done

# The installed launcher runs, and makes its data folder in the roaming folder.
out=$(QUILLSTONE_NO_DISCORD=1 "$wine_run" "$program_dir/quillstone-launcher.exe" --version | tr -d '\r')
[ "$out" = "$version" ] || fail "le programme installé ne démarre pas ($out)"
data="$user_dir/AppData/Roaming/brambleton-launcher"
mkdir -p "$data/.summit/saves/Monde"
echo "le monde du joueur" >"$data/.summit/saves/Monde/level.dat"
QUILLSTONE_NO_DISCORD=1 "$wine_run" "$program_dir/quillstone-launcher.exe" run get_launcher_version >/dev/null 2>&1 \
  || fail "commande du programme installé"
[ -f "$data/logs/launcher.log" ] || fail "journal du programme installé"

# Installed again over itself while the launcher still runs, as an update does: the installer
# waits for it to end (longer than the launcher takes to close), puts the program in place
# whole, and leaves the data folder untouched.
hold "$program_dir/quillstone-launcher.exe" 15
"$wine_run" "$installer" /S || fail "réinstallation pendant que le launcher tourne"
/usr/lib/wine/wineserver -w
[ -f "$data/.summit/saves/Monde/level.dat" ] || fail "la réinstallation a touché les données"
[ -e "$program_dir/quillstone-launcher.exe.new" ] && fail "programme temporaire laissé"
out=$(QUILLSTONE_NO_DISCORD=1 "$wine_run" "$program_dir/quillstone-launcher.exe" --version | tr -d '\r')
[ "$out" = "$version" ] || fail "le programme réinstallé ne démarre pas ($out)"

# Uninstalled while the launcher runs: refused, nothing removed, the entry kept.
hold "$program_dir/quillstone-launcher.exe" 6
"$wine_run" "$program_dir/uninstall.exe" /S
/usr/lib/wine/wineserver -w
[ -f "$program_dir/quillstone-launcher.exe" ] || fail "programme supprimé pendant qu'il tourne"
[ -f "$program_dir/uninstall.exe" ] || fail "désinstalleur supprimé pendant que le launcher tourne"
"$wine_run" reg query "$key" >/dev/null 2>&1 || fail "entrée de désinstallation retirée, fichiers restants"

"$wine_run" "$program_dir/uninstall.exe" /S || fail "désinstallation silencieuse"
/usr/lib/wine/wineserver -w
# The uninstaller copies itself away to delete its own folder; give it a moment.
for _ in $(seq 1 120); do [ -e "$program_dir" ] || break; sleep 0.5; done
[ -e "$program_dir/quillstone-launcher.exe" ] && fail "programme encore là après désinstallation"
[ -e "$program_dir" ] && fail "dossier du programme encore là"
[ -n "$(find "$user_dir" -name 'Quillstone Studios.lnk')" ] && fail "raccourci encore là"
"$wine_run" reg query "$key" >/dev/null 2>&1 && fail "entrée de désinstallation encore là"
[ "$(cat "$data/.summit/saves/Monde/level.dat")" = "le monde du joueur" ] || fail "monde du joueur perdu"
[ -f "$data/logs/launcher.log" ] || fail "journal supprimé par la désinstallation"

echo "installateur Windows : tout est passé"
