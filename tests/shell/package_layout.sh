#!/bin/bash
# Packs the build into a Debian package with cpack, as a packager would, and
# checks the package: the zsh completion where Debian's zsh reads it whatever
# prefix the build directory was configured with (/usr/local in the debug
# build; install_layout.sh checks an install below another prefix), the
# relations (Depends, Built-Using) and the copyright file made from the link,
# and an install and purge in an empty root that leave nothing behind.
#
# Usage: package_layout.sh <orvctl binary in the top build directory>
set -u
here=$(dirname "$0")
# shellcheck source=lib/common.sh
source "$here/lib/common.sh"

open_build_dir "$1" CPackConfig.cmake "a configured build directory"
need_command dpkg-deb dpkg
need_command dpkg-shlibdeps dpkg-dev
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# --- The package.
if ! (cd "$build" && cpack -G DEB -B "$tmp/out") >"$tmp/cpack.log" 2>&1; then
    echo "FAIL: cpack: $(cat "$tmp/cpack.log")"
    exit 1
fi
debs=("$tmp"/out/*.deb)
deb=${debs[0]}
[[ -f $deb ]] || {
    echo "FAIL: cpack made no .deb"
    exit 1
}

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's,^\./,/,' >"$tmp/files"
for f in /usr/bin/orvctl /usr/share/man/man1/orvctl.1.gz \
    /usr/share/bash-completion/completions/orvctl /usr/share/zsh/vendor-completions/_orvctl \
    /usr/share/fish/vendor_completions.d/orvctl.fish /usr/share/doc/orvctl/copyright \
    /usr/share/doc/orvctl/changelog.gz; do
    grep -qx "$f" "$tmp/files" || fail "not in the package: $f"
done
grep -q site-functions "$tmp/files" && fail "the package has a site-functions directory"
# Debian's zsh reads the directory the package uses without any setting.
if have zsh; then
    zsh -f -c 'print -rl -- $fpath' | grep -qx /usr/share/zsh/vendor-completions ||
        fail "zsh's default fpath lacks /usr/share/zsh/vendor-completions"
fi

# --- Relations. libcurl, libidn2 and libqrencode are loaded at run time, so
# they are named by hand; the shared libraries of the link come from
# dpkg-shlibdeps.
depends=$(dpkg-deb -f "$deb" Depends)
# Debian 13's libcurl4t64 first (armhf has no libcurl4 there), Debian 12's
# libcurl4 as the alternative.
curl="libcurl4t64 (>= 7.85.0) | libcurl4 (>= 7.85.0)"
[[ $depends == *"$curl"* ]] || fail "Depends lacks $curl: $depends"
[[ $depends == *"libidn2-0 (>= 2.0.0)"* ]] || fail "Depends lacks libidn2-0 (>= 2.0.0): $depends"
[[ $depends == *"libqrencode4"* ]] || fail "Depends lacks libqrencode4: $depends"
[[ $depends == *"libc6 (>="* ]] || fail "Depends lacks libc6 from dpkg-shlibdeps: $depends"
built_using=$(dpkg-deb -f "$deb" Built-Using)
arch=$(dpkg-deb -f "$deb" Architecture)
expect "Built-Using as found in the link" "$(cat "$build/debian/built-using")" "$built_using"

# Each source package in Built-Using has its paragraph in the copyright file,
# and is there for a reason the link shows: a static library of it whose
# members the linker took, or headers of it that the tool's objects include.
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/orvctl/copyright >"$tmp/copyright"
sed -n '/^Files: \*$/q; p' "$tmp/copyright" >"$tmp/header"
map_archives=$(sed -n '/^Discarded input sections/q; s/^\(\/[^ (]*\.a\)(.*/\1/p' "$build/orvctl.map" |
    xargs -r realpath -m | sort -u)
IFS=, read -ra sources <<<"$built_using"
for item in "${sources[@]}"; do
    src=$(awk '{print $1}' <<<"$item")
    line=$(grep -E "^ - $src: " "$tmp/header")
    if [[ -z $line ]]; then
        fail "Built-Using names $src, the copyright file does not"
        continue
    fi
    pkg=$(sed -E 's/.*\(([^)]+)\)$/\1/' <<<"$line")
    case $line in
    *"static library linked in"*)
        # The instance of the package's architecture, where a multiarch
        # machine has several.
        dpkg-query -W "$pkg:$arch" >/dev/null 2>&1 && pkg=$pkg:$arch
        dpkg-query -L "$pkg" | grep '\.a$' | sort -u | comm -12 - <(echo "$map_archives") |
            grep -q . || fail "$src: no archive member of $pkg in the link map"
        ;;
    esac
done
# Every licence named has its text.
grep '^License: ' "$tmp/copyright" | sort | uniq -c | awk '$1 < 2 {$1 = ""; print}' |
    while read -r lonely; do echo "FAIL: no text for $lonely"; done | tee "$tmp/lonely"
[[ -s $tmp/lonely ]] && failures=$((failures + 1))

# --- Install and purge in an empty root: nothing is left behind.
if [[ $(id -u) -eq 0 ]]; then
    root=$tmp/root
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
    touch "$root/var/lib/dpkg/status"
    # dpkg logs its actions in the root's directory only when told: without
    # --log they would go to this machine's /var/log/dpkg.log.
    dpkg_=(dpkg --root="$root" --log="$tmp/dpkg-actions.log")
    # A cross build's package is for an architecture foreign to this dpkg.
    if [[ $arch != "$(dpkg --print-architecture)" && $arch != all ]]; then
        "${dpkg_[@]}" --add-architecture "$arch"
    fi
    if "${dpkg_[@]}" --force-depends -i "$deb" >"$tmp/dpkg.log" 2>&1; then
        expect "installed tool runs" "$("$orvctl" --version)" "$(run_target "$root/usr/bin/orvctl" --version)"
        [[ -f $root/usr/share/zsh/vendor-completions/_orvctl ]] || fail "installed: no zsh script"
        "${dpkg_[@]}" --purge orvctl >>"$tmp/dpkg.log" 2>&1 || fail "purge: $(cat "$tmp/dpkg.log")"
        grep -q " status not-installed orvctl:" "$tmp/dpkg-actions.log" ||
            fail "dpkg did not log the purge in its own log"
        left=$(cd "$root" && find . -mindepth 1 -not -path ./var -not -path ./var/lib -not -path './var/lib/dpkg*')
        expect "files left after purge" "" "$left"
    else
        fail "dpkg -i: $(cat "$tmp/dpkg.log")"
    fi
else
    echo "note: not root, the install in an empty root is skipped"
fi

if ((failures > 0)); then
    echo "$failures package check(s) failed"
    exit 1
fi
echo "package layout: all checks passed ($(basename "$deb"))"
