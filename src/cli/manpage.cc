// Renders a manual page from the command tree, so that the page lists the
// same commands, flags and defaults as the generated help.
#include "cli/manpage.h"

#include <fmt/core.h>

#include <algorithm>

#include "cli/internal.h"
#include "core/unicode.h"

namespace orv::cli {

namespace {

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  while (!lines.empty() && lines.back().find_first_not_of(" \t\r") == std::string::npos) {
    lines.pop_back();
  }
  return lines;
}

bool blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }
bool indented(const std::string& line) { return line[0] == ' ' || line[0] == '\t'; }

std::string expandTabs(const std::string& line) {
  std::string out;
  for (char c : line) out += c == '\t' ? std::string(4, ' ') : std::string(1, c);
  return out;
}

// Escaped text as input lines of at most 80 bytes, broken at blanks (roff
// fills them again); a word longer than that keeps a line of its own. A
// line that would start with "." is protected from being read as a request.
std::string fill(std::string_view escaped) {
  constexpr size_t kWidth = 80;
  std::string out, line;
  auto flush = [&] {
    if (line.empty()) return;
    if (line[0] == '.') line.insert(0, "\\&");
    out += line + "\n";
    line.clear();
  };
  size_t i = 0;
  while (i < escaped.size()) {
    auto end = escaped.find(' ', i);
    if (end == std::string_view::npos) end = escaped.size();
    std::string_view word = escaped.substr(i, end - i);
    if (!line.empty() && line.size() + 1 + word.size() > kWidth) flush();
    if (!line.empty()) line += ' ';
    line += word;
    i = end + 1;
  }
  flush();
  return out;
}

// Free text as roff: blank lines separate paragraphs (`para` starts each
// one after the first), indented lines are kept as they are, other lines
// flow.
std::string textBlock(std::string_view text, const char* para) {
  std::string out;
  bool first = true, pendingPara = false, inNf = false;
  for (const auto& line : splitLines(text)) {
    if (blank(line)) {
      if (inNf) {
        out += ".fi\n";
        inNf = false;
      }
      pendingPara = !first;
      continue;
    }
    if (pendingPara) {
      out += std::string(para) + "\n";
      pendingPara = false;
    }
    first = false;
    if (indented(line)) {
      if (!inNf) out += ".nf\n";
      inNf = true;
      out += roffEscape(expandTabs(line)) + "\n";
    } else {
      if (inNf) {
        out += ".fi\n";
        inNf = false;
      }
      out += fill(roffEscape(line));
    }
  }
  if (inNf) out += ".fi\n";
  return out;
}

std::string flagEntry(const Flag& f, const ManPage& page) {
  FlagText t = flagText(f);
  if (auto it = page.flags.find(f.name); it != page.flags.end()) {
    if (!it->second.placeholder.empty()) t.placeholder = it->second.placeholder;
    if (!it->second.text.empty()) t.usage = it->second.text;
  }
  std::string term;
  if (f.shorthand != 0)
    term = fmt::format("\\fB{}\\fR, ", roffEscape(std::string{'-', f.shorthand}));
  term += fmt::format("\\fB{}\\fR", roffEscape("--" + f.name));
  if (!t.placeholder.empty()) term += fmt::format(" \\fI{}\\fR", roffEscape(t.placeholder));

  // The default goes at the end of the first line, where help has it for
  // one-line texts.
  std::string usage = t.usage;
  auto nl = usage.find('\n');
  if (nl == std::string::npos) {
    usage += t.defaultNote;
  } else {
    usage.insert(nl, t.defaultNote);
  }
  return ".TP\n" + term + "\n" + textBlock(usage, ".IP");
}

std::string flagList(std::vector<Flag*> flags, const ManPage& page) {
  sortByName(flags);
  std::string out;
  for (const Flag* f : flags) {
    if (!f->hidden) out += flagEntry(*f, page);
  }
  return out;
}

std::string macroArg(std::string_view text) {
  std::string out;
  for (char c : roffEscape(text)) {
    if (c == '"') {
      out += "\\(dq";
    } else {
      out += c;
    }
  }
  return "\"" + out + "\"";
}

