# fish completion for @NAME@
#
# Load it in the current shell:  @NAME@ completion fish | source
# It asks the program itself for candidates: @NAME@ __complete <words...>

# Expands a leading "~" (alone or before "/") to $HOME, as the shell does
# when it runs the command; the rest of the word is left alone.
function __@FN@_expand_tilde
    for w in $argv
        if string match -q -r '^~(/|$)' -- $w
            echo $HOME(string sub -s 2 -- $w)
        else
            echo $w
        end
    end
end

# File names below a path typed with a leading "~": completed under $HOME
# and shown with the "~" the user typed.
function __@FN@_complete_path -a cur
    if not string match -q -r '^~(/|$)' -- $cur
        __fish_complete_path $cur
        return
    end
    set -l skip (math (string length -- $HOME) + 1)
    for p in (__fish_complete_path (__@FN@_expand_tilde $cur))
        echo '~'(string sub -s $skip -- $p)
    end
end

function __@FN@_complete
    # The words before the cursor as the program will see them (quotes
    # removed), and the current word unquoted once: 'a, "a and a\ b
    # complete like the words they stand for.
    set -l args (__@FN@_expand_tilde (commandline -opc))
    set -l cur (commandline -ct | string unescape)
    set -l results (command $args[1] __complete $args[2..-1] "$cur" 2>/dev/null)
    or return
    test (count $results) -gt 0; or return
    set -l directive 0
    if string match -q -r '^:[0-9]+$' -- $results[-1]
        set directive (string sub -s 2 -- $results[-1])
        set -e results[-1]
    end
    if test (math "bitand($directive, 1)") -ne 0
        return
    end
    if test (math "bitand($directive, 16)") -ne 0
        __fish_complete_directories "$cur"
        return
    end
    if test (count $results) -eq 0
        if test (math "bitand($directive, 4)") -eq 0
            __@FN@_complete_path "$cur"
        end
        return
    end
    printf '%s\n' $results
end

complete -c @NAME@ -e
complete -c @NAME@ -f -a '(__@FN@_complete)'
