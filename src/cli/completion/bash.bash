# bash completion for @NAME@                                -*- shell-script -*-
#
# Load it in the current shell:  source <(@NAME@ completion bash)
# It asks the program itself for candidates: @NAME@ __complete <words...>

# Removes one level of shell quoting from a word, as the shell does when it
# runs the command, and expands a leading "~"; nothing else is expanded and
# nothing is run. The result is left in REPLY.
__@FN@_dequote() {
    local w=$1 out='' c q='' i=0 n=${#1}
    while ((i < n)); do
        c=${w:i:1}
        if [[ $q == "'" ]]; then
            if [[ $c == "'" ]]; then q=''; else out+=$c; fi
        elif [[ $q == '"' ]]; then
            if [[ $c == '"' ]]; then
                q=''
            elif [[ $c == '\' ]] && ((i + 1 < n)) && [[ ${w:i+1:1} == [\"\\\$\`] ]]; then
                i=$((i + 1))
                out+=${w:i:1}
            else
                out+=$c
            fi
        elif [[ $c == "'" || $c == '"' ]]; then
            q=$c
        elif [[ $c == '\' ]]; then
            i=$((i + 1))
            out+=${w:i:1}
        else
            out+=$c
        fi
        i=$((i + 1))
    done
    if [[ $w == '~' || $w == '~/'* ]]; then out=$HOME${out:1}; fi
    REPLY=$out
}

# The index of the quote that is still open at the end of a word, or -1.
# The result is left in REPLY.
__@FN@_open_quote() {
    local w=$1 c q='' i=0 n=${#1} at=-1
    while ((i < n)); do
        c=${w:i:1}
        if [[ -n $q ]]; then
            if [[ $c == "$q" ]]; then
                q=''
            elif [[ $q == '"' && $c == '\' ]]; then
                i=$((i + 1))
            fi
        elif [[ $c == "'" || $c == '"' ]]; then
            q=$c
            at=$i
        elif [[ $c == '\' ]]; then
            i=$((i + 1))
        fi
        i=$((i + 1))
    done
    [[ -n $q ]] || at=-1
    REPLY=$at
}

__@FN@_complete() {
    local cword=${COMP_CWORD:-0} i n=-1 w rest blank haveline=0 line=''
    local -a words=()
    # The characters of COMP_WORDBREAKS that split "--flag=value" and
    # "host:port" into several entries of COMP_WORDS.
    local wb=''
    [[ ${COMP_WORDBREAKS-} == *=* ]] && wb+='='
    [[ ${COMP_WORDBREAKS-} == *:* ]] && wb+=':'
    if [[ -n ${COMP_LINE+set} ]]; then
        line=${COMP_LINE:0:${COMP_POINT:-${#COMP_LINE}}}
        haveline=1
    fi

    # Rebuild the words as the program will see them: entries that bash
    # split at "=" or ":" with no blank between them are joined again.
    for ((i = 0; i <= cword; i++)); do
        w=${COMP_WORDS[i]-}
        blank=0
        if ((haveline)); then
            rest=${line#"${line%%[![:space:]]*}"}
            ((${#rest} != ${#line})) && blank=1
            line=$rest
            if ((i == cword)); then
                w=${line:0:${#w}}  # the current word ends at the cursor
            fi
            line=${line:${#w}}
        fi
        if ((i > 0 && n >= 0 && !blank)) && [[ -n $wb ]] &&
            [[ $w == ["$wb"]* || ${words[n]} == *["$wb"] ]]; then
            words[n]+=$w
        else
            n=$((n + 1))
            words[n]=$w
        fi
    done
    local cur=${words[n]}
    # The part of the word that bash replaces: after its last break character.
    local rlcur=$w
    if [[ -n $wb && $rlcur == *["$wb"]* ]]; then rlcur=${rlcur##*["$wb"]}; fi
    local pre=${cur:0:${#cur}-${#rlcur}}

    # After a redirection only file names make sense.
    if ((cword > 0)) && [[ ${COMP_WORDS[cword - 1]-} == *[\<\>] ]]; then
        __@FN@_dequote "$rlcur"
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$REPLY")
        return 0
    fi

    local -a args=()
    for ((i = 1; i <= n; i++)); do
        __@FN@_dequote "${words[i]}"
        args+=("$REPLY")
    done
    __@FN@_dequote "${words[0]}"
    local prog=$REPLY out
    out=$("$prog" __complete "${args[@]}" 2>/dev/null) || return 0

    local directive=0 l v m
    local -a lines=() cands=() matches=()
    mapfile -t lines <<<"$out"
    if ((${#lines[@]} > 0)) && [[ ${lines[${#lines[@]} - 1]} == :* ]]; then
        directive=${lines[${#lines[@]} - 1]:1}
        unset "lines[$((${#lines[@]} - 1))]"
    fi
    [[ $directive =~ ^[0-9]+$ ]] || directive=0
    ((directive & 1)) && return 0
    for l in "${lines[@]}"; do
        v=${l%%$'\t'*}
        [[ -n $v ]] && cands+=("$v")
    done
    __@FN@_dequote "$rlcur"
    local drlcur=$REPLY
    __@FN@_dequote "$cur"
    local dcur=$REPLY
    __@FN@_dequote "$pre"
    local dpre=$REPLY

    if ((directive & 8)); then
        # The candidates are file name extensions.
        local ext
        local -a files=()
        for ext in "${cands[@]}"; do
            mapfile -t -O "${#files[@]}" files < <(compgen -f -X "!*.$ext" -- "$drlcur")
        done
        mapfile -t -O "${#files[@]}" files < <(compgen -d -- "$drlcur")
        compopt -o filenames 2>/dev/null
        COMPREPLY=("${files[@]}")
        return 0
    fi
    if ((directive & 16)); then
        # Directories only, below the first candidate when there is one.
        compopt -o filenames 2>/dev/null
        if ((${#cands[@]} > 0)); then
            mapfile -t COMPREPLY < <(cd -- "${cands[0]}" 2>/dev/null && compgen -d -- "$drlcur")
        else
            mapfile -t COMPREPLY < <(compgen -d -- "$drlcur")
        fi
        return 0
    fi

    # Inside a quote the user opened, bash replaces only the text after it
    # and closes the quote itself: each candidate is cut after what precedes
    # the quote and escaped for that quote. Elsewhere it replaces the word
    # after its last break character, and the candidate is quoted as a word.
    __@FN@_open_quote "$rlcur"
    local qpos=$REPLY q='' cut=$dpre
    if ((qpos >= 0)); then
        q=${rlcur:qpos:1}
        __@FN@_dequote "$pre${rlcur:0:qpos}"
        cut=$REPLY
    fi
    for v in "${cands[@]}"; do
        [[ $v == "$dcur"* ]] || continue
        m=${v#"$cut"}
        if [[ $q == "'" ]]; then
            m=${m//\'/\'\\\'\'}
        elif [[ $q == '"' ]]; then
            m=${m//\\/\\\\}
            m=${m//\"/\\\"}
            m=${m//\$/\\\$}
            m=${m//\`/\\\`}
        elif [[ $m == *[[:space:]\"\'\\\$\`\;\&\|\<\>\(\)\*\?\[\#\!]* || $m == "~"* ]]; then
            printf -v m '%q' "$m"
        fi
        matches+=("$m")
    done
    if ((${#matches[@]} == 0)); then
        if (((directive & 4) == 0)); then
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$drlcur")
        else
            COMPREPLY=()
        fi
        return 0
    fi
    COMPREPLY=("${matches[@]}")
    ((directive & 2)) && compopt -o nospace 2>/dev/null
    return 0
}

complete -F __@FN@_complete @NAME@
