#!/usr/bin/env bash
# Builds and tests the tree on the other roads a distribution takes, each in a
# Debian root of its own made with debootstrap from this machine's Debian
# mirror:
#   trixie, sid  Debian 13 and unstable: the README's prerequisites and test
#                command (scripts/deps.sh, scripts/test.sh), then the build a
#                distribution makes (scripts/distro-build.sh)
#   clang        Debian 12 with clang 16: the tool and the tests built by a plain
#                clang configure (CC/CXX only), then the whole suite
#   clang19      the same on Debian 13 with clang 19
#   s390x, i386, arm64, armhf
#                a Debian 12 root: scripts/cross-road.sh ARCH cross-builds, runs
#                the tests under qemu-user and compares the status output
#                with a native build's
#   all          every road above, one after the other
# Each road's result and time are printed at the end; the output of each is
# in ROOTS/ROAD.log. Exits non-zero when a road failed.
#
# A root is made once and reused (ROOTS/ROAD; a half-made one is made anew);
# the tracked files of the tree are copied into it afresh at every run
# (/src/orvctl, a git repository of their own). /proc, /sys, /dev, /dev/pts
# and a new /dev/shm are mounted in a mount namespace of the run's own, so
# that nothing stays mounted when it ends, however it ends. Runs as root.
# Settings (environment):
#   ORV_ROOTS   where the roots and logs live (default /var/tmp/orv-roots;
#               outside the source tree)
#   ORV_MIRROR  the Debian mirror (default: the first one of this machine's
#               APT sources, else http://deb.debian.org/debian)
# Usage: scripts/roads.sh ROAD...
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
roots=${ORV_ROOTS:-/var/tmp/orv-roots}
all_roads=(trixie sid clang clang19 s390x i386 arm64 armhf)

usage() {
  echo "usage: scripts/roads.sh ROAD...   (ROAD: ${all_roads[*]} all)" >&2
  exit 2
}
if [ $# -eq 0 ]; then usage; fi
roads=()
for r in "$@"; do
  if [ "$r" = all ]; then
    roads+=("${all_roads[@]}")
  elif [[ " ${all_roads[*]} " == *" $r "* ]]; then
    roads+=("$r")
  else
    usage
  fi
done
if [ "$(id -u)" -ne 0 ]; then
  echo "roads.sh runs as root: it makes Debian roots and mounts into them" >&2
  exit 1
fi
for tool in debootstrap unshare chroot git; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "roads.sh needs $tool (scripts/deps.sh installs it)" >&2
    exit 1
  fi
done

mirror() {
  if [ -n "${ORV_MIRROR:-}" ]; then
    echo "$ORV_MIRROR"
    return
  fi
  local found
  found=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
    sed -n 's|^URIs: *\(https\?://[^ ]*/debian\)/\?$|\1|p' | head -n 1)
  if [ -z "$found" ]; then
    found=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      sed -n 's|^deb  *\(https\?://[^ ]*/debian\)/\? .*|\1|p' | head -n 1)
  fi
  echo "${found:-http://deb.debian.org/debian}"
}

suite_of() {
  case $1 in
    trixie | clang19) echo trixie ;;
    sid) echo sid ;;
    *) echo bookworm ;;
  esac
}

# The commands each road runs in its root, in /src/orvctl.
script_of() {
  case $1 in
    trixie | sid)
      echo 'scripts/deps.sh && scripts/test.sh && scripts/distro-build.sh'
      ;;
    clang | clang19)
      local v=16
      if [ "$1" = clang19 ]; then v=19; fi
      echo "scripts/deps.sh && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq" \
        "--no-install-recommends clang-$v >/dev/null &&" \
        "CC=clang-$v CXX=clang++-$v cmake -S . -B build/clang -G Ninja" \
        "-DCMAKE_BUILD_TYPE=Debug >/dev/null && cmake --build build/clang &&" \
        "ctest --test-dir build/clang --output-on-failure -j \"\$(nproc)\""
      ;;
    *)
      echo "test -x scripts/cross-road.sh || { echo 'scripts/cross-road.sh is not in this tree'; exit 1; };" \
        "scripts/cross-road.sh $1"
      ;;
  esac
}

# Makes ROOTS/ROAD with debootstrap unless a finished one is there.
make_root() {
  local road=$1 suite root
  suite=$(suite_of "$road")
  root=$roots/$road
  if [ -f "$root/.orv-root" ]; then return; fi
  rm -rf "$root"
  echo "== $road: debootstrap $suite from $(mirror)"
  debootstrap --variant=minbase "$suite" "$root" "$(mirror)"
  # Unstable's Release file may be older than its validity date on a mirror
  # that keeps a snapshot.
  if [ "$suite" = sid ]; then
    echo 'Acquire::Check-Valid-Until "false";' >"$root/etc/apt/apt.conf.d/99orv-valid-until"
  fi
  echo "$suite" >"$root/.orv-root"
}

# The tracked files of the tree (staged ones included), as they are in the
# work tree, into a git
# repository of their own in the root (scripts read the file list from git).
copy_source() {
  local root=$1
  rm -rf "$root/src/orvctl"
  mkdir -p "$root/src/orvctl"
  git -C "$src" ls-files -z --cached |
    (cd "$src" && xargs -0 tar -cf - --no-recursion) | tar -xf - -C "$root/src/orvctl"
  git -C "$root/src/orvctl" init -q
  git -C "$root/src/orvctl" add -A
  git -C "$root/src/orvctl" -c user.name=roads -c user.email=roads@localhost commit -qm tree
}

# Runs the road's commands in its root, in a mount namespace of its own.
run_in_root() {
  local road=$1 root=$roots/$1 script
  script=$(script_of "$road")
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # shellcheck disable=SC2016 # expanded by the inner shell
  unshare --mount --propagation private -- bash -euc '
    root=$1
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount --bind /dev "$root/dev"
    mount --bind /dev/pts "$root/dev/pts"
    mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
    exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      bash -euc "cd /src/orvctl && $2"
  ' roads "$root" "$script"
}

mkdir -p "$roots"
results=()
failed=0
for road in "${roads[@]}"; do
  log=$roots/$road.log
  start=$(date +%s)
  echo "== $road: running (log: $log)"
  status=passed
  if ! { make_root "$road" && copy_source "$roots/$road" && run_in_root "$road"; } >"$log" 2>&1; then
    status=FAILED
    failed=1
    tail -n 40 "$log"
  fi
  took=$(($(date +%s) - start))
  results+=("$(printf '%-8s %-6s %dm%02ds' "$road" "$status" $((took / 60)) $((took % 60)))")
  echo "== $road: $status in $((took / 60))m$((took % 60))s"
done
echo "== roads:"
printf '%s\n' "${results[@]}"
exit $failed
