#!/bin/bash
# Installs the build into a scratch prefix and checks what a user gets: the
# tool, the completion scripts where bash-completion, zsh and fish look for
# them (the same scripts the tool prints), and a manual page that renders
# without warnings and documents every command and flag that --help shows,
# with the same texts and defaults.
#
# Usage: install_layout.sh <orvctl binary in the top build directory>
set -u
here=$(dirname "$0")
# shellcheck source=lib/common.sh
source "$here/lib/common.sh"

open_build_dir "$1" CMakeCache.txt "a build directory"

if ! cmake --install "$build" --prefix "$tmp/usr" >"$tmp/install.log" 2>&1; then
    echo "FAIL: cmake --install: $(cat "$tmp/install.log")"
    exit 1
fi
usr=$tmp/usr
# site-functions below any prefix but /usr (package_layout.sh checks /usr).
zshdir=zsh/site-functions
# The package's own documents unless the build was configured without them.
docs=(share/doc/orvctl/copyright share/doc/orvctl/changelog.gz)
own_docs=1
grep -q '^ORV_INSTALL_PACKAGE_DOCS:BOOL=OFF$' "$build/CMakeCache.txt" && own_docs=0
wanted=(bin/orvctl share/man/man1/orvctl.1.gz share/bash-completion/completions/orvctl
    "share/$zshdir/_orvctl" share/fish/vendor_completions.d/orvctl.fish)
((own_docs)) && wanted+=("${docs[@]}")
for f in "${wanted[@]}"; do
    [[ -f $usr/$f ]] || {
        echo "FAIL: not installed: $f"
        failures=$((failures + 1))
    }
done
if ((!own_docs)); then
    for f in "${docs[@]}"; do
        [[ ! -e $usr/$f ]] || {
            echo "FAIL: installed with ORV_INSTALL_PACKAGE_DOCS=OFF: $f"
            failures=$((failures + 1))
        }
    done
fi
# The zsh directory follows the prefix of the install, not the one the build
# directory was configured with: vendor-completions only below /usr (the
# package, package_layout.sh).
[[ ! -e $usr/share/zsh/vendor-completions ]] || {
    echo "FAIL: share/zsh/vendor-completions installed below $usr"
    failures=$((failures + 1))
}
((failures == 0)) || exit 1
expect "installed tool runs" "orvctl version $("$orvctl" --version | awk '{print $3}')" \
    "$(run_target "$usr/bin/orvctl" --version)"
for pair in bash:bash-completion/completions/orvctl "zsh:$zshdir/_orvctl" \
    fish:fish/vendor_completions.d/orvctl.fish; do
    shell=${pair%%:*}
    if ! cmp -s <("$orvctl" completion "$shell") "$usr/share/${pair#*:}"; then
        echo "FAIL: installed $shell script differs from 'orvctl completion $shell'"
        failures=$((failures + 1))
    fi
done

# --- The manual page.
if ! have groff; then
    ((failures == 0)) || exit 1
    skip "the install checks passed; the manual page checks need groff (package groff-base)"
fi
# Installed compressed; the checks below read it back.
[[ ! -e $usr/share/man/man1/orvctl.1 ]] || {
    echo "FAIL: the manual page is installed uncompressed too"
    failures=$((failures + 1))
}
man1=$tmp/orvctl.1
gzip -dc "$usr/share/man/man1/orvctl.1.gz" >"$man1"
warnings=$(groff -man -ww -z "$man1" 2>&1)
expect "groff warnings" "" "$warnings"
if command -v mandoc >/dev/null; then
    expect "mandoc -Tlint" "" "$(mandoc -Tlint "$man1" 2>&1)"
fi
# The Debian changelog parses, and names the version the tool prints.
if ((own_docs)) && command -v dpkg-parsechangelog >/dev/null; then
    version=$(gzip -dc "$usr/share/doc/orvctl/changelog.gz" >"$tmp/changelog" &&
        dpkg-parsechangelog -l "$tmp/changelog" -S Version 2>&1)
    expect "changelog version" "$("$orvctl" --version | awk '{print $3}')" "$version"
fi
if command -v man >/dev/null; then
    out=$(MANWIDTH=80 man --warnings -l "$usr/share/man/man1/orvctl.1.gz" 2>"$tmp/man.err")
    expect "man -l warnings" "" "$(cat "$tmp/man.err")"
    [[ $out == *"orvctl - control the TamarelORV VPN daemon orvd"* ]] || {
        echo "FAIL: man -l shows no NAME line"
        failures=$((failures + 1))
    }
    # Columns, not bytes: in a UTF-8 locale groff writes U+2010 where it
    # hyphenates, and awk may count its three bytes.
    wide=$(
        LC_ALL=C.UTF-8
        while IFS= read -r line; do
            if [ "${#line}" -gt 80 ]; then printf '%s\n' "$line"; fi
        done <<<"$out"
    )
    expect "lines wider than 80 columns" "" "$wide"
