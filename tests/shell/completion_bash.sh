#!/bin/bash
# Drives the bash completion script of orvctl the way bash does on TAB: the
# script is sourced into a clean `bash --norc`, COMP_WORDS, COMP_CWORD,
# COMP_LINE and COMP_POINT are set as bash sets them for the typed line, the
# completion function is called, and COMPREPLY is compared.
#
# Usage: completion_bash.sh <orvctl binary> [<orvd-sim binary>]
set -u
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"

orvctl=$(target_program "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/work/sub/inner" "$tmp/work/subtwo"
ln -s "$orvctl" "$tmp/bin/orvctl"
touch "$tmp/work/sock-a" "$tmp/work/sock-b" "$tmp/work/notes.txt" "$tmp/work/sub/x.txt"
"$orvctl" completion bash >"$tmp/orvctl.bash" || {
    echo "FAIL: orvctl completion bash"
    exit 1
}

# A stand-in program for the directives no orvctl command returns yet: it
# records its arguments and prints $FAKE_OUT as its answer.
cat >"$tmp/bin/fake" <<'EOF'
#!/bin/bash
printf '[%s]' "$@" >"$FAKE_ARGS"
printf '%s\n' "$FAKE_OUT"
EOF
chmod +x "$tmp/bin/fake"

failures=0

# complete LINE [POINT]: prints COMPREPLY, one per line, sorted, then the
# compopt calls the script made. Words are split as bash splits them: at
# blanks outside quotes, and runs of "=" or ":" outside quotes become words
# of their own. With the cursor inside a word bash still reports the whole
# word in COMP_WORDS.
complete_line() {
    (
        cd "$tmp/work" || exit 1
        # shellcheck disable=SC1003  # the script in quotes matches a quote with [\"\'"'"']
        PATH="$tmp/bin:$PATH" FAKE_ARGS="$tmp/args" bash --norc --noprofile -c '
            source "$1" || exit 1
            complog=()
            compopt() { complog+=("compopt $*"); }
            line=$2
            point=${3:-${#line}}
            words=() word="" q=""
            for ((i = 0; i < ${#line}; i++)); do
                c=${line:i:1}
                if [[ -n $q ]]; then
                    word+=$c
                    [[ $c == "$q" ]] && q=""
                elif [[ $c == "\\" ]]; then
                    if [[ $word == *[=:] ]]; then words+=("$word"); word=""; fi
                    word+=${line:i:2}
                    ((i++))
                elif [[ $c == " " ]]; then
                    [[ -n $word ]] && words+=("$word")
                    word=""
                elif [[ $c == [=:] ]]; then
                    if [[ -n $word && $word != *[=:] ]]; then words+=("$word"); word=""; fi
                    word+=$c
                else
                    if [[ $word == *[=:] ]]; then words+=("$word"); word=""; fi
                    [[ $c == [\"\'"'"'] ]] && q=$c
                    word+=$c
                fi
            done
            words+=("$word")
            COMP_WORDS=("${words[@]}")
            COMP_CWORD=$((${#words[@]} - 1))
            COMP_LINE=$line
            COMP_POINT=$point
            __orvctl_complete
            printf "%s\n" "${COMPREPLY[@]}" | sort
            ((${#complog[@]} == 0)) || printf "%s\n" "${complog[@]}"
            exit 0
        ' bash "$tmp/orvctl.bash" "$@"
    )
}

# check NAME EXPECTED LINE [POINT]
check() {
    local name=$1 want=$2
    shift 2
    local got
    got=$(complete_line "$@")
    if [[ $got != "$want" ]]; then
        echo "FAIL: $name"
        echo "  line:     $1"
        echo "  expected: $(printf '%q' "$want")"
        echo "  got:      $(printf '%q' "$got")"
        failures=$((failures + 1))
    fi
}

nl=$'\n'

# Command words, flags and their values, from orvctl itself.
check "command word" "completion" "orvctl comp"
check "subcommands of a group" "bash${nl}fish${nl}powershell${nl}zsh" "orvctl completion "
check "subcommand prefix" "zsh" "orvctl completion z"
check "help topics" "completion" "orvctl help comp"
check "persistent flag before the command word" "completion" "orvctl --socket=/tmp/x comp"
check "persistent flag with a separate value" "zsh" "orvctl --socket /tmp/x completion z"
check "flag names" "--socket" "orvctl --so"
check "flag names of a subcommand" "--help${nl}--socket" "orvctl completion bash --"
check "cursor inside a word" "completion" "orvctl comp" 9
check "unknown command gives nothing" "" "orvctl nosuch "
check "nothing to complete: no file names either" "" "orvctl completion bash "

# Values that orvctl's own flags complete; exit nodes come live from a
# running daemon, found through --socket or the per-user socket.
check "status --format values" "json${nl}yaml" "orvctl status --format "
check "login -f values" "json${nl}text" "orvctl login -f "
check "doctor -f values" "json${nl}text" "orvctl doctor -f "
check "login --qr is offered" "--qr" "orvctl login --q"
check "dns modes" "auto${nl}direct${nl}none${nl}systemd-resolved" "orvctl set --dns-mode "
check "dns mode after =" "systemd-resolved" "orvctl up --dns-mode=sys"
check "dns mode after a single quote" "auto" "orvctl set --dns-mode 'a"
check "dns mode after a double quote" "systemd-resolved" "orvctl set --dns-mode \"sys"
# Values that are no paths: nothing, file names neither.
check "--hostname offers no files" "" "orvctl set --hostname so"
check "--advertise-subnet-router offers no files" "" "orvctl up --advertise-subnet-router so"
check "--port-forward offers no files" "" "orvctl login --port-forward so"
if [[ -n ${2:-} ]]; then
    sim=$(target_program "$2")
    mkdir -p "$tmp/run"
    trap 'stop_sim; stop_odd_sim; rm -rf "$tmp"' EXIT
    if start_sim "$sim" "$tmp/run/orvd.sock" "$tmp/sim.log" --state Running; then
        check "exit nodes from the daemon" "build-01${nl}exit-ams${nl}exit-fra" \
            "orvctl --socket $tmp/run/orvd.sock set --exit-node "
        check "exit nodes by prefix, after =" "exit-ams${nl}exit-fra" \
            "orvctl set --socket=$tmp/run/orvd.sock --exit-node=exit-"
        got=$(XDG_RUNTIME_DIR=$tmp/run complete_line "orvctl login --exit-node b")
        expect "exit nodes through XDG_RUNTIME_DIR" "build-01" "$got"
        stop_sim
        check "daemon gone: no exit nodes, no file names" "" \
            "orvctl --socket $tmp/run/orvd.sock set --exit-node "
        # Names that must be quoted, or look like a flag: the candidate is
        # escaped for the quote the user opened (bash closes it), and a value
        # may begin with "-".
        if start_odd_sim "$sim"; then
            odd=$tmp/run/odd.sock
            check "exit node beginning with -" "-edge" "orvctl set --socket $odd --exit-node -"
            check "exit node after a single quote" "o'\\''brien${nl}oscar" \
                "orvctl set --socket $odd --exit-node 'o"
            check "exit node after a double quote" "o'brien${nl}oscar" \
                "orvctl set --socket $odd --exit-node \"o"
            check "exit node with an escaped quote" "o\\'brien" \
                "orvctl set --socket $odd --exit-node o\\'"
            check "exit node with a quote, unquoted" "o\\'brien${nl}oscar" \
                "orvctl set --socket $odd --exit-node o"
            stop_odd_sim
        else
            echo "FAIL: the second orvd-sim did not start: $(cat "$tmp/odd-sim.log")"
            failures=$((failures + 1))
        fi
    else
        echo "FAIL: orvd-sim did not start: $(cat "$tmp/sim.log")"
        failures=$((failures + 1))
    fi
fi

# A flag value without a completion function: file names, and after
# "--flag=" only the part after "=" is replaced.
check "file names for a flag value" "sock-a${nl}sock-b${nl}compopt -o filenames" "orvctl --socket so"
check "file names after --flag=" "sock-a${nl}sock-b${nl}compopt -o filenames" "orvctl --socket=so"
check "quoted value" "sock-a${nl}sock-b${nl}compopt -o filenames" "orvctl --socket 'so"

# Without COMP_LINE (some callers set only COMP_WORDS and COMP_CWORD).
got=$(
    cd "$tmp/work" && PATH="$tmp/bin:$PATH" bash --norc --noprofile -c '
        source "$1"
        compopt() { :; }
        COMP_WORDS=(orvctl --socket = so)
        COMP_CWORD=3
        __orvctl_complete
        printf "%s\n" "${COMPREPLY[@]}" | sort
    ' bash "$tmp/orvctl.bash"
)
if [[ $got != "sock-a${nl}sock-b" ]]; then
    echo "FAIL: COMP_WORDS only: got $(printf '%q' "$got")"
    failures=$((failures + 1))
fi

# The protocol and the directives, against the stand-in program.
fake() {
    local name=$1 out=$2 want=$3 line=$4
    got=$(FAKE_OUT=$out complete_line "$line")
    if [[ $got != "$want" ]]; then
        echo "FAIL: $name"
        echo "  line:     $line"
        echo "  answer:   $(printf '%q' "$out")"
        echo "  expected: $(printf '%q' "$want")"
        echo "  got:      $(printf '%q' "$got")"
        failures=$((failures + 1))
    fi
}
fake "words sent, with the empty current word" ":4" "" "fake status --format "
if [[ $(cat "$tmp/args") != "[__complete][status][--format][]" ]]; then
    echo "FAIL: arguments sent: $(printf '%q' "$(cat "$tmp/args")")"
    failures=$((failures + 1))
fi
fake "words sent, joined at = and unquoted" ":4" "" "fake --socket=\"/a b\"x:y p"
if [[ $(cat "$tmp/args") != "[__complete][--socket=/a bx:y][p]" ]]; then
    echo "FAIL: arguments sent: $(printf '%q' "$(cat "$tmp/args")")"
    failures=$((failures + 1))
fi
fake "descriptions are dropped, prefix filtered" $'alpha\tfirst\nalps\nbeta\tsecond\n:4' \
    "alpha${nl}alps" "fake al"
fake "--flag= candidates lose the part bash keeps" $'--format=json\tJSON\n--format=yaml\n:4' \
    "json${nl}yaml" "fake --format="
fake "--flag=prefix" $'--format=json\n--format=yaml\n:4' "json" "fake --format=j"
fake "host:port values" $'8080:10.0.0.1:80\n8080:10.0.0.2:80\n:4' "80" "fake 8080:10.0.0.1:"
fake "no space" $'name=\n:6' "name=${nl}compopt -o nospace" "fake na"
fake "special characters are quoted" $'a b\n:4' 'a\ b' "fake a"
fake "error directive" $'x\n:1' "" "fake "
fake "no file completion" ":4" "" "fake so"
fake "file completion by default" ":0" "sock-a${nl}sock-b${nl}compopt -o filenames" "fake so"
fake "directories only" ":16" "sub${nl}subtwo${nl}compopt -o filenames" "fake s"
fake "directories below a given one" $'sub\n:16' "inner${nl}compopt -o filenames" "fake "
fake "file extensions" $'txt\n:8' "notes.txt${nl}sub${nl}subtwo${nl}compopt -o filenames" "fake "
fake "after a redirection: files" ":4" "sock-a${nl}sock-b${nl}compopt -o filenames" "fake x > so"

if ((failures > 0)); then
    echo "$failures completion check(s) failed"
    exit 1
fi
echo "bash completion: all checks passed"
