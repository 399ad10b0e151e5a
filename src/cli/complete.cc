// Shell completion: the hidden `__complete` command and the scripts of
// `completion bash|zsh|fish|powershell` that call it.
//
// Protocol: the script runs `<program> __complete <words...> <current word>`
// (the current word may be empty). The program prints one candidate per
// line, "value" or "value<TAB>description", then ":<directive>", where the
// directive is a sum of CompDirective bits. Nothing is run and nothing is
// written to standard error.
#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <ostream>

#include "cli/internal.h"

namespace cli {

namespace {

std::string firstLine(std::string_view s) {
  auto nl = s.find('\n');
  return std::string(s.substr(0, nl));
}

std::string trimSpace(std::string s) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && isSpace(s.back())) s.pop_back();
  size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  return s.substr(i);
}

std::vector<Flag*> sortedByName(std::vector<Flag*> flags) {
  std::sort(flags.begin(), flags.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return flags;
}

// The value-taking flag that a short cluster such as "-af" leaves waiting
// for its value in the next word; nullptr when the cluster is complete.
// `unknown` is set when the cluster names a flag the command lacks.
Flag* pendingShort(const FlagView& v, std::string_view cluster, bool& unknown) {
  for (size_t j = 1; j < cluster.size(); ++j) {
    Flag* f = v.byShort(cluster[j]);
    if (f == nullptr) {
      unknown = true;
      return nullptr;
    }
    if (f->isBool) continue;
    return j + 1 == cluster.size() ? f : nullptr;  // else the value follows inline
  }
  return nullptr;
}

void emit(std::ostream& out, const std::vector<Candidate>& cands, const std::string& prefix,
          int directive) {
  for (const auto& c : cands) {
    std::string line = prefix + firstLine(c.value);
    std::string desc = firstLine(c.description);
    if (!desc.empty()) line += "\t" + desc;
    line = trimSpace(line);
    if (!line.empty()) out << line << "\n";
  }
  out << ":" << directive << "\n";
}

}  // namespace

