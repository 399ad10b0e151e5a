// `orvctl status`: one GetStatus call, turned into a document and printed.
#include <memory>
#include <string>

#include "orvctl/client.h"
#include "orvctl/commands.h"
#include "orvctl/limits.h"
#include "rpc/status_reply.h"
#include "status/view.h"

namespace orvctl {

namespace lite = orv::daemon::v1::lite;
namespace methods = orv::rpc::methods;

namespace {

struct StatusFlags {
  bool noPeers = false;
  bool all = false;
  bool records = false;
  std::string format;
};

orv::Status runStatus(const Invocation& inv, const StatusFlags& flags) {
  auto conn = dial(inv.socketPath);
  if (!conn) return orv::fail(conn.error());
  // The connection closes when conn goes out of scope, after printing.
  auto limited = inv.context.withTimeout(kStatusLimit);
  std::string reply;
  if (auto st = orv::rpc::unaryCall(limited, *conn->client, methods::GetStatus,
                                    lite::GetStatusRequest(), &reply);
      !st) {
    return st;
  }
  return orv::status::printStatus(
      std::move(reply), !flags.noPeers, flags.all, flags.format, inv.output(),
      flags.records ? orv::status::PeerForm::Records : orv::status::PeerForm::Table);
}

}  // namespace

std::unique_ptr<orv::cli::Command> newStatusCmd(Invocation& inv) {
  auto flags = std::make_shared<StatusFlags>();
  auto cmd = std::make_unique<orv::cli::Command>();
  cmd->use = "status";
  cmd->shortHelp = "Show the current connection state";
  cmd->args = orv::cli::ArgRule::none();
  cmd->boolFlag(&flags->noPeers, "no-peers", 0, false, "hide the peer list");
  cmd->boolFlag(&flags->all, "all", 0, false, "include offline peers");
  cmd->choiceFlag(&flags->format, "format", 'f',
                  {std::string(orv::status::kYaml), std::string(orv::status::kJson)},
                  "output format");
  cmd->boolFlag(&flags->records, "records", 0, false,
                "list each peer as a record of named fields, for scripts");
  // The flag targets live as long as the command that holds this function.
  cmd->run = [flags, &inv](orv::cli::Command&, const std::vector<std::string>&) {
    return runStatus(inv, *flags);
  };
  return cmd;
}

}  // namespace orvctl
