#!/usr/bin/env bash
# Cross-builds orvctl for another architecture the way a distribution does,
# in a Debian 12 root (run as root inside it): the cross compilers and the
# target's -dev libraries from the archive, the toolchain file of
# cmake/toolchains/, target binaries run by qemu-user. It fails when
#   - the build warns, plainly or with the distribution's flags
#     (dpkg-buildflags for the target architecture);
#   - a test fails under the emulator (a test skips only where emulation
#     cannot host it, with its reason);
#   - `status` in any of its forms prints other bytes than the native amd64
#     tool against the same simulator;
#   - the package does not name the architecture, or its Depends cannot be
#     met by the archive for that architecture.
# Usage: scripts/cross-road.sh ARCH [SOURCE]   (ARCH: s390x, i386, arm64,
# armhf; SOURCE: the source tree, by default the one holding this script).
# Builds in /var/tmp/orv-cross-ARCH; idempotent: a second run reinstalls
# nothing and rebuilds from scratch.
set -euo pipefail
arch=${1:?usage: cross-road.sh ARCH [SOURCE]}
src=$(cd "${2:-$(dirname "$0")/..}" && pwd)
start=$(date +%s)
work=/var/tmp/orv-cross-$arch
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
step() { echo "== cross $arch ($(($(date +%s) - start)) s): $*"; }
fail() {
  echo "== cross $arch: FAILED after $(($(date +%s) - start)) s: $*" >&2
  exit 1
}

case $arch in
  s390x) triplet=s390x-linux-gnu qemu=qemu-s390x-static ;;
  i386) triplet=i686-linux-gnu qemu="" ;;
  arm64) triplet=aarch64-linux-gnu qemu=qemu-aarch64-static ;;
  armhf) triplet=arm-linux-gnueabihf qemu=qemu-arm-static ;;
  *) fail "unknown architecture $arch (s390x, i386, arm64, armhf)" ;;
esac
if [ "$(id -u)" -ne 0 ]; then fail "runs as root, in a root of its own: it installs packages"; fi

# --- Packages. The build machine's tools, the cross compiler and the
# emulator are amd64; the libraries the tool and the tests link are the
# target's. The archive's suites other than bookworm's main carry amd64 only
# here: a :ARCH library at a newer version there would pull its amd64 twin up
# and remove the native tools built against the old one.
host_packages=(
  build-essential cmake ninja-build pkg-config git file dpkg-dev ca-certificates
  "g++-12-$triplet" qemu-user-static
  protobuf-compiler protobuf-compiler-grpc
  python3 python3-yaml python3-ruamel.yaml openssl util-linux time jq
  zsh fish man-db groff-base zbar-tools
  # the native tool, for the comparison of its output
  libnghttp2-dev libprotobuf-dev libfmt-dev nlohmann-json3-dev libicu-dev
  libcurl4-openssl-dev libidn2-dev libqrencode-dev
)
target_packages=(
  libc6-dev libstdc++-12-dev libnghttp2-dev libprotobuf-dev libgrpc++-dev
  libcurl4-openssl-dev libidn2-dev libssl-dev zlib1g-dev libqrencode-dev
  libyaml-dev libicu-dev libfmt-dev libgtest-dev libgmock-dev libcpp-httplib-dev
)
step "packages"
export DEBIAN_FRONTEND=noninteractive
wanted=("${host_packages[@]}" "${target_packages[@]/%/:$arch}")
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    dpkg --add-architecture "$arch"
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
step "packages ready"

toolchain=$src/cmake/toolchains/$arch.cmake
if [ -n "$qemu" ]; then
  emulator=("$(command -v "$qemu")" -L /)
else
  emulator=()
fi
mkdir -p "$work"

# build DIR LOG CMAKE-ARGS...: configures and builds in $work/DIR, warnings
# as errors; a warning of any other kind in the log (the linker's, CMake's)
# fails it too.
build() {
  local dir=$work/$1 log=$work/$2
  shift 2
  rm -rf "$dir"
  if ! { cmake -G Ninja -S "$src" -B "$dir" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" &&
    cmake --build "$dir" -j "$jobs"; } >"$log" 2>&1; then
    tail -40 "$log"
    fail "the build in $dir failed (log: $log)"
  fi
  if grep -i 'warning' "$log"; then fail "the build in $dir warned (log: $log)"; fi
}