void commandSections(const Command& cmd, const ManPage& page, std::string& out) {
  for (const auto& k : cmd.commands()) {
    if (!Parser::isListed(*k)) continue;
    const Command& c = *k;
    std::string heading = c.run ? Help::useLine(c) : c.commandPath() + " [command]";
    out += ".SS " + macroArg(heading) + "\n";
    out += textBlock(c.longHelp.empty() ? c.shortHelp : c.longHelp, ".PP");
    if (!c.run && Parser::hasAvailableChildren(c)) {
      std::vector<std::string> names;
      for (const auto& sub : c.commands()) {
        if (Parser::isListed(*sub)) names.push_back("\\fB" + roffEscape(sub->name()) + "\\fR");
      }
      std::string joined;
      for (size_t i = 0; i < names.size(); ++i) joined += (i > 0 ? ", " : "") + names[i];
      out += ".PP\nCommands: " + joined + ".\n";
    }
    FlagView v = Parser::flags(c);
    if (std::any_of(v.local.begin(), v.local.end(), [](const Flag* f) { return !f->hidden; })) {
      out += ".PP\nOptions:\n.RS\n" + flagList(v.local, page) + ".RE\n";
    }
    commandSections(c, page, out);
  }
}

}  // namespace

std::string roffEscape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // Outside ASCII, a character is named by its code point, which every
      // roff reads whatever the page's encoding.
      auto d = orv::unicode::decodeUtf8(text, i);
      out += fmt::format("\\[u{:04X}]", static_cast<uint32_t>(d.cp));
      i += d.size;
      continue;
    }
    switch (c) {
      case '\\':
        out += "\\e";
        break;
      case '-':
        out += "\\-";
        break;
      case '\'':
        out += "\\(aq";
        break;
      default:
        out += c;
    }
    ++i;
  }
  if (!out.empty() && out[0] == '.') out.insert(0, "\\&");
  return out;
}

std::string renderManPage(Command& root, const ManPage& page) {
  Parser::prepare(root);
  std::string name = root.name();
  std::string upper = name;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });

  std::string out =
      fmt::format(".\\\" Generated from the command tree of {}; do not edit.\n", name);
  // The date stays as written (no escaped hyphens), so that readers parse it.
  out += fmt::format(".TH {} {} \"{}\" {} {}\n", macroArg(upper), page.section, page.date,
                     macroArg(page.source), macroArg(page.manual));
  // Left-aligned, not hyphenated: option names and paths stay whole.
  out += ".ad l\n.nh\n";
  const std::string& what = page.description.empty() ? root.shortHelp : page.description;
  out += ".SH NAME\n" + roffEscape(name) + " \\- " + roffEscape(what) + "\n";

  out += ".SH SYNOPSIS\n";
  out += fmt::format(".B {}\n[\\fIflags\\fR]\n", roffEscape(name));
  if (Parser::hasAvailableChildren(root)) {
    out += fmt::format(".br\n.B {}\n\\fIcommand\\fR [\\fIflags\\fR] [\\fIarguments\\fR]\n",
                       roffEscape(name));
  }

  out += ".SH DESCRIPTION\n" +
         textBlock(root.longHelp.empty() ? root.shortHelp : root.longHelp, ".PP");

  FlagView v = Parser::flags(root);
  if (!v.local.empty()) out += ".SH OPTIONS\n" + flagList(v.local, page);

  if (Parser::hasAvailableChildren(root)) {
    out += ".SH COMMANDS\n";
    commandSections(root, page, out);
  }

  for (const auto& s : page.extra) {
    out += ".SH " + roffEscape(s.title) + "\n";
    if (!s.intro.empty()) out += textBlock(s.intro, ".PP");
    for (const auto& e : s.entries) {
      std::string term = "\\fB" + roffEscape(e.term) + "\\fR";
      if (term.size() <= 80) {
        out += ".TP\n" + term + "\n" + textBlock(e.text, ".IP");
      } else {
        // A tag takes one input line: a long one (a message) becomes a
        // paragraph of its own with the text indented below it.
        out += ".PP\n" + fill(term) + ".RS\n" + textBlock(e.text, ".PP") + ".RE\n";
      }
    }
  }
  return out;
}

}  // namespace orv::cli