fi
# Plain text, one very long line per paragraph, no hyphenation: texts can be
# compared with the help after squeezing blanks. Placeholders, named by what
# they hold in the manual (PATH, CIDRS) and "string" in help, are left out of
# both sides.
groff -man -Tascii -rLL=2000n -rHY=0 -P-cbou "$man1" 2>/dev/null |
    sed 's/[[:space:]]\+/ /g; s/^ //; s/ $//' |
    sed -E 's/((-[a-zA-Z], )?--[a-z0-9-]+) [A-Z][A-Z_]*( |$)/\1\3/g' >"$tmp/man.txt"

for s in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS "DNS MODES" ENVIRONMENT FILES "EXIT STATUS" \
    EXAMPLES DIAGNOSTICS; do
    grep -qx "$s" "$tmp/man.txt" || {
        echo "FAIL: no $s section"
        failures=$((failures + 1))
    }
done
for hidden in login-endpoint __complete; do
    if grep -q -- "$hidden" "$tmp/man.txt"; then
        echo "FAIL: hidden $hidden is in the manual"
        failures=$((failures + 1))
    fi
done

# Walks the command tree through --help, with orvpexa on PATH so that the
# pexa group is listed too, and finds each command's help in the page.
mkdir -p "$tmp/pexa"
printf '#!/bin/sh\n' >"$tmp/pexa/orvpexa"
chmod +x "$tmp/pexa/orvpexa"
help_of() { PATH="$tmp/pexa:$PATH" "$orvctl" "$@" --help; }

# section HEADING: the page's text for one command, up to the next command.
section() {
    awk -v h="$1" '$0 == h {on = 1; next} on && (/^orvctl .*\[(flags|command)\]$/ || /^[A-Z][A-Z ]+$/) {exit} on' "$tmp/man.txt" | tr '\n' ' '
}
# squeeze TEXT: TEXT with each run of blanks made one space, trimmed, and
# the placeholder "string" after a flag left out, in $REPLY. In bash itself:
# the walk calls it for every line of help.
squeeze() {
    local t=${1//[[:space:]]/ }
    while [[ $t == *"  "* ]]; do t=${t//  / }; done
    t=${t# } t=${t% }
    local flag_string='^((-[a-zA-Z], )?--[a-z0-9-]*) string( (.*))?$'
    [[ $t =~ $flag_string ]] && t="${BASH_REMATCH[1]}${BASH_REMATCH[3]}"
    REPLY=$t
}
# The whole page on one line, for texts that may stand anywhere in it.
all=$(tr '\n' ' ' <"$tmp/man.txt")

checked=0
visit() {
    local help heading text line cmd
    help=$(help_of "$@")
    heading=$(awk '/^Usage:/ {getline; sub(/^ +/, ""); print; exit}' <<<"$help")
    if (($# == 0)); then
        text=$(awk '/^OPTIONS$/ {on = 1; next} /^COMMANDS$/ {exit} on' "$tmp/man.txt" | tr '\n' ' ')
    else
        text=$(section "$heading")
        if [[ -z $text ]]; then
            echo "FAIL: no section '$heading' in the manual"
            failures=$((failures + 1))
            return
        fi
        squeeze "${help%%$'\n'*}"
        line=$REPLY
        [[ " $text " == *" $line "* ]] || {
            echo "FAIL: '$heading': description '$line' missing"
            failures=$((failures + 1))
        }
    fi
    checked=$((checked + 1))
    # Every line of the Flags section (flag, help text, default) in the
    # command's section; a further line of a long help text (the table of DNS
    # modes) anywhere in the page, which shows such a table once.
    while IFS= read -r line; do
        local where=$text stripped=${line#"${line%%[![:space:]]*}"}
        [[ $stripped == -* ]] || where=$all
        squeeze "$line"
        line=$REPLY
        [[ -z $line ]] && continue
        [[ " $where " == *" $line "* ]] || {
            echo "FAIL: '${heading:-orvctl}': flag text '$line' missing"
            failures=$((failures + 1))
        }
    done < <(awk '/^Flags:$/ {on = 1; next} /^$/ {on = 0} on' <<<"$help")
    while IFS= read -r cmd; do
        visit "$@" "$cmd"
    # A command's name stands two columns in; a line further in goes on with
    # the text of the one above.
    done < <(awk '/^Available Commands:$/ {on = 1; next} /^$/ {on = 0} on && /^  [^ ]/ {print $1}' <<<"$help")
}
visit
# The root, seven commands, pexa with five, help, completion with four.
((checked >= 19)) || {
    echo "FAIL: only $checked commands walked"
    failures=$((failures + 1))
}

if ((failures > 0)); then
    echo "$failures install check(s) failed"
    exit 1
fi
echo "install layout and manual page: all checks passed ($checked commands)"