# --- The cross builds: plain (the development build), and with the
# distribution's flags for the target, which is tested and packed.
step "cross build, debug"
build debug debug.log -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Debug
step "cross build with the flags of dpkg-buildflags for $arch"
export DEB_HOST_ARCH=$arch
build distro distro.log -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=None \
  -DORV_DPKG_BUILDFLAGS=ON -DCMAKE_INSTALL_PREFIX=/usr
unset DEB_HOST_ARCH
for f in orvctl orvd-sim share/man/man1/orvctl.1.gz share/completions/orvctl.bash \
  share/completions/orvctl.zsh share/completions/orvctl.fish; do
  [ -s "$work/distro/$f" ] || fail "the build made no $f"
done
file -L "$work/distro/orvctl" | grep -q "$(case $arch in
  s390x) echo 'IBM S/390' ;; i386) echo 'Intel 80386' ;; arm64) echo 'ARM aarch64' ;;
  armhf) echo 'ARM, EABI5' ;; esac)" || fail "orvctl is not an $arch binary: $(file -L "$work/distro/orvctl")"

# --- The suite, each target binary started through the emulator. It runs
# as root (the tests that need another user run as nobody).
step "ctest${qemu:+ under $qemu}"
if ! (cd "$work/distro" && ctest -j "$jobs" --timeout 600 >"$work/ctest.log" 2>&1); then
  grep -A40 'tests passed' "$work/ctest.log" || tail -40 "$work/ctest.log"
  fail "ctest failed (log: $work/ctest.log, $work/distro/Testing/Temporary/LastTest.log)"
fi
grep 'tests passed' "$work/ctest.log"
# Each skipped test with its reason. A test may skip only where emulation
# cannot host it, and says so: every other skip is a missing prerequisite.
sed -n '/The following tests did not run/,/^$/p' "$work/ctest.log"
grep -h '^skipped: ' "$work/distro/Testing/Temporary/LastTest.log" | sort -u || true
not_emulation=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$work/ctest.log" |
  while read -r name; do
    awk -v t="$name" '$0 ~ /^[0-9]+\/[0-9]+ Testing: / { on = ($3 == t) }
      on && /emulat/ { found = 1 } END { exit !found }' \
      "$work/distro/Testing/Temporary/LastTest.log" || echo "$name"
  done)
[ -z "$not_emulation" ] || fail "skipped for another reason than emulation: $not_emulation"

# --- The native tool, and `status` in every form against the simulator:
# the same bytes from both, stdout, stderr and exit status.
step "native build of the tool alone"
build native native.log -DCMAKE_BUILD_TYPE=None -DORV_BUILD_TESTS=OFF -DORV_BUILD_SIM=OFF
step "status: native and $arch against the simulator"
cmp_dir=$work/compare
rm -rf "$cmp_dir"
mkdir -p "$cmp_dir"
cat >"$cmp_dir/odd-peers.json" <<'PEERS'
[
  {"host_name": "héllo-wörld", "dns_name": "hello.example.net.", "addrs": ["100.64.0.9", "fd7a::9"],
   "os": "linux", "online": true, "exit_node_option": true, "exit_node": true,
   "primary_routes": ["10.0.0.0/8", "fd00::/64"], "user_login_name": "ann@example.net",
   "last_seen": "2026-01-02T03:04:05Z", "stable_id": "nX1", "display_name": "Ann's"},
  {"host_name": "bidi\u202eevil", "addrs": ["100.64.0.10"], "online": false, "os": "windows",
   "last_seen": "not a time"},
  {"host_name": "ctl\u0007bell\u0085", "addrs": ["100.64.0.11", "bogus"], "online": true},
  {"host_name": "yes", "dns_name": "1e3.", "addrs": ["100.64.0.12"], "online": true},
  {"host_name": "ασδφ 漢字 🙂", "addrs": [], "online": true, "is_self": true}
]
PEERS
forms=("" "--all" "--no-peers" "-f json" "-f json --all" "-f json --no-peers"
  "--format=yaml --all" "-f json --all --no-peers")
