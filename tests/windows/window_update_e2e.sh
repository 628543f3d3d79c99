#!/usr/bin/env bash
# The window's self-update under Wine, from version N to N+1, with the fake WebView2 engine in
# place of the runtime: the installed window of N finds N+1 on the local network, starts its
# signed installer and closes as the player would (the web view closed, its processes waited
# for); the installer, which waits for that end, installs N+1 and starts it; the window of N+1
# finds itself up to date. One launcher at a time, each ending normally.
# Usage: window_update_e2e.sh <Windows build folder> <Linux quillstone-devnet> <qs_update_sign>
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

. "$build/windows-version.env"
current=$VERSION
next=$("$devnet" --update-version)
stage="$work/stage"
mkdir -p "$stage"
cp "$build/src/quillstone-launcher.exe" "$root/icons/icon.ico" "$stage/"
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
mkdir -p "$work/data"
# Both windows play the same scenario: wait until the launcher finds itself up to date (only
# the new one does; the old one closes itself before), then close.
printf '%s\n' '{"step":"await-journal","contains":"le launcher est à jour","timeout_ms":180000}' \
  '{"step":"window-close"}' >"$work/scenario.jsonl"
export QUILLSTONE_NO_DISCORD=1
export QUILLSTONE_DEVNET=$(winpath "$work/net/devnet-windows.json")
export QUILLSTONE_DATA_DIR=$(winpath "$work/data")
export QS_FAKE_WEBVIEW2_SCENARIO=$(winpath "$work/scenario.jsonl")
export QS_FAKE_WEBVIEW2_RECORD=$(winpath "$work/record.jsonl")

"$wine_run" "$work/setup-$current.exe" /S || fail "installation de la version $current"
/usr/lib/wine/wineserver -w
installed="$WINEPREFIX/drive_c/users/$(whoami)/AppData/Local/Programs/Quillstone Launcher"

timeout 300 "$wine_run" "$installed/quillstone-launcher.exe" || fail "fenêtre de $current (code $?)"
timeout 300 /usr/lib/wine/wineserver -w || fail "le launcher relancé ne s'est pas terminé"
journal=$(cat "$work/data/logs/launcher.log")
grep -q 'téléchargée et signature vérifiée, installation' <<<"$journal" || fail "pas d'installation"
grep -q "Quillstone Studios $next démarré" <<<"$journal" || fail "$next non relancé"
grep -q 'le launcher est à jour' <<<"$journal" || fail "$next ne se trouve pas à jour"
[ "$(head -n 1 "$installed/quillstone-launcher.install" | tr -d '\r')" = "$next" ] \
  || fail "l'installateur n'a pas installé $next"
# Each window closed its web view and waited for the browser process before it ended.
order=$(grep -oE '"call":"(navigate|close)"|"event":"browser-exited"' "$work/record.jsonl" | tr '\n' ' ')
[ "$order" = '"call":"navigate" "call":"close" "event":"browser-exited" "call":"navigate" "call":"close" "event":"browser-exited" ' ] \
  || fail "fermetures : $order"
echo "mise à jour depuis la fenêtre : tout est passé"
