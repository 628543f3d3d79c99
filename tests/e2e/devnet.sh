# Shared by the end-to-end scripts (sourced): the failure message and starting the local network.

fail() { echo "ÉCHEC : $*" >&2; exit 1; }

# start_devnet <quillstone-devnet> <folder> [option...]: starts the local network in the background
# (its process id in devnet_pid) and waits until it is ready, at most two minutes.
start_devnet() {
  local binary=$1 dir=$2
  shift 2
  "$binary" --dir "$dir/net" "$@" >"$dir/devnet.out" 2>"$dir/devnet.err" &
  devnet_pid=$!
  for _ in $(seq 1 240); do
    grep -q '^ready ' "$dir/devnet.out" 2>/dev/null && return 0
    kill -0 "$devnet_pid" 2>/dev/null || { cat "$dir/devnet.err" >&2; fail "le réseau local n'a pas démarré"; }
    sleep 0.5
  done
  fail "le réseau local n'est pas prêt"
}