compared=0 bytes=0
compare() {
  local name=$1 sock=$2 i form out rc
  for i in "${!forms[@]}"; do
    form=${forms[$i]}
    for tool in native cross; do
      out=$cmp_dir/$name.$i.$tool
      rc=0
      # shellcheck disable=SC2086  # the form's words
      if [ $tool = native ]; then
        "$work/native/orvctl" --socket "$sock" status $form >"$out.out" 2>"$out.err" || rc=$?
      else
        "${emulator[@]}" "$work/distro/orvctl" --socket "$sock" status $form >"$out.out" \
          2>"$out.err" || rc=$?
      fi
      echo "exit $rc" >>"$out.err"
    done
    out=$cmp_dir/$name.$i
    if ! cmp -s "$out.native.out" "$out.cross.out" || ! cmp -s "$out.native.err" "$out.cross.err"
    then
      diff "$out.native.out" "$out.cross.out" | head -20 || true
      diff "$out.native.err" "$out.cross.err" | head -5 || true
      fail "status${form:+ $form} ($name): the $arch tool prints other bytes than the native one"
    fi
    compared=$((compared + 1))
    bytes=$((bytes + $(wc -c <"$out.cross.out")))
  done
}
sims=()
stop_sims() { for p in "${sims[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done; sims=(); }
trap stop_sims EXIT
# sim NAME ARGS...: the $arch simulator on $cmp_dir/NAME.sock, once it listens.
sim() {
  local name=$1
  shift
  "${emulator[@]}" "$work/distro/orvd-sim" --socket "$cmp_dir/$name.sock" "$@" \
    >"$cmp_dir/$name.sim.log" 2>&1 &
  sims+=($!)
  for _ in $(seq 300); do
    grep -qs listening "$cmp_dir/$name.sim.log" && return 0
    sleep 0.1
  done
  fail "orvd-sim $* did not start: $(cat "$cmp_dir/$name.sim.log")"
}
sim demo --state Running
sim login
sim stopped --state Stopped --no-pexa
sim odd --state Running --peers "$cmp_dir/odd-peers.json"
sim many --state Running --peers 2000
sim failing --state Running --fault GetStatus=Unavailable:"daemon busy ‮"
for name in demo login stopped odd many failing; do compare $name "$cmp_dir/$name.sock"; done
compare absent "$cmp_dir/nothing.sock"
stop_sims
echo "status: $compared runs ($bytes bytes of output), the same from the native and the $arch tool"

# --- The package: named for its architecture, and its Depends met by the
# archive for it: apt resolves them from nothing installed (an empty dpkg
# status), as on a new machine of that architecture.
step "package"
rm -rf "$work/package"
(cd "$work/distro" && cpack -G DEB -B "$work/package") >"$work/cpack.log" 2>&1 ||
  { tail -30 "$work/cpack.log"; fail "cpack failed (log: $work/cpack.log)"; }
debs=("$work"/package/orvctl_*_"$arch".deb)
deb=${debs[0]}
[ -f "$deb" ] || fail "no orvctl_*_$arch.deb in $work/package: $(ls "$work/package")"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] ||
  fail "$deb says Architecture: $(dpkg-deb -f "$deb" Architecture)"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
: >"$work/empty-status"
if ! apt-get install --simulate -o Dir::State::status="$work/empty-status" \
  -o APT::Architecture="$arch" "$deb" >"$work/apt-simulate.log" 2>&1; then
  cat "$work/apt-simulate.log"
  fail "the Depends of $deb cannot be met for $arch"
fi
echo "apt would install $(grep -c '^Inst ' "$work/apt-simulate.log") packages with it"

echo "== cross $arch: PASSED in $(($(date +%s) - start)) s ($(basename "$deb"))"
