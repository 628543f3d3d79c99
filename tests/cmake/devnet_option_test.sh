#!/bin/sh
# The local-network override is off unless a build asks for it: a plain configure leaves it out,
# the developer and benchmark presets turn it on (the benchmarks' build is optimised, yet not a
# release), the release preset leaves it out, and a release configured with it stops at once.
# A release without the update key stops too, unless that configure asks for a test build by name
# (an earlier test build's answer does not carry over).
# Usage: devnet_option_test.sh <source folder>
set -u
src=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail=0
# <name> <wanted: ON, OFF or refused> <configure arguments...>
check() {
    name=$1
    want=$2
    shift 2
    build="$work/${folder:-$name}"
    # Only the configure step matters here: the window, tests and benchmarks are left out.
    if (cd "$src" && cmake "$@" -B "$build" -DQUILLSTONE_BUILD_SHELL=OFF \
        -DQUILLSTONE_BUILD_TESTS=OFF -DQUILLSTONE_BUILD_BENCH=OFF) >"$work/$name.out" 2>&1; then
        got=$(sed -n 's/^#define QS_DEVNET_ENABLED \([01]\)$/\1/p' "$build/src/generated/app_version.hpp")
        case $got in 1) got=ON ;; 0) got=OFF ;; *) got="no app_version.hpp" ;; esac
    elif grep -q 'QUILLSTONE_DEVNET=ON in a release build' "$work/$name.out"; then
        got=refused
    elif grep -q 'without the update key' "$work/$name.out"; then
        got=refused-no-key
    else
        got="configure failed: $(tail -n 5 "$work/$name.out")"
    fi
    if [ "$got" = "$want" ]; then
        echo "ok: $name"
    else
        echo "ÉCHEC: $name: « $got » au lieu de « $want »"
        fail=1
    fi
}

check plain OFF -S . -G Ninja
check plain-release-type OFF -S . -G Ninja -DCMAKE_BUILD_TYPE=Release
check dev ON --preset dev
check bench ON --preset bench
key=$(printf 'untrusted comment: minisign public key 0\nRWQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n' | base64 -w0)
check release OFF --preset release "-DQUILLSTONE_UPDATE_PUBKEY=$key"
check release-unsigned-test OFF --preset release -DQUILLSTONE_UPDATE_PUBKEY= -DQUILLSTONE_UNSIGNED_TEST_BUILD=ON
check release-without-key refused-no-key --preset release -DQUILLSTONE_UPDATE_PUBKEY=
# The same folder again, without asking: the test build's answer was not kept.
folder=release-unsigned-test
check release-again refused-no-key --preset release -DQUILLSTONE_UPDATE_PUBKEY=
folder=
check release-with-devnet refused --preset release -DQUILLSTONE_DEVNET=ON
check plain-release-flag-with-devnet refused -S . -G Ninja -DQUILLSTONE_RELEASE=ON -DQUILLSTONE_DEVNET=ON
exit $fail
