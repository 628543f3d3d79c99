# Sourced by scripts/package and scripts/build-windows: settles the update key before anything is
# built, since its public half goes into the program. Reads QUILLSTONE_SIGNING_KEY (a minisign
# secret key, unencrypted, or its password on standard input) and QUILLSTONE_UPDATE_PUBKEY
# (which, when set, must be that key's public half), `unsigned` (1 for --unsigned-test-build),
# `release` (1 when the preset built is a release: local network compiled out), `preset` and
# `script` (for the messages). Leaves: `keys` (a temporary folder, removed
# by the caller), `key` (empty for an unsigned test build), `pubkey` (Base64 of the public-key
# text, empty for an unsigned test build), `unsigned_flag` (ON for an unsigned test build, the
# value of -DQUILLSTONE_UNSIGNED_TEST_BUILD) and `with_key` (runs minisign with the password).
refuse() {
  echo "REFUSÉ : $*" >&2
  echo "Pour une version de test qui ne pourra pas se mettre à jour : $script --unsigned-test-build" >&2
  exit 1
}

# The key is settled before anything is built: the public half goes into the program.
keys=$(mktemp -d)
trap 'rm -rf "$keys"' EXIT
key=${QUILLSTONE_SIGNING_KEY:-}
password=""
encrypted=0
pubkey=""
# minisign with the key's password on its standard input when the key has one.
with_key() {
  if ((encrypted)); then printf '%s\n' "$password" | "$@"; else "$@" </dev/null; fi
}
if [ -n "$key" ]; then
  # The studio's key signs only what every player may install: a build that honours the local
  # network's override (QUILLSTONE_DEVNET) must never carry a release's signature.
  if [ "${release:-0}" != 1 ]; then
    echo "REFUSÉ : la clé de signature ne signe que les versions de sortie ; le préréglage ${preset:-?} garde le réseau local (QUILLSTONE_DEVNET)" >&2
    echo "Sans QUILLSTONE_SIGNING_KEY : $script --unsigned-test-build ${preset:-}" >&2
    exit 1
  fi
  [ -f "$key" ] && [ -r "$key" ] || refuse "QUILLSTONE_SIGNING_KEY ne désigne pas un fichier lisible : $key"
  command -v minisign >/dev/null || scripts/setup
  # An encrypted key ("Sc": scrypt) asks for its password; it is read once and given to both
  # minisign calls.
  if [ "$(sed -n 2p "$key" | base64 -d 2>/dev/null | head -c 4 | tail -c 2 | tr -d '\0')" = "Sc" ]; then
    encrypted=1
    IFS= read -r password || true
  fi
  with_key minisign -R -s "$key" -p "$keys/update.pub" >/dev/null 2>&1 \
    || refuse "clé publique impossible à tirer de QUILLSTONE_SIGNING_KEY (mot de passe ?)"
  pubkey=$(base64 -w0 <"$keys/update.pub")
  if [ -n "${QUILLSTONE_UPDATE_PUBKEY:-}" ] && [ "$QUILLSTONE_UPDATE_PUBKEY" != "$pubkey" ]; then
    refuse "QUILLSTONE_UPDATE_PUBKEY n'est pas la clé publique de QUILLSTONE_SIGNING_KEY"
  fi
  echo "Clé de mise à jour : $(sed -n 1p "$keys/update.pub")"
elif ((unsigned)); then
  echo "ATTENTION : version de test non signée : le launcher n'aura pas de clé de mise à jour (« configuration invalide ») et l'archive sera signée avec une clé jetable" >&2
elif [ -n "${QUILLSTONE_UPDATE_PUBKEY:-}" ]; then
  refuse "QUILLSTONE_UPDATE_PUBKEY sans QUILLSTONE_SIGNING_KEY : l'archive ne serait pas signée avec la clé que le launcher accepte"
else
  refuse "ni QUILLSTONE_SIGNING_KEY ni QUILLSTONE_UPDATE_PUBKEY : un launcher construit sans clé ne pourrait jamais se mettre à jour"
fi
unsigned_flag=OFF
[ -n "$key" ] || unsigned_flag=ON

