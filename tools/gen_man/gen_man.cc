// Writes the manual page orvctl(1), rendered from the command tree that the
// tool itself builds, so the page cannot drift from --help.
//
// Usage: gen_man OUTPUT DATE
#include <fmt/core.h>

#include <fstream>
#include <iostream>

#include "cli/manpage.h"
#include "orvctl/commands.h"

namespace {

cli::ManPage pageInfo(const std::string& date) {
  const std::string sock = orvctl::kDefaultSocketPath;
  cli::ManPage page;
  page.date = date;
  page.source = fmt::format("orvctl {}", orvctl::kVersion);
  page.extra = {
      {"ENVIRONMENT",
       "",
       {
           {"XDG_RUNTIME_DIR",
            fmt::format("When set, not empty, and the file orvd.sock exists in this directory, "
                        "that per-user socket is used instead of {}. Ignored when --socket is "
                        "given.",
                        sock)},
           {"PATH",
            "The pexa command group is offered only when an executable orvpexa is found in a "
            "directory of PATH; a match through a relative or empty entry does not count. "
            "orvpexa is only looked up, never started."},
           {"SSL_CERT_FILE",
            "login: a file of CA certificates in PEM form that replaces the system's trusted "
            "roots when the controller is reached over HTTPS."},
           {"SSL_CERT_DIR",
            "login: a directory of CA certificates (hashed names) that replaces the system's "
            "trusted roots when the controller is reached over HTTPS."},
           {"https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY",
            "login: the proxy through which the controller is reached."},
           {"no_proxy, NO_PROXY",
            "login: host names that are reached without the proxy, separated by commas."},
       }},
      {"EXIT STATUS",
       "",
       {
           {"0",
            "Success, also when help or the version is printed or a command group is "
            "called without a subcommand."},
           {"1",
            "Any failure. A single line starting with \"Error:\" on standard error "
            "explains it, except for up when the daemon needs a sign-in: up then explains "
            "that on standard output."},
       }},
      {"FILES",
       "orvctl reads no configuration file and writes no files.",
       {
           {sock,
            "The daemon's socket, used unless --socket is given or the per-user socket "
            "exists."},
           {"$XDG_RUNTIME_DIR/orvd.sock", "The per-user daemon socket, preferred when it exists."},
       }},
      {"SEE ALSO",
       "The daemon orvd, which owns the tunnel, and orvpexa, the local document index. Shell "
       "completion: orvctl completion --help.",
       {}},
  };
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: gen_man OUTPUT DATE\n";
    return 2;
  }
  // The page documents the pexa group whether or not orvpexa is present on
  // the machine that builds it.
  orvctl::Root root(orvctl::RootOptions{.pexa = true, .explainPexaCondition = true});

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << cli::renderManPage(root.command(), pageInfo(argv[2]));
  out.close();
  if (!out) {
    std::cerr << "gen_man: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
