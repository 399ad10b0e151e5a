#include "orvctl/pexa.h"

#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ostream>
#include <string_view>

#include "core/path.h"
#include "core/syserr.h"
#include "core/text.h"
#include "encode/json.h"
#include "encode/yaml.h"
#include "orvctl/client.h"
#include "orvctl/commands.h"
#include "orvctl/limits.h"

namespace orvctl {

namespace lite = orv::daemon::v1::lite;
namespace methods = orv::rpc::methods;

namespace {

// The forms of the status report: lines for people, or one document.
constexpr std::string_view kText = "text";
constexpr std::string_view kJson = "json";
constexpr std::string_view kYaml = "yaml";

orv::Result<std::string> workingDirectory() {
  std::string buf(PATH_MAX, '\0');
  // ERANGE means the buffer was too small, so it is doubled and the call repeated; any other error
  // is final.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) {
      // pathError's text without a path: "getwd: no such file or directory".
      std::string text = orv::pathError("getwd", "", errno).message();
      // Keeps the message from its first colon on and puts the bare operation name in front.
      return orv::fail(orv::Error("getwd" + text.substr(text.find(':'))));
    }
    buf.resize(buf.size() * 2);
  }
  // getcwd leaves a terminated string in a larger buffer; without this cut the padding NULs would
  // become part of every path built from it.
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

// One unary call of the group: a 5-second limit started before dial, the
// call, its error wrapped as "orvd <Method>: ...".
template <class Request, class Response>
orv::Status callPexa(const Invocation& inv, const char* method,
                     orv::rpc::Method<Request, Response> rpc, const Request& request) {
  auto limited = inv.context.withTimeout(kPexaTimeout);
  auto conn = dial(inv.socketPath);
  // A connection error is passed on as it is; only errors of the call itself get the method
  // prefix.
  if (!conn) return orv::fail(conn.error());
  // conn closes the channel when this function returns, on every path.
  Response response;
  if (auto st = orv::rpc::unaryCall(limited, *conn->client, rpc, request, &response); !st) {
    return orv::wrapErr(fmt::format("orvd {}", method), st.error());
  }
  return {};
}

// One call of the group, then its confirmation line.
template <class Request, class Response>
orv::Status callPexaAndSay(const Invocation& inv, const char* method,
                           orv::rpc::Method<Request, Response> rpc, const Request& request,
                           std::string_view line) {
  // On failure the status goes back at once, so the confirmation line never appears beside an
  // error.
  if (auto ok = callPexa(inv, method, rpc, request); !ok) return ok;
  inv.output() << line;
  return {};
}

// The integration's state as one document, every field of the daemon's
// message under its own name, the texts cleaned as the report's lines are;
// an empty map when the daemon has no pexa part.
template <typename Writer>
void describePexa(const lite::GetStatusResponse& response, Writer& w) {
  w.beginMap();
  if (response.has_pexa()) {
    const lite::Pexa& p = response.pexa();
    auto flag = [&](std::string_view key, bool value) {
      w.key(key);
      w.boolean(value);
    };
    auto count = [&](std::string_view key, int32_t value) {
      w.key(key);
      w.number(value);
    };
    auto text = [&](std::string_view key, std::string_view value) {
      w.key(key);
      w.text(orv::cleanForTerminal(value));
    };
    flag("enabled", p.enabled());
    flag("pexa_reachable", p.pexa_reachable());
    flag("pexa_ready", p.pexa_ready());
    flag("mcp_listening", p.mcp_listening());
    text("mcp_endpoint", p.mcp_endpoint());
    count("docs", p.docs());
    count("chunks", p.chunks());
    flag("indexing", p.indexing());
    count("indexed_files", p.indexed_files());
    count("total_files", p.total_files());
    text("last_indexed_at", p.last_indexed_at());
    text("last_poll_error", p.last_poll_error());
    text("last_index_error", p.last_index_error());
    w.key("sources");
    w.beginList();
    for (const auto& source : p.sources()) w.text(orv::cleanForTerminal(source));
    w.end();
  }
  w.end();
  w.finish();
}

void writePexaDocument(const lite::GetStatusResponse& response, std::string_view format,
                       std::ostream& w) {
  std::string out;
  if (format == kJson) {
    orv::encode::JsonWriter json(out);
    describePexa(response, json);
    out.push_back('\n');
  } else {
    orv::encode::YamlWriter yaml(out);
    describePexa(response, yaml);
  }
  w << out;
}

}  // namespace

