#!/usr/bin/env bash
# scripts/package and scripts/build-windows settle the update key before they build anything:
# they refuse a release whose launcher could never update itself, give the program the public
# half of the signing key, and say when a build is an unsigned test build; the studio's key signs
# release presets only (scripts/build-windows with the windows preset, which keeps the local
# network's override, refuses it, and so does scripts/package-windows for such a build folder).
# cmake is replaced by a stand-in that records its arguments and stops the script, so nothing is
# ever built here.
#   package_keys.sh <source folder>
set -uo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "ÉCHEC : $*" >&2; exit 1; }

mkdir -p "$work/bin"
cat >"$work/bin/cmake" <<'SH'
#!/bin/sh
printf '%s\n' "$@" >>"$QS_CMAKE_CALLS"
exit 97
SH
chmod +x "$work/bin/cmake"
minisign -G -W -p "$work/signing.pub" -s "$work/signing.key" >/dev/null
minisign -G -W -p "$work/other.pub" -s "$work/other.key" >/dev/null
signing_pub=$(base64 -w0 <"$work/signing.pub")
other_pub=$(base64 -w0 <"$work/other.pub")

# A Windows build folder of each kind, as far as scripts/package-windows reads it before packing.
for kind in windows windows-release; do
  mkdir -p "$work/$kind/src"
  : >"$work/$kind/src/quillstone-launcher.exe"
  printf 'VERSION=3.0.0-beta.3\nNUMERIC_VERSION=3.0.0.3\n' >"$work/$kind/windows-version.env"
done
echo "QUILLSTONE_RELEASE:BOOL=OFF" >"$work/windows/CMakeCache.txt"
echo "QUILLSTONE_RELEASE:BOOL=ON" >"$work/windows-release/CMakeCache.txt"

# name | script | signing key | update public key | arguments | expected exit | text said |
# key given to cmake (- : nothing built) | unsigned test build flag given to cmake
while IFS='|' read -r name script key pub arg code text given flag; do
  calls="$work/calls-$name"
  : >"$calls"
  # shellcheck disable=SC2086
  QS_CMAKE_CALLS="$calls" PATH="$work/bin:$PATH" QUILLSTONE_SIGNING_KEY="$key" QUILLSTONE_UPDATE_PUBKEY="$pub" \
    "$src/scripts/$script" $arg >"$work/out-$name" 2>"$work/err-$name" </dev/null
  rc=$?
  [ "$rc" = "$code" ] || { cat "$work/err-$name" >&2; fail "$name : code $rc au lieu de $code"; }
  grep -qF -- "$text" "$work/out-$name" "$work/err-$name" || { cat "$work/err-$name" >&2; fail "$name : pas de « $text »"; }
  if [ "$given" = "-" ]; then
    [ ! -s "$calls" ] || fail "$name : la construction a commencé"
  else
    grep -qxF -- "-DQUILLSTONE_UPDATE_PUBKEY=$given" "$calls" || { cat "$calls" >&2; fail "$name : clé donnée à cmake"; }
    grep -qxF -- "-DQUILLSTONE_UNSIGNED_TEST_BUILD=$flag" "$calls" || { cat "$calls" >&2; fail "$name : version de test ou non"; }
  fi
  # A refused packing leaves no package behind.
  [ ! -e "$work/windows/package" ] || fail "$name : paquet Windows écrit"
done <<TXT
sans clé|package||||1|REFUSÉ : ni QUILLSTONE_SIGNING_KEY ni QUILLSTONE_UPDATE_PUBKEY|-|
clé publique seule|package||$signing_pub||1|REFUSÉ : QUILLSTONE_UPDATE_PUBKEY sans QUILLSTONE_SIGNING_KEY|-|
clés qui ne vont pas ensemble|package|$work/signing.key|$other_pub||1|REFUSÉ : QUILLSTONE_UPDATE_PUBKEY n'est pas la clé publique|-|
clé de signature illisible|package|$work/missing.key|||1|REFUSÉ : QUILLSTONE_SIGNING_KEY ne désigne pas|-|
clé de signature seule|package|$work/signing.key|||97|Clé de mise à jour|$signing_pub|OFF
les deux clés|package|$work/signing.key|$signing_pub||97|Clé de mise à jour|$signing_pub|OFF
version de test demandée|package|||--unsigned-test-build|97|ATTENTION : version de test non signée||ON
Windows avec le réseau local et la clé|build-windows|$work/signing.key||windows|1|REFUSÉ : la clé de signature ne signe que les versions de sortie ; le préréglage windows|-|
Windows avec le réseau local, la clé et une version de test|build-windows|$work/signing.key||--unsigned-test-build windows|1|REFUSÉ : la clé de signature ne signe que les versions de sortie|-|
Windows sans clé|build-windows|||windows|1|REFUSÉ : ni QUILLSTONE_SIGNING_KEY ni QUILLSTONE_UPDATE_PUBKEY|-|
paquet Windows avec le réseau local et la clé|package-windows|$work/signing.key||$work/windows|1|REFUSÉ : package-windows : $work/windows n'est pas une version de sortie|-|
paquet Windows de sortie sans clé|package-windows|||$work/windows-release|1|QUILLSTONE_SIGNING_KEY manquant|-|
TXT
echo "scripts/package, build-windows, package-windows : refus sans clé ou hors version de sortie, clé publique tirée de la clé de signature"
