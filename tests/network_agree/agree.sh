#!/usr/bin/env bash
# Configures a second build of the project for another network (changed domains, hosts and
# services), builds the page's network module and a printer of the core's configuration there,
# and checks that both name the same addresses. Usage: agree.sh <source dir>
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DQUILLSTONE_BUILD_SHELL=OFF -DQUILLSTONE_BUILD_BENCH=OFF \
  -DQS_DOMAIN_1=autre-studio.example -DQS_DOMAIN_2=autre-marque.example -DQS_DOMAIN_3=autre-ile.example \
  -DQS_DEFAULT_SITE=https://www.autre-studio.example -DQS_HOST_SUMMIT=sommet.autre-marque.example \
  -DQS_STATUS_SERVICE=https://statut.autre-ile.example -DQS_DISCORD_INVITE=autre >/dev/null
cmake --build "$work/build" --target quillstone_page_network qs_print_network >/dev/null
node "$src/tests/network_agree/compare.mjs" "$work/build/generated-pages/js/reseau.js" \
  "$work/build/tests/qs_print_network" autre-studio.example