void Completer::complete(Command& root, const std::vector<std::string>& args, std::ostream& out) {
  std::string toComplete = args.empty() ? std::string() : args.back();
  std::vector<std::string> words(args.begin(), args.empty() ? args.end() : args.end() - 1);

  Found found = Parser::find(root, words);
  if (found.error) return emit(out, {}, "", CompError);
  Command& cmd = *found.cmd;
  FlagView view = Parser::flags(cmd);
  std::vector<std::string> rest = std::move(found.rest);

  // Is a flag's value being completed: "--flag=<word>", "-f=<word>" or a
  // value-taking flag as the previous word?
  Flag* flag = nullptr;
  bool unknownFlag = false;
  std::string valuePrefix;  // "--flag=", put back in front of each candidate
  const std::string typed = toComplete;
  std::optional<std::string> removedPrev;
  if (!toComplete.empty() && toComplete[0] == '-') {
    auto eq = toComplete.find('=');
    if (eq != std::string::npos) {
      std::string_view head = std::string_view(toComplete).substr(0, eq);
      if (head.starts_with("--")) {
        flag = view.byName(head.substr(2));
      } else if (head.size() >= 2) {
        flag = view.byShort(head.back());
      }
      unknownFlag = flag == nullptr;
      valuePrefix = toComplete.substr(0, eq + 1);
      toComplete = toComplete.substr(eq + 1);
    }
  } else if (!rest.empty()) {
    const std::string& prev = rest.back();
    if (prev.size() >= 3 && prev.starts_with("--") && prev.find('=') == std::string::npos) {
      Flag* f = view.byName(std::string_view(prev).substr(2));
      if (f == nullptr)
        unknownFlag = true;
      else if (!f->isBool)
        flag = f;
    } else if (prev.size() >= 2 && prev[0] == '-' && prev[1] != '-' &&
               prev.find('=') == std::string::npos) {
      flag = pendingShort(view, prev, unknownFlag);
    }
    if (flag != nullptr) {
      removedPrev = prev;
      rest.pop_back();
    }
  }

  // Parse what was typed so that the flags given so far are set for the
  // completion functions. Nothing runs.
  auto parsed = Parser::parse(cmd, rest);
  if (!parsed) return emit(out, {}, "", CompError);
  std::vector<std::string> positional = parsed->positional;
  if (parsed->terminated) {
    // After "--" every word is an argument: no flag or flag value.
    if (removedPrev) positional.push_back(*removedPrev);
    flag = nullptr;
    unknownFlag = false;
    valuePrefix.clear();
    toComplete = typed;
  }
  if (unknownFlag) return emit(out, {}, "", CompError);
  if (cmd.helpFlag_ || cmd.versionFlag_) return emit(out, {}, "", CompNoFileComp);

  std::vector<Candidate> cands;
  int directive = CompDefault;
  if (flag != nullptr) {
    if (flag->complete) {
      Completion c = flag->complete(cmd, positional, toComplete);
      cands = std::move(c.candidates);
      directive = c.directive;
    } else if (flag->isBool) {
      cands = {{"true", ""}, {"false", ""}};
      directive = CompNoFileComp;
    }
  } else if (!parsed->terminated && !toComplete.empty() && toComplete[0] == '-') {
    for (const auto* list : {&view.local, &view.inherited}) {
      for (const Flag* f : sortedByName(*list)) {
        if (f->hidden || f->changed) continue;
        cands.push_back({"--" + f->name, f->usage});
        if (f->shorthand != 0) cands.push_back({std::string{'-', f->shorthand}, f->usage});
      }
    }
    directive = CompNoFileComp;
  } else {
    bool localSet = std::any_of(cmd.localFlags_.begin(), cmd.localFlags_.end(),
                                [](const auto& f) { return f->changed; });
    if (positional.empty() && !localSet) {
      std::vector<Command*> kids;
      for (const auto& k : cmd.children_) {
        if (Parser::isAvailable(*k) || Parser::isHelpCommand(*k)) kids.push_back(k.get());
      }
      std::sort(kids.begin(), kids.end(),
                [](Command* a, Command* b) { return a->name() < b->name(); });
      for (Command* k : kids) cands.push_back({k->name(), k->shortHelp});
      if (!kids.empty()) directive = CompNoFileComp;
    }
    if (cmd.validArgs) {
      Completion c = cmd.validArgs(cmd, positional, toComplete);
      cands.insert(cands.end(), c.candidates.begin(), c.candidates.end());
      directive = c.directive;
    } else if (cmd.run && cmd.args.kind == ArgRule::None) {
      directive = CompNoFileComp;  // nothing to complete: no file names either
    }
  }

  // With FilterFileExt or FilterDirs the candidates are extensions or a
  // directory for the shell, not words to match.
  if ((directive & (CompFilterFileExt | CompFilterDirs)) == 0) {
    std::erase_if(cands, [&](const Candidate& c) { return !c.value.starts_with(toComplete); });
  }
  emit(out, cands, valuePrefix, directive);
}

namespace {

// Placeholders: @NAME@ the program, @FN@ the program as a shell identifier.
constexpr const char* kBash =
    R"SCRIPT(# bash completion for @NAME@                                -*- shell-script -*-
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

