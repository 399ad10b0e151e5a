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

// The text of a flag or command goes under its head, this far in, when
// beside it a line would have less room than kLeastRoom columns (or than
// the line takes as written, if that is less) or than its longest word.
constexpr size_t kFlagTextBelow = 10;
constexpr size_t kLeastRoom = 30;

// One line of a help text as written: its lead (the indentation, and in a
// table row such as "  auto              use ..." the first cell and the
// blanks after it), the words after the lead, and the width they take.
// The further lines of a table row, indented to its text, are its words too.
struct Paragraph {
  size_t indent = 0;
  std::string_view lead;
  std::vector<std::string_view> words;
  std::vector<std::string_view> lines;  // the text after the lead, as written
  size_t written = 0;                   // the widest of those lines
  size_t longestWord = 0;
};

std::vector<std::string_view> wordsOf(std::string_view text) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < text.size()) {
    at = text.find_first_not_of(' ', at);
    if (at == std::string_view::npos) break;
    size_t end = std::min(text.find(' ', at), text.size());
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

std::vector<Paragraph> paragraphs(std::string_view text) {
  std::vector<Paragraph> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = std::min(text.find('\n', start), text.size());
    std::string_view line = trimAsciiSpaceRight(text.substr(start, nl - start));
    start = nl + 1;
    const size_t indent = std::min(line.find_first_not_of(' '), line.size());
    std::string_view rest;
    if (!out.empty() && indent > out.back().indent && indent == out.back().lead.size() &&
        !out.back().words.empty()) {
      rest = line.substr(indent);  // the row above goes on
    } else {
      size_t lead = indent;
      if (indent > 0) {
        // A table row: the lead ends after the first run of two blanks.
        if (auto gap = line.find("  ", indent); gap != std::string_view::npos) {
          lead = std::min(line.find_first_not_of(' ', gap), line.size());
        }
      }
      out.push_back({indent, line.substr(0, lead), {}, {}, 0, 0});
      rest = line.substr(lead);
    }
    Paragraph& p = out.back();
    if (!rest.empty()) p.lines.push_back(rest);
    p.written = std::max(p.written, rest.size());
    for (auto word : wordsOf(rest)) {
      p.words.push_back(word);
      p.longestWord = std::max(p.longestWord, word.size());
    }
  }
  return out;
}

// The room a paragraph has from `column` in lines `width` wide.
size_t roomAt(const Paragraph& p, size_t column, size_t width) {
  const size_t used = column + p.lead.size();
  return width > used ? width - used : 0;
}

bool fitsAt(const std::vector<Paragraph>& text, size_t column, size_t width) {
  return std::all_of(text.begin(), text.end(), [&](const Paragraph& p) {
    const size_t room = roomAt(p, column, width);
    return room >= p.longestWord && room >= std::min(p.written, kLeastRoom);
  });
}

// The paragraphs from `column` on: each as written where it fits, else its
// words filled into the room, breaking only between words. The first line
// follows what already stands on it; every other line is indented to
// `column`.
std::string fill(const std::vector<Paragraph>& text, size_t column, size_t width) {
  std::string out;
  bool first = true;
  auto newLine = [&](std::string_view lead) {
    if (!first) {
      out += '\n';
      out.append(column, ' ');
    }
    first = false;
    out += lead;
  };
  for (const auto& p : text) {
    const size_t room = roomAt(p, column, width);
    const std::string hang(p.lead.size(), ' ');
    if (p.written <= room) {
      for (size_t k = 0; k < p.lines.size(); ++k) {
        newLine(k == 0 ? p.lead : std::string_view(hang));
        out += p.lines[k];
      }
      if (p.lines.empty()) newLine(p.lead);
      continue;
    }
    size_t used = 0;
    newLine(p.lead);
    for (auto word : p.words) {
      if (used > 0 && used + 1 + word.size() > room) {
        newLine(hang);
        used = 0;
      }
      if (used > 0) {
        out += ' ';
        ++used;
      }
      out += word;
      used += word.size();
    }
  }
  return out;
}

}  // namespace

std::string layOut(const Entry& entry, size_t column, size_t below, size_t width) {
  const auto text = paragraphs(entry.text);
  std::string out = entry.head;
  if (column > below && !fitsAt(text, column, width)) {
    out += '\n';
    out.append(below, ' ');
    column = below;
  } else {
    out.append(column - std::min(column, entry.head.size()), ' ');
  }
  out += fill(text, column, width);
  // No line ends in blanks, also where a line of the text is empty.
  std::string trimmed;
  size_t start = 0;
  while (start <= out.size()) {
    size_t nl = std::min(out.find('\n', start), out.size());
    trimmed += trimAsciiSpaceRight(std::string_view(out).substr(start, nl - start));
    trimmed += '\n';
    start = nl + 1;
  }
  return trimmed;
}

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

std::string Help::flagUsages(std::vector<Flag*> flags, size_t width) {
  sortByName(flags);
  std::vector<Entry> entries;
  for (const Flag* f : flags) {
    if (f->hidden) continue;
    Entry entry;
    entry.head = f->shorthand != 0 ? fmt::format("  -{}, --{}", f->shorthand, f->name)
                                   : fmt::format("      --{}", f->name);
    FlagText t = flagText(*f);
    if (!t.placeholder.empty()) entry.head += " " + t.placeholder;
    entry.text = t.usage + t.defaultNote;
    entries.push_back(std::move(entry));
  }
  // The texts start three columns after the longest head.
  size_t column = 0;
  for (const auto& entry : entries) column = std::max(column, entry.head.size() + 3);
  std::string out;
  for (const auto& entry : entries) out += layOut(entry, column, kFlagTextBelow, width);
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
  const Command& root = Parser::root(cmd);
  const size_t width = root.helpColumns ? root.helpColumns() : kDefaultHelpColumns;
  std::string s;
  std::string head = trimRight(cmd.longHelp.empty() ? cmd.shortHelp : cmd.longHelp);
  if (!head.empty()) s += layOut({"", head}, 0, 0, width);
  if (!cmd.run && cmd.commands().empty()) return s;
  if (!head.empty()) s += "\n";

  s += "Usage:";
  if (cmd.run) s += "\n  " + useLine(cmd);
  const bool subs = Parser::hasAvailableChildren(cmd);
  if (subs) {
    s += "\n  " + cmd.commandPath() + " [command]";
    std::vector<Command*> listed = Parser::listedByName(cmd);
    size_t pad = 11;
    for (const Command* k : listed) pad = std::max(pad, k->name().size());
    s += "\n\nAvailable Commands:";
    for (const Command* k : listed) {
      s += '\n';
      s += trimRight(layOut({"  " + k->name(), k->shortHelp}, pad + 3, kFlagTextBelow, width));
    }
  }
  FlagView v = Parser::flags(cmd);
  if (anyVisible(v.local)) s += "\n\nFlags:\n" + trimRight(flagUsages(v.local, width));
  if (anyVisible(v.inherited)) {
    s += "\n\nGlobal Flags:\n" + trimRight(flagUsages(v.inherited, width));
  }
  if (subs) {
    s += "\n\n" + trimRight(layOut({"", fmt::format("Use \"{} [command] --help\" for more "
                                                    "information about a command.",
                                                    cmd.commandPath())},
                                   0, 0, width));
  }
  return s + "\n";
}

}  // namespace orv::cli
