#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking need,
# on Debian 12, 13 and unstable. Idempotent: packages already present are left
# alone; apt-get update runs only when something is missing.
#
# An entry "a|b" takes the first of its choices that the release has, and a
# choice "a,b" is several packages together. The format check's pinned
# formatter, clang-format-14, and the clang-tidy and clang of the checks and
# the fuzz build, version 16, exist on Debian 12 only: elsewhere the release's
# own version is installed, and the format check says what it needs.
# WITH_FUZZ=1 adds clang and its sanitizer runtimes for the fuzz preset.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libnghttp2-dev libprotobuf-dev protobuf-compiler
  libgrpc++-dev protobuf-compiler-grpc
  libcurl4-openssl-dev libidn2-dev libssl-dev zlib1g-dev
  libqrencode-dev zbar-tools
  nlohmann-json3-dev libyaml-dev libicu-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  python3 python3-yaml python3-ruamel.yaml openssl util-linux hyperfine time jq
  zsh fish man-db groff-base dpkg-dev 'clang-format-14|clang-format' 'clang-tidy-16|clang-tidy'
  lintian mandoc debootstrap file
)
if [ "${WITH_FUZZ:-0}" = 1 ]; then packages+=('clang-16,libclang-rt-16-dev|clang,libclang-rt-dev'); fi

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}
has_candidate() {
  local candidate
  candidate=$(apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: //p')
  [ -n "$candidate" ] && [ "$candidate" != "(none)" ]
}
# Succeeds when every package of the choice passes the test.
choice_is() {
  local test=$1 p
  local -a choice
  IFS=, read -ra choice <<<"$2"
  for p in "${choice[@]}"; do "$test" "$p" || return 1; done
}

wanted=()
for entry in "${packages[@]}"; do
  IFS='|' read -ra choices <<<"$entry"
  satisfied=0
  for c in "${choices[@]}"; do
    if choice_is installed "$c"; then satisfied=1 && break; fi
  done
  if [ $satisfied -eq 0 ]; then wanted+=("$entry"); fi
done
if [ ${#wanted[@]} -eq 0 ]; then exit 0; fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
missing=()
for entry in "${wanted[@]}"; do
  IFS='|' read -ra choices <<<"$entry"
  # With no choice available, the first is asked for, so that apt-get names it.
  pick=${choices[0]}
  for c in "${choices[@]}"; do
    if choice_is has_candidate "$c"; then pick=$c && break; fi
  done
  IFS=, read -ra pkgs <<<"$pick"
  missing+=("${pkgs[@]}")
done
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