    for v in "${cands[@]}"; do
        [[ $v == "$dcur"* ]] || continue
        m=${v#"$dpre"}
        # Quote what the shell would split or expand, unless the user
        # opened a quote already.
        if [[ $rlcur != [\"\']* && $m == *[[:space:]\"\'\\\$\`\;\&\|\<\>\(\)\*\?\[\#\!]* ]]; then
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
)SCRIPT";

constexpr const char* kZsh = R"SCRIPT(#compdef @NAME@
# zsh completion for @NAME@
#
# Load it in the current shell:  source <(@NAME@ completion zsh)
# It asks the program itself for candidates: @NAME@ __complete <words...>

_@FN@() {
    local -a args lines comps
    local out directive line val desc
    # The words up to the cursor, unquoted once, as the program will see them.
    args=("${(@Q)words[2,CURRENT]}")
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
)SCRIPT";

constexpr const char* kFish = R"SCRIPT(# fish completion for @NAME@
#
# Load it in the current shell:  @NAME@ completion fish | source
# It asks the program itself for candidates: @NAME@ __complete <words...>

function __@FN@_complete
    set -l args (commandline -opc)
    set -l cur (commandline -ct)
    set -l results (command $args[1] __complete $args[2..-1] $cur 2>/dev/null)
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
        __fish_complete_directories $cur
        return
    end
    if test (count $results) -eq 0
        if test (math "bitand($directive, 4)") -eq 0
            __fish_complete_path $cur
        end
        return
    end
    printf '%s\n' $results
end

complete -c @NAME@ -e
complete -c @NAME@ -f -a '(__@FN@_complete)'
)SCRIPT";

constexpr const char* kPowershell = R"SCRIPT(# powershell completion for @NAME@
#
# Load it in the current shell:  @NAME@ completion powershell | Out-String | Invoke-Expression
# It asks the program itself for candidates: @NAME@ __complete <words...>

Register-ArgumentCompleter -CommandName '@NAME@' -Native -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    # The words before the one being completed.
    $Words = @()
    foreach ($Element in $CommandAst.CommandElements) {
        if ($Element.Extent.EndOffset -lt $CursorPosition -or
            ($Element.Extent.EndOffset -eq $CursorPosition -and $WordToComplete -eq '')) {
            $Words += $Element.Extent.Text
        }
    }
    if ($WordToComplete -ne '' -and $Words.Count -gt 0 -and $Words[-1] -eq $WordToComplete) {
        $Words = $Words[0..($Words.Count - 2)]
    }
    $Program = $Words[0]
    $Rest = @()
    if ($Words.Count -gt 1) { $Rest = $Words[1..($Words.Count - 1)] }

    # Older releases drop empty arguments to native programs: quote it.
    $Current = $WordToComplete
    if ($Current -eq '' -and ($PSVersionTable.PSVersion -lt [version]'7.3.0' -or
            $PSNativeCommandArgumentPassing -eq 'Legacy')) {
        $Current = '""'
    }
    $Out = @(& $Program __complete @Rest $Current 2>$null)
    if ($Out.Count -eq 0) { return }
    $Directive = 0
    if ($Out[-1] -match '^:(\d+)$') {
        $Directive = [int]$Matches[1]
        if ($Out.Count -gt 1) { $Out = $Out[0..($Out.Count - 2)] } else { $Out = @() }
    }
    if (($Directive -band 1) -ne 0) { return }
    foreach ($Line in $Out) {
        if ($Line -eq '') { continue }
        $Parts = $Line -split "`t", 2
        $Value = $Parts[0]
        $Desc = if ($Parts.Count -gt 1 -and $Parts[1] -ne '') { $Parts[1] } else { $Value }
        if (-not $Value.StartsWith($WordToComplete)) { continue }
        $Text = $Value
        if ($Text -match '[\s''"`$|&;(){}<>@#,]') { $Text = "'" + ($Text -replace "'", "''") + "'" }
        [System.Management.Automation.CompletionResult]::new($Text, $Value, 'ParameterValue', $Desc)
    }
}
)SCRIPT";

std::string fill(std::string_view tmpl, const std::string& program) {
  std::string fn;
  for (char c : program) {
    fn += (std::isalnum(static_cast<unsigned char>(c)) != 0) ? c : '_';
  }
  std::string out;
  for (size_t i = 0; i < tmpl.size();) {
    if (tmpl.substr(i).starts_with("@NAME@")) {
      out += program;
      i += 6;
    } else if (tmpl.substr(i).starts_with("@FN@")) {
      out += fn;
      i += 4;
    } else {
      out += tmpl[i++];
    }
  }
  return out;
}

}  // namespace

std::string Completer::script(std::string_view shell, const std::string& program) {
  if (shell == "bash") return fill(kBash, program);
  if (shell == "zsh") return fill(kZsh, program);
  if (shell == "fish") return fill(kFish, program);
  if (shell == "powershell") return fill(kPowershell, program);
  return {};
}

}  // namespace cli
