// Generated help: description, usage lines, commands and flags.
#include <fmt/core.h>

#include <algorithm>

#include "cli/internal.h"
#include "core/quote.h"

namespace orv::cli {

namespace {

// Plain comparisons, so neither the locale nor a negative char value matters. Vertical tab and
// form feed do not count as blanks.
bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string trimRight(std::string_view s) { return std::string(trimAsciiSpaceRight(s)); }

bool anyVisible(const std::vector<Flag*>& flags) {
  return std::any_of(flags.begin(), flags.end(), [](const Flag* f) { return !f->hidden; });
}

}  // namespace

// The result is a view into the caller's characters, so it must not outlive them.
std::string_view trimAsciiSpaceRight(std::string_view s) {
  while (!s.empty() && isAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trimAsciiSpace(std::string_view s) {
  s = trimAsciiSpaceRight(s);
  while (!s.empty() && isAsciiSpace(s.front())) s.remove_prefix(1);
  return s;
}

// Usage "write to `file` now" gives placeholder "file" and text "write to file now". Only the
// first pair of back quotes is used; a lone one stays in the text.
FlagText flagText(const Flag& f) {
  FlagText t{f.isBool ? "" : "string", f.usage, ""};
  auto open = f.usage.find('`');
  auto close = open == std::string::npos ? open : f.usage.find('`', open + 1);
  if (close != std::string::npos) {
    t.placeholder = f.usage.substr(open + 1, close - open - 1);
    t.usage = f.usage.substr(0, open) + t.placeholder + f.usage.substr(close + 1);
  }
  if (f.isBool) {
    // A boolean that defaults to false gets no note, as that is the ordinary case.
    if (f.defValue != "false") t.defaultNote = fmt::format(" (default {})", f.defValue);
  } else if (!f.defValue.empty()) {
    t.defaultNote = fmt::format(" (default {})", orv::quote(f.defValue));
  }
  return t;
}

// Takes the list by value, so sorting leaves the caller's order alone.
std::string Help::flagUsages(std::vector<Flag*> flags) {
  sortByName(flags);
  struct Line {
    std::string head;
    std::string usage;
  };
  std::vector<Line> lines;
  size_t width = 0;
  for (const Flag* f : flags) {
    if (f->hidden) continue;
    Line line;
    // Both forms put the long name after eight columns, so names line up with or without a
    // shorthand.
    line.head = f->shorthand != 0 ? fmt::format("  -{}, --{}", f->shorthand, f->name)
                                  : fmt::format("      --{}", f->name);
    FlagText t = flagText(*f);
    if (!t.placeholder.empty()) line.head += " " + t.placeholder;
    line.usage = t.usage + t.defaultNote;
    // Hidden flags were skipped above and do not widen the column. Width is counted in bytes.
    width = std::max(width, line.head.size());
    lines.push_back(std::move(line));
  }
  // The usage starts three columns after the longest head; its further
  // lines are indented to the same column.
  const std::string indent(width + 3, ' ');
  std::string out;
  for (const auto& line : lines) {
    // With width 20, a head of 14 gets 9 blanks, so its usage starts after column 23, where the
    // indent also ends.
    std::string text = line.head + std::string(width - line.head.size() + 3, ' ');
    for (char c : line.usage) {
      text += c;
      if (c == '\n') text += indent;
    }
    // No trailing blanks on any line, also where a usage line is empty.
    std::string cleaned;
    size_t start = 0;
    while (start <= text.size()) {
      auto nl = text.find('\n', start);
      std::string part =
          text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      // Trimming piece by piece also removes the indent just added to an empty usage line, which
      // trimming the whole text once would miss.
      cleaned += trimRight(part);
      if (nl == std::string::npos) break;
      cleaned += '\n';
      start = nl + 1;
    }
    out += cleaned + "\n";
  }
  return out;
}

std::string Help::useLine(const Command& cmd) {
  std::string line =
      cmd.parent() != nullptr ? cmd.parent()->commandPath() + " " + cmd.use : cmd.use;
  FlagView v = Parser::flags(cmd);
  // A use string that already contains "[flags]" keeps it where it stands and gets no second one.
  if ((anyVisible(v.local) || anyVisible(v.inherited)) &&
      line.find("[flags]") == std::string::npos) {
    line += " [flags]";
  }
  return line;
}

std::string Help::text(const Command& cmd) {
  std::string s;
  std::string head = trimRight(cmd.longHelp.empty() ? cmd.shortHelp : cmd.longHelp);
  if (!head.empty()) s += head + "\n";
  // With nothing to run and no subcommands, the description is the whole help.
  if (!cmd.run && cmd.commands().empty()) return s;
  if (!head.empty()) s += "\n";

  s += "Usage:";
  if (cmd.run) s += "\n  " + useLine(cmd);
  const bool subs = Parser::hasAvailableChildren(cmd);
  if (subs) {
    s += "\n  " + cmd.commandPath() + " [command]";
    std::vector<Command*> listed = Parser::listedByName(cmd);
    // Names are padded to at least 11 columns and a longer one widens them all: "get" is followed
    // by 9 blanks.
    size_t pad = 11;
    for (const Command* k : listed) pad = std::max(pad, k->name().size());
    s += "\n\nAvailable Commands:";
    for (const Command* k : listed) {
      // Only the right end is trimmed, so the leading newline stays and a command without short
      // help leaves no padding behind.
      s += trimRight(fmt::format("\n  {:<{}} {}", k->name(), pad, k->shortHelp));
    }
  }
  FlagView v = Parser::flags(cmd);
  // flagUsages ends with a newline; trimming it leaves exactly one blank line before the next
  // section.
  if (anyVisible(v.local)) s += "\n\nFlags:\n" + trimRight(flagUsages(v.local));
  if (anyVisible(v.inherited)) s += "\n\nGlobal Flags:\n" + trimRight(flagUsages(v.inherited));
  if (subs) {
    s += fmt::format("\n\nUse \"{} [command] --help\" for more information about a command.",
                     cmd.commandPath());
  }
  return s + "\n";
}

}  // namespace orv::cli
