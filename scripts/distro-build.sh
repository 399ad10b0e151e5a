#!/usr/bin/env bash
# Builds, tests and installs orvctl the way a distribution's package build
# does it, and fails when any of it goes wrong: CMake's default generator
# (Unix Makefiles), CMAKE_BUILD_TYPE=None with the flags of dpkg-buildflags,
# the tests run by ctest as an unprivileged user without a terminal, then
# `make install` with DESTDIR into a scratch root. Fails when a test fails,
# when the install fails, when anything is installed outside the scratch root,
# or when a test wrote anything outside the build tree and its $TMPDIR.
# Usage: scripts/distro-build.sh [WORK]   (WORK: a new directory below
# ${TMPDIR:-/tmp} by default; removed at the end when the build passed)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d "${TMPDIR:-/tmp}/orv-distro.XXXXXX")}
# The tests run as a user of their own, made for the run and removed after
# it, so that what it wrote is told apart from what anything else on the
# machine writes meanwhile.
user=orv-distro-test
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
step() { echo "== distro build: $*"; }

if [ "$(id -u)" -ne 0 ]; then
  echo "distro-build.sh runs as root: it runs the tests as $user and installs" >&2
  exit 1
fi
made_user=0
if ! id -u "$user" >/dev/null 2>&1; then
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
  made_user=1
fi
trap '[ "$made_user" = 1 ] && userdel "$user" 2>/dev/null; true' EXIT

# The tree as a source package has it (the files git knows), readable by the
# test user; the build directory, its $TMPDIR and $HOME of its own.
step "copying the source to $work/src"
rm -rf "$work/src" "$work/build" "$work/root"
mkdir -p "$work/src" "$work/build" "$work/tmp"
chmod 755 "$work"  # mktemp -d makes it 0700
git -C "$src" ls-files -z --cached --others --exclude-standard |
  (cd "$src" && xargs -0 tar -cf - --no-recursion) | tar -xf - -C "$work/src"

# The flags as debhelper gives them to CMake: CMake reads CFLAGS, CXXFLAGS
# and LDFLAGS, and no CPPFLAGS, which go with the compiler flags. Asked in
# the source tree, whose path they map to "." in the debug information.
eval "$(cd "$work/src" && dpkg-buildflags --export=sh)"
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"
unset CPPFLAGS
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$work"
fi
step "configuring (CMAKE_BUILD_TYPE=None, CXXFLAGS $CXXFLAGS)"
cmake -S "$work/src" -B "$work/build" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_INSTALL_SYSCONFDIR=/etc -DCMAKE_INSTALL_LOCALSTATEDIR=/var \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DCMAKE_INSTALL_LIBDIR=lib/"$(dpkg-architecture -qDEB_HOST_MULTIARCH)" >"$work/configure.log"
step "building with $jobs jobs"
make -C "$work/build" -j "$jobs" >"$work/build.log" 2>&1 || {
  tail -50 "$work/build.log"
  exit 1
}
# The distribution's flags turn on more warnings (_FORTIFY_SOURCE); they stay
# clean there too.
if grep -E 'warning:' "$work/build.log"; then
  echo "FAIL: the build warns under dpkg-buildflags' flags"
  exit 1
fi

step "testing as $user, without a terminal"
chown -R "$user:" "$work/build" "$work/tmp"
touch "$work/stamp"
setsid -w setpriv --reuid="$user" --regid="$(id -gn "$user")" --clear-groups \
  env HOME=/nonexistent TMPDIR="$work/tmp" \
  ctest --test-dir "$work/build" --output-on-failure -j "$jobs" </dev/null 2>&1 |
  tee "$work/ctest.log" | grep -vE '^ +Start |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed ' || true
grep -h 'skipped: ' "$work/build/Testing/Temporary/LastTest.log" | sort -u || true
grep -q '^100% tests passed' "$work/ctest.log" || {
  echo "FAIL: tests failed in the distribution-style build"
  exit 1
}
written=$(find / -xdev -user "$user" -newer "$work/stamp" -not -path "$work/build/*" \
  -not -path "$work/tmp/*" -not -path "$work/build" -not -path "$work/tmp" 2>/dev/null || true)
if [ -n "$written" ]; then
  echo "FAIL: the tests wrote outside the build tree and \$TMPDIR:"
  echo "$written"
  exit 1
fi

step "installing with DESTDIR=$work/root"
touch "$work/stamp"
make -C "$work/build" install DESTDIR="$work/root" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  exit 1
}
# The manifest names each file as installed without DESTDIR: each one is in
# the scratch root, and none of them appeared in the machine's own tree.
missing=$(while read -r f || [ -n "$f" ]; do [ -e "$work/root$f" ] || echo "$f"; done \
  <"$work/build/install_manifest.txt")
stray=$(find /usr /etc /var /opt -xdev -newer "$work/stamp" -name '*orv*' 2>/dev/null || true)
if [ -n "$missing$stray" ]; then
  echo "FAIL: installed outside $work/root:"
  echo "$missing$stray"
  exit 1
fi
[ -x "$work/root/usr/bin/orvctl" ] || {
  echo "FAIL: no $work/root/usr/bin/orvctl"
  exit 1
}
step "passed: $(grep -c "" "$work/build/install_manifest.txt") files installed below $work/root"
if [ $# -eq 0 ]; then rm -rf "$work"; fi