orv::Result<std::vector<std::string>> absolutizeSources(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  std::optional<std::string> cwd;
  for (const auto& arg : args) {
    std::string abs;
    if (!arg.empty() && arg.front() == '/') {
      abs = orv::cleanPath(arg);
    } else {
      if (!cwd) {
        auto wd = workingDirectory();
        if (!wd) return orv::wrapErr(fmt::format("resolve {}", arg), wd.error());
        cwd = *wd;
      }
      abs = orv::cleanPath(*cwd + "/" + arg);
    }
    struct stat st;
    if (::stat(abs.c_str(), &st) != 0) {
      return orv::wrapErr(fmt::format("stat {}", abs), orv::pathError("stat", abs, errno));
    }
    out.push_back(std::move(abs));
  }
  return out;
}

orv::Status printPexaStatus(const Invocation& inv, std::string_view format) {
  std::ostream& w = inv.output();
  auto limited = inv.context.withTimeout(kPexaTimeout);
  auto conn = dial(inv.socketPath);
  if (!conn) return orv::fail(conn.error());
  lite::GetStatusResponse response;
  if (auto st = orv::rpc::unaryCall(limited, *conn->client, methods::GetStatus,
                                    lite::GetStatusRequest(), &response);
      !st) {
    return orv::wrapErr("orvd GetStatus", st.error());
  }

  if (format == kJson || format == kYaml) {
    writePexaDocument(response, format, w);
    return {};
  }

  if (!response.has_pexa()) {
    w << "(pexa field not present \u2014 daemon may not support pexa)\n";
    return {};
  }
  // The texts can carry names of indexed files that others wrote: cleaned of
  // control characters, bidirectional controls and invalid UTF-8 before they
  // reach a terminal.
  const lite::Pexa& p = response.pexa();
  auto flag = [](bool b) { return b ? "true" : "false"; };
  w << "enabled:        " << flag(p.enabled()) << "\n";
  w << "pexa_reachable: " << flag(p.pexa_reachable()) << "\n";
  w << "pexa_ready:     " << flag(p.pexa_ready()) << "\n";
  w << "mcp_listening:  " << flag(p.mcp_listening()) << "\n";
  if (!p.mcp_endpoint().empty()) {
    w << "mcp_endpoint:   " << orv::cleanForTerminal(p.mcp_endpoint()) << "\n";
  }
  if (!p.last_poll_error().empty()) {
    w << "last_poll_err:  " << orv::cleanForTerminal(p.last_poll_error()) << "\n";
  }
  if (p.pexa_reachable()) {
    w << "docs/chunks:    " << p.docs() << " / " << p.chunks() << "\n";
    if (!p.last_indexed_at().empty()) {
      w << "last_indexed:   " << orv::cleanForTerminal(p.last_indexed_at()) << "\n";
    }
    if (!p.sources().empty()) {
      w << "sources:\n";
      for (const auto& s : p.sources()) w << "  - " << orv::cleanForTerminal(s) << "\n";
    }
    if (p.indexing()) {
      std::string total = p.total_files() > 0 ? std::to_string(p.total_files()) : "?";
      w << "progress:       " << p.indexed_files() << " / " << total << " files\n";
    }
    if (!p.last_index_error().empty()) {
      w << "last_error:     " << orv::cleanForTerminal(p.last_index_error()) << "\n";
    }
  }
  return {};
}

