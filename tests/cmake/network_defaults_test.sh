#!/bin/sh
# The configure-time network values: the default site address follows the first network domain
# unless it is given itself, also when the domain changes on a later configure of the same build,
# in the core and in the pages alike.
# Usage: network_defaults_test.sh <source folder>
set -eu
src=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/project"
cat > "$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(network_defaults NONE)
include("$src/cmake/network.cmake")
configure_file("$src/src/site/network_defaults.hpp.in" "\${CMAKE_BINARY_DIR}/network_defaults.hpp")
CMAKE

site_of() {  # <build folder> <cmake options...>
    build=$1
    shift
    cmake -S "$work/project" -B "$build" "$@" >/dev/null
    sed -n 's/^#define QS_DEFAULT_SITE "\(.*\)"$/\1/p' "$build/network_defaults.hpp"
}

fail=0
check() {  # <what> <got> <wanted>
    if [ "$2" = "$3" ]; then
        echo "ok: $1"
    else
        echo "ÉCHEC: $1: « $2 » au lieu de « $3 »"
        fail=1
    fi
}

check "default" "$(site_of "$work/a")" "https://quillstone.example"
check "only the domain given" "$(site_of "$work/b" -DQS_DOMAIN_1=exemple.test)" "https://exemple.test"
check "domain changed on a later configure" "$(site_of "$work/a" -DQS_DOMAIN_1=autre.test)" "https://autre.test"
check "site given itself" \
    "$(site_of "$work/c" -DQS_DOMAIN_1=exemple.test -DQS_DEFAULT_SITE=https://www.exemple.test)" \
    "https://www.exemple.test"

# The pages' network module is written by its own script from the same values.
page_site() {  # <cmake options...>
    cmake "$@" -DOUT="$work/reseau.js" -P "$src/cmake/page_network.cmake" >/dev/null
    sed -n "s/^  siteParDefaut: '\(.*\)',\$/\1/p" "$work/reseau.js"
}
check "pages: default" "$(page_site)" "https://quillstone.example"
check "pages: only the domain given" "$(page_site -DQS_DOMAIN_1=exemple.test)" "https://exemple.test"
check "pages: site given itself" "$(page_site -DQS_DEFAULT_SITE=https://www.exemple.test)" \
    "https://www.exemple.test"
exit $fail
