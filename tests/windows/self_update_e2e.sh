#!/usr/bin/env bash
# The Windows self-update under Wine, from version N to N+1: the installer of N is installed
# quietly; the local network offers N+1 as a signed installer (the release's windows-x86_64
# entry). A copy of the launcher outside its install folder downloads nothing and changes
# nothing. A description offering another version than the signed installer's is refused. The
# installed launcher's `update` verifies the installer, checks that its signed
# comment names N+1, starts it in passive mode (its progress shown, no question: a display is
# needed) and ends; the installer replaces the program and starts it again. The installed
# launcher is then N+1 and finds itself up to date. The installer waits in a private folder of
# the local application data, never in the roaming profile, and goes at the next start; those an
# earlier version left in the roaming data folder go too.
# Usage: self_update_e2e.sh <Windows build folder> <Linux quillstone-devnet> <qs_update_sign>
#        <local network's update.key>   (run under xvfb-run)
set -uo pipefail
build=$(realpath "$1")
devnet=$2
sign=$3
key=$4
root="$(cd "$(dirname "$0")/../.." && pwd)"
work=$(mktemp -d)
devnet_pid=
trap '[ -n "$devnet_pid" ] && { kill $devnet_pid 2>/dev/null; wait $devnet_pid 2>/dev/null; }; WINEPREFIX="$work/prefix" /usr/lib/wine/wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
. "$root/tests/e2e/devnet.sh"
[ -n "${DISPLAY:-}" ] || fail "pas d'écran : lancer sous xvfb-run"

export WINEPREFIX="$work/prefix"
wine_run="$root/tools/windows/wine-run"
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

# The two installers, made from the same program: N (this build's version) and N+1 (the version
# the local network offers), the latter signed with the local network's update key.
. "$build/windows-version.env"
current=$VERSION
next=$("$devnet" --update-version)
stage="$work/stage"
mkdir -p "$stage"
cp "$build/src/quillstone-launcher.exe" "$root/icons/icon.ico" "$stage/"
# The window the installer starts again loads WebView2Loader.dll from beside it. No WebView2
# runtime runs under Wine: the tests' fake engine stands in and says none is installed, so the
# restarted launcher tells the player (the fake answers the box) and ends.
cp "$build/tests/windows/fake_webview2/WebView2Loader.dll" "$stage/"
. "$build/webview2-sdk.env"
cp "$WEBVIEW2_DIR/LICENSE.txt" "$stage/WebView2-LICENSE.txt"
cp "$WEBVIEW2_DIR/NOTICE.txt" "$stage/WebView2-NOTICE.txt"
make_installer() {
  makensis -V2 -DVERSION="$1" -DNUMERIC_VERSION="3.0.0.${1##*.}" -DSOURCE="$stage" \
    -DOUTFILE="$2" "$root/packaging/windows/installer.nsi" >/dev/null || fail "makensis $1"
}
make_installer "$current" "$work/setup-$current.exe"
update="$work/quillstone-launcher-$next-windows-x86_64-setup.exe"
make_installer "$next" "$update"
"$sign" sign "$key" "$update" "$update.minisig" "quillstone-launcher $next windows-x86_64" >/dev/null \
  || fail "signature de l'installateur"

start_devnet "$devnet" "$work" --windows-java "$build/tests/windows/standin/javaw_standin.exe" \
  --windows-update "$update"
export QUILLSTONE_DEVNET QUILLSTONE_NO_DISCORD=1
QUILLSTONE_DEVNET=$(winpath "$work/net/devnet-windows.json")

"$wine_run" "$work/setup-$current.exe" /S || fail "installation de la version $current"
/usr/lib/wine/wineserver -w
user_dir="$WINEPREFIX/drive_c/users/$(whoami)"
installed="$user_dir/AppData/Local/Programs/Quillstone Launcher"
data="$user_dir/AppData/Roaming/brambleton-launcher"
installers="$user_dir/AppData/Local/brambleton-launcher/update"
held_installers() { find "$installers" -mindepth 2 -name '*-setup.exe' 2>/dev/null; }
[ "$("$wine_run" "$installed/quillstone-launcher.exe" --version | tr -d '\r')" = "$current" ] \
  || fail "version installée"

