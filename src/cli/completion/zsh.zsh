#compdef @NAME@
# zsh completion for @NAME@
#
# Load it in the current shell:  source <(@NAME@ completion zsh)
# It asks the program itself for candidates: @NAME@ __complete <words...>

_@FN@() {
    local -a args lines comps
    local out directive line val desc
    # The words before the current one, unquoted once, as the program will
    # see them; the current word up to the cursor from $PREFIX, which holds
    # it without an opening quote, so that 'a, "a and a\ b complete alike.
    args=("${(@Q)words[2,CURRENT-1]}" "${(Q)PREFIX}")
    out=$(${(Q)words[1]} __complete "${args[@]}" 2>/dev/null) || return 1
    lines=("${(@f)out}")
    directive=0
    if (( ${#lines} > 0 )) && [[ ${lines[-1]} == :* ]]; then
        directive=${lines[-1]#:}
        lines=("${(@)lines[1,-2]}")
    fi
    [[ $directive == <-> ]] || directive=0
    (( directive & 1 )) && return 1
    if (( directive & 16 )); then
        if (( ${#lines} > 0 )) && [[ -n ${lines[1]} ]]; then
            _path_files -W "${lines[1]%%$'\t'*}" -/
        else
            _path_files -/
        fi
        return
    fi
    if (( directive & 8 )); then
        local -a globs
        for line in "${lines[@]}"; do [[ -n $line ]] && globs+=("*.${line%%$'\t'*}"); done
        _path_files -g "(${(j:|:)globs})"
        return
    fi
    for line in "${lines[@]}"; do
        [[ -z $line ]] && continue
        val=${line%%$'\t'*}
        desc=''
        [[ $line == *$'\t'* ]] && desc=${line#*$'\t'}
        val=${val//:/\\:}
        if [[ -n $desc ]]; then comps+=("${val}:${desc}"); else comps+=("$val"); fi
    done
    if (( ${#comps} == 0 )); then
        (( directive & 4 )) && return 1
        _files
        return
    fi
    if (( directive & 2 )); then
        _describe -t values 'completions' comps -S ''
    else
        _describe -t values 'completions' comps
    fi
}

if [[ ${funcstack[1]-} == _@FN@ ]]; then
    _@FN@ "$@"
else
    compdef _@FN@ @NAME@
fi
