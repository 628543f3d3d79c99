#!/usr/bin/env bash
# scripts/package settles the update key before it builds anything: it refuses a release whose
# launcher could never update itself, and gives the program the public half of the signing key.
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

# name | signing key | update public key | argument | expected exit | text said | key given to cmake
while IFS='|' read -r name key pub arg code text given; do
  calls="$work/calls-$name"
  : >"$calls"
  QS_CMAKE_CALLS="$calls" PATH="$work/bin:$PATH" QUILLSTONE_SIGNING_KEY="$key" QUILLSTONE_UPDATE_PUBKEY="$pub" \
    "$src/scripts/package" $arg >"$work/out-$name" 2>"$work/err-$name" </dev/null
  rc=$?
  [ "$rc" = "$code" ] || { cat "$work/err-$name" >&2; fail "$name : code $rc au lieu de $code"; }
  grep -qF -- "$text" "$work/out-$name" "$work/err-$name" || { cat "$work/err-$name" >&2; fail "$name : pas de « $text »"; }
  if [ "$given" = "-" ]; then
    [ ! -s "$calls" ] || fail "$name : la construction a commencé"
  else
    grep -qxF -- "-DQUILLSTONE_UPDATE_PUBKEY=$given" "$calls" || { cat "$calls" >&2; fail "$name : clé donnée à cmake"; }
  fi
done <<TXT
sans clé||||1|REFUSÉ : ni QUILLSTONE_SIGNING_KEY ni QUILLSTONE_UPDATE_PUBKEY|-
clé publique seule||$signing_pub||1|REFUSÉ : QUILLSTONE_UPDATE_PUBKEY sans QUILLSTONE_SIGNING_KEY|-
clés qui ne vont pas ensemble|$work/signing.key|$other_pub||1|REFUSÉ : QUILLSTONE_UPDATE_PUBKEY n'est pas la clé publique|-
clé de signature illisible|$work/missing.key|||1|REFUSÉ : QUILLSTONE_SIGNING_KEY ne désigne pas|-
clé de signature seule|$work/signing.key|||97|Clé de mise à jour|$signing_pub
les deux clés|$work/signing.key|$signing_pub||97|Clé de mise à jour|$signing_pub
version de test demandée|||--unsigned-test-build|97|ATTENTION : version de test non signée|
TXT
echo "scripts/package : refus sans clé, clé publique tirée de la clé de signature"