namespace {

std::unique_ptr<orv::cli::Command> newPexaEnableCmd(Invocation& inv) {
  // The flag parser writes through a raw pointer after this function has returned; the handler's
  // copy of the shared pointer keeps the string alive until then.
  auto socket = std::make_shared<std::string>();
  auto cmd = std::make_unique<orv::cli::Command>();
  cmd->use = "enable";
  cmd->shortHelp = "Enable orvpexa integration and expose the MCP endpoint on the ORV tailnet";
  cmd->args = orv::cli::ArgRule::none();
  cmd->stringFlag(socket.get(), "pexa-socket", 0, "",
                  "path of the orvpexa Unix domain socket (empty = use daemon's stored value)")
      .complete = orv::cli::completePaths;
  cmd->run = [socket, &inv](orv::cli::Command&, const std::vector<std::string>&) -> orv::Status {
    lite::PexaEnableRequest req;
    req.set_pexa_socket(*socket);  // as typed: the daemon resolves it
    return callPexaAndSay(
        inv, "PexaEnable", methods::PexaEnable, req,
        "pexa enabled; run `orvctl pexa add <dir>` to register source directories\n");
  };
  return cmd;
}

std::unique_ptr<orv::cli::Command> newPexaAddCmd(Invocation& inv) {
  auto cmd = std::make_unique<orv::cli::Command>();
  cmd->use = "add <dir> [<dir>...]";
  cmd->shortHelp = "Add source directories to the orvpexa index and start indexing";
  // At least one argument is required, so the request built below is never empty.
  cmd->args = orv::cli::ArgRule::minimum(1);
  cmd->validArgs = [](orv::cli::Command&, const std::vector<std::string>&, const std::string&) {
    // Offers no words of its own; the directive leaves completion to directory names.
    return orv::cli::Completion{{}, orv::cli::kCompFilterDirs};
  };
  cmd->run = [&inv](orv::cli::Command&, const std::vector<std::string>& args) -> orv::Status {
    // Every path is checked before the daemon is contacted.
    auto sources = absolutizeSources(args);
    // The error already names the path and the failed step, so it is passed on without another
    // prefix.
    if (!sources) return orv::fail(sources.error());
    lite::PexaAddSourceRequest req;
    // The strings are moved into the request; sources must not be read after this loop.
    for (auto& s : *sources) req.add_sources(std::move(s));
    return callPexaAndSay(inv, "PexaAddSource", methods::PexaAddSource, req,
                          "indexing started; run `orvctl pexa status` to check progress\n");
  };
  return cmd;
}

std::unique_ptr<orv::cli::Command> newPexaReindexCmd(Invocation& inv) {
  auto cmd = std::make_unique<orv::cli::Command>();
  cmd->use = "reindex";
  cmd->shortHelp = "Re-scan the persisted source directories and rebuild the index";
  cmd->args = orv::cli::ArgRule::none();
  cmd->run = [&inv](orv::cli::Command&, const std::vector<std::string>&) -> orv::Status {
    // The request carries no paths: which directories are scanned is up to the daemon.
    return callPexaAndSay(inv, "PexaReindex", methods::PexaReindex, lite::PexaReindexRequest(),
                          "reindexing started; run `orvctl pexa status` to check progress\n");
  };
  return cmd;
}

std::unique_ptr<orv::cli::Command> newPexaDisableCmd(Invocation& inv) {
  auto cmd = std::make_unique<orv::cli::Command>();
  cmd->use = "disable";
  cmd->shortHelp = "Disable the MCP endpoint (index and registered sources are kept)";
  cmd->args = orv::cli::ArgRule::none();
  cmd->run = [&inv](orv::cli::Command&, const std::vector<std::string>&) -> orv::Status {
    // The request has no fields set here; the call itself is the whole instruction.
    return callPexaAndSay(inv, "PexaDisable", methods::PexaDisable, lite::PexaDisableRequest(),
                          "pexa disabled\n");
  };
  return cmd;
}

std::unique_ptr<orv::cli::Command> newPexaStatusCmd(Invocation& inv) {
  auto format = std::make_shared<std::string>();
  auto cmd = std::make_unique<orv::cli::Command>();
  cmd->use = "status";
  cmd->shortHelp = "Show orvpexa status";
  cmd->args = orv::cli::ArgRule::none();
  cmd->choiceFlag(format.get(), "format", 'f',
                  {std::string(kText), std::string(kJson), std::string(kYaml)}, "output format");
  cmd->run = [format, &inv](orv::cli::Command&, const std::vector<std::string>&) {
    return printPexaStatus(inv, *format);
  };
  return cmd;
}

}  // namespace

std::unique_ptr<orv::cli::Command> newPexaCmd(Invocation& inv) {
  auto cmd = std::make_unique<orv::cli::Command>();
  cmd->use = "pexa";
  cmd->shortHelp = "Manage orvpexa (local document index) and expose the MCP endpoint";
  // Each call hands over ownership of the subcommand, and all of them share the same inv.
  cmd->addCommand(newPexaEnableCmd(inv));
  cmd->addCommand(newPexaAddCmd(inv));
  cmd->addCommand(newPexaReindexCmd(inv));
  cmd->addCommand(newPexaDisableCmd(inv));
  cmd->addCommand(newPexaStatusCmd(inv));
  return cmd;
}

}  // namespace orvctl