# A copy elsewhere is not the installed launcher: nothing is downloaded, nothing changes.
mkdir -p "$work/copie"
cp "$installed/quillstone-launcher.exe" "$installed/quillstone-launcher.install" "$work/copie/"
"$wine_run" "$work/copie/quillstone-launcher.exe" update 2>"$work/copy.err" || { cat "$work/copy.err" >&2; fail "update depuis une copie"; }
grep -q "$next disponible" "$work/copy.err" || fail "la mise à jour n'a pas été vue"
grep -q 'ne tourne pas depuis son propre dossier' "$work/copy.err" || fail "copie prise pour l'installation"
[ -n "$(held_installers)" ] && fail "la copie a téléchargé"
grep -q "$next" "$work/copie/quillstone-launcher.install" && fail "copie modifiée"

# A description that offers another version beside the same signed installer: refused after
# the download, nothing installed.
main_pid=$devnet_pid
mkdir -p "$work/other"
start_devnet "$devnet" "$work/other" --fault update-other-version \
  --windows-java "$build/tests/windows/standin/javaw_standin.exe" --windows-update "$update"
other_pid=$devnet_pid
QUILLSTONE_DEVNET=$(winpath "$work/other/net/devnet-windows.json") \
  "$wine_run" "$installed/quillstone-launcher.exe" update 2>"$work/other.err"
grep -q "n'est pas celui de la version 9.0.0" "$work/other.err" || { cat "$work/other.err" >&2; fail "autre version acceptée"; }
/usr/lib/wine/wineserver -w
[ "$(head -n 1 "$installed/quillstone-launcher.install" | tr -d '\r')" = "$current" ] || fail "installé malgré la version"
kill "$other_pid"; wait "$other_pid" 2>/dev/null
devnet_pid=$main_pid

# The installed launcher updates itself through the installer, which starts it again.
mkdir -p "$data/update"
echo "ancien" >"$data/update/quillstone-launcher-0.9.0-setup.exe"
QS_FAKE_WEBVIEW2_RUNTIME=none \
  "$wine_run" "$installed/quillstone-launcher.exe" update 2>"$work/update.err" || { cat "$work/update.err" >&2; fail "update"; }
grep -q 'téléchargée et signature vérifiée, installation' "$work/update.err" || { cat "$work/update.err" >&2; fail "pas d'installation"; }
grep -q 'Mise à jour Launcher (100 %)' "$work/update.err" || fail "progression du téléchargement"
/usr/lib/wine/wineserver -w
# The installer started the new launcher's window, which found no runtime and said so.
grep -q 'WebView2 : runtime absent' "$data/logs/launcher.log" || fail "le launcher n'a pas été relancé"
[ "$(head -n 1 "$installed/quillstone-launcher.install" | tr -d '\r')" = "$next" ] || fail "l'installateur n'a pas installé $next"
[ "$("$wine_run" "$installed/quillstone-launcher.exe" --version | tr -d '\r')" = "$next" ] \
  || fail "le launcher installé n'est pas $next"
[ -n "$(held_installers)" ] || fail "l'installateur n'a pas attendu dans les données locales"
[ -e "$data/update/quillstone-launcher-$next-setup.exe" ] && fail "installateur écrit dans le profil itinérant"

"$wine_run" "$installed/quillstone-launcher.exe" update 2>"$work/again.err" || fail "deuxième update"
grep -q 'le launcher est à jour' "$work/again.err" || fail "toujours une mise à jour proposée"
[ -z "$(held_installers)" ] || fail "installateur terminé laissé : $(held_installers)"
[ -e "$data/update" ] && fail "anciens installateurs laissés dans le profil itinérant"

echo "mise à jour Windows : tout est passé"
