// Writes the manual page orvctl(1), rendered from the command tree that the
// tool itself builds, so the page cannot drift from --help.
//
// Usage: gen_man OUTPUT DATE
#include <fmt/core.h>

#include <fstream>
#include <iostream>

#include "cli/manpage.h"
#include "dnsmode/dnsmode.h"
#include "orvctl/commands.h"

namespace {

// The modes of --dns-mode, listed once in their own section; the flag's
// entries under up, set and login refer to it.
orv::cli::ManSection dnsModes() {
  // The title must stay "DNS MODES" word for word, because the text of the dns-mode flag in
  // pageInfo() sends the reader to a section of that name. The entry list starts empty and the
  // loop below fills it.
  orv::cli::ManSection s{"DNS MODES", "The values of --dns-mode:", {}};
  // The modes come from the dnsmode library, not from a list typed here, so one added to or
  // dropped from All() changes the page without an edit in this function. Entries keep the order
  // of All(). Each pairs the mode's own spelling with its description, which is copied into a
  // string of its own.
  for (const auto& m : orv::dnsmode::All())
    s.entries.push_back({m.str(), std::string(orv::dnsmode::Description(m))});
  return s;
}

// Everything before the first line break, without the break itself: "a\nb" gives "a". When there
// is no break, find() returns npos, and substr(0, npos) is then the whole text, so a one-line or
// empty text comes back unchanged. A text that begins with a break gives an empty string.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Gathers the parts of the page that are written by hand; main() passes them to the renderer
// beside the command tree. Only the version, the default socket path, the DNS modes and the first
// line of the dns-mode help are taken from the tool's own code. The other messages, time limits
// and exit statuses quoted below are plain text: whoever changes one of those in the tool has to
// change it here as well.
orv::cli::ManPage pageInfo(const std::string& date) {
  // Taken once from the tool's constant and used in two places, the XDG_RUNTIME_DIR entry under
  // ENVIRONMENT and the first entry under FILES, so the two always name the same path.
  const std::string sock = orvctl::kDefaultSocketPath;
  orv::cli::ManPage page;
  page.description = "control the TamarelORV VPN daemon orvd";
  // Copied as the caller gave it, without parsing or checking. No clock is read here, so building
  // the page again with the same date does not change this field.
  page.date = date;
  // The tool's name and its version with one space between: a version of "1.2.3" would give
  // "orvctl 1.2.3".
  page.source = fmt::format("orvctl {}", orvctl::kVersion);
  // Keyed by the flag's long name without the leading dashes, so a flag renamed in the command
  // tree needs its key renamed here. Each value is the word that stands for the flag's argument,
  // then a text. Only dns-mode brings a text: the first line of its help, a space and a pointer to
  // the DNS MODES section. With a first line of "Set the mode." it reads "Set the mode. MODE is
  // one of the modes under DNS MODES." The remaining lines of that help are left out, since the
  // modes have their own section.
  page.flags = {
      {"socket", {"PATH", ""}},
      {"pexa-socket", {"PATH", ""}},
      {"advertise-subnet-router", {"CIDRS", ""}},
      {"port-forward", {"RULES", ""}},
      {"exit-node", {"HOST", ""}},
      {"hostname", {"NAME", ""}},
      {"format", {"FORMAT", ""}},
      {"dns-mode",
       {"MODE",
        firstLine(orv::dnsmode::FlagHelp()) + " MODE is one of the modes under DNS MODES."}},
  };
  page.extra = {
      dnsModes(),
      {"ENVIRONMENT",
       "",
       {
           {"XDG_RUNTIME_DIR",
            fmt::format("When set to an absolute path and the file orvd.sock exists in this "
                        "directory, that per-user socket is used instead of {}. A relative "
                        "value is ignored, so that the socket never depends on the working "
                        "directory. Ignored when --socket is given.",
                        sock)},
           {"PATH",
            "The pexa command group is offered only when an executable orvpexa is found in a "
            "directory of PATH; a match through a relative or empty entry does not count. "
            "orvpexa is only looked up, never started."},
           {"SSL_CERT_FILE",
            "login and doctor: a file of CA certificates in PEM form that replaces the system's "
            "trusted roots when the controller is reached over HTTPS."},
           {"SSL_CERT_DIR",
            "login and doctor: a directory of CA certificates (hashed names) that replaces the "
            "system's trusted roots when the controller is reached over HTTPS."},
           {"https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY",
            "login and doctor: the proxy through which the controller is reached."},
           {"no_proxy, NO_PROXY",
            "login and doctor: host names that are reached without the proxy, separated by "
            "commas."},
           {"COLUMNS",
            "Not read. Help is laid out to the width of the terminal on standard output, and "
            "to 80 columns when standard output is not a terminal."},
       }},
      {"TEXTS FROM OUTSIDE",
       "The daemon's answers, the controller's replies, the command line and the environment "
       "may hold anything, terminal control sequences included. None of it reaches a terminal "
       "as a command, or makes it show a line in another order.",
       {
           {"Text output",
            "The \"Error:\" line, the sign-in prompt of login (URL, code, host name, OS), the "
            "lines that report the settings (set, and up and login with settings options), "
            "up's \"Connected. IP:\" line and pexa status show each control character (U+0000 "
            "to U+001F, U+007F, U+0080 to U+009F), each bidirectional control (U+202A to "
            "U+202E, U+2066 to U+2069, U+200E, U+200F, U+061C) and each byte that is not UTF-8 "
            "as \"?\". Completion offers no exit node whose name holds one."},
           {"The status document",
            "status, which scripts read, shows in both forms each control character and "
            "each byte that is not UTF-8 as \"?\" and keeps every other character, the "
            "bidirectional controls "
            "included (both forms write them as escapes); the daemon's state word and the "
            "advertised routes are kept as sent, but for invalid UTF-8, which becomes U+FFFD."},
           {"JSON",
            "status -f json, pexa status -f json and login -f json write the C1 controls, the "
            "bidirectional "
            "controls, \"<\", \">\", \"&\", U+2028 and U+2029 inside strings as \\u escapes: "
            "a JSON reader gets the texts unchanged."},
           {"Credentials",
            "login never sends or shows a user name or password written in the controller's "
            "address."},
       }},
      {"FILES",
       "orvctl reads no configuration file and writes no files.",
       {
           {sock,
            "The system daemon's socket, used unless --socket is given or the per-user socket "
            "exists."},
           {"$XDG_RUNTIME_DIR/orvd.sock",
            "The per-user daemon socket, preferred when it exists and XDG_RUNTIME_DIR is an "
            "absolute path. A stale file left here by a "
            "per-user daemon that is gone hides the system daemon: remove it, or give "
            "--socket."},
       }},
      {"EXIT STATUS",
       "",
       {
           {"0",
            "Success, also when help or the version is printed, when a command group is "
            "called without a subcommand, and whatever state status reports."},
           {"1",
            "Any failure. Standard error then holds one line starting with \"Error:\"; when "
            "the first word names no command, the suggestions follow it when there are "
            "close command names (a blank line, \"Did you mean this?\", one name per line, a "
            "blank line), then the line \"Run 'orvctl --help' for usage.\". up, when the "
            "daemon needs a sign-in, prints no \"Error:\" line: it explains on standard "
            "output how to sign in. Output that cannot be written whole (a full disk, a closed "
            "standard output) is a failure too."},
       }},
      {"EXAMPLES",
       "",
       {
           {"orvctl login",
            "Sign this machine in: open the URL shown in a browser, enter the code, approve."},
           {"orvctl login --qr",
            "The same from a phone: the prompt also shows the sign-in address as a QR code to "
            "scan with the phone's camera, with the code filled in when the controller sends "
            "such an address."},
           {"orvctl up",
            "Connect, and wait until the tunnel runs. When the machine is not signed in, up "
            "prints where to sign in and exits with status 1: run orvctl login."},
           {"orvctl status", "The connection state, this node and the online peers, as YAML."},
           {"orvctl status --all -f json", "The same with offline peers, as JSON for scripts."},
           {"orvctl status --records --all -f json",
            "The same with each peer as a record of named fields in place of its line: "
            "addresses (all, in the daemon's order), dns_name (without its final dot), "
            "host_name, os, user (the owner's login name), display_name, online, last_seen (as "
            "the daemon sent it), last_seen_ago (as the line words it, when the time can be "
            "read), exit_node_option, exit_node (the one in use), primary_routes and stable_id. "
            "The same peers in the same order as the lines; texts and lists without a value "
            "are left out, the other keys of the document are unchanged."},
           {"orvctl pexa status -f json",
            "The document index's state as one JSON object for scripts, every field of the "
            "daemon's report under its own name (enabled, pexa_reachable, pexa_ready, "
            "mcp_listening, mcp_endpoint, docs, chunks, indexing, indexed_files, total_files, "
            "last_indexed_at, last_poll_error, last_index_error, sources), the texts cleaned as "
            "the report's lines are; the empty object {} when the daemon has no document "
            "index, with exit status 0. -f yaml gives the same as YAML."},
           {"orvctl set --exit-node exit-ams --dns-mode direct",
            "Route traffic through the peer exit-ams and let the daemon write the DNS settings."},
           {"orvctl --socket /tmp/orvd.sock status", "Ask a daemon on another socket."},
           {"orvctl doctor",
            "Check the socket, the daemon, the sign-in, the connection and the controller, "
            "with a hint for each check that fails."},
           {"source <(orvctl completion bash)",
            "Completion in the running bash, without installing it."},
       }},
      {"DOCTOR CHECKS",
       "orvctl doctor runs these checks in this order and prints one line for each: ok, FAIL "
       "or skip (a mark on a terminal), the check's name, what it found and, under a failure, "
       "a hint of what to do. A check that needs an earlier one that failed is skipped with "
       "the reason. The daemon is asked once for its status (5 seconds) and the controller "
       "is only connected to (10 seconds); the whole run ends within 20 seconds and changes "
       "nothing. -f json prints the same as {\"ok\": BOOL, \"checks\": [{\"name\", "
       "\"status\", \"detail\", \"hint\"}]}. The exit status is 1 when any check failed, "
       "with the number of failed checks on the \"Error:\" line.",
       {
           {"socket",
            "Which rule chose the socket path (--socket, XDG_RUNTIME_DIR or the system "
            "default), whether something is there, whether it is a socket, and whether it "
            "takes a connection from this user (the connection is closed at once). Fails when "
            "nothing is there or no daemon accepts on it (orvd is not running), when the path "
            "is something else (a directory, a regular file), or when this user may not look "
            "it up or connect (run with sudo, or as a member of the socket's group)."},
           {"daemon",
            "The daemon answers GetStatus within 5 seconds. Fails with the daemon's error as "
            "status would show it."},
           {"version",
            "The daemon's version beside orvctl's. Fails when their major or minor numbers "
            "differ: commands may not match."},
           {"sign-in",
            "The daemon's state word. Passes when connected or connecting; fails when not "
            "logged in (orvctl login), waiting for the admin's approval, stopped (orvctl up) or "
            "when the backend failed."},
           {"connection",
            "When signed in: the node's address. Fails while still connecting, and when the "
            "daemon reports no address."},
           {"exit-node",
            "The exit node in use, if any, and whether that peer is online. Fails when it is "
            "offline or not among the peers: internet traffic will fail."},
           {"dns", "The DNS mode in force; informational."},
           {"controller",
            "A TLS connection to the controller's host, with its certificate verified against "
            "the trusted roots (SSL_CERT_FILE, SSL_CERT_DIR) and through the proxy of the "
            "environment, which is named; no request is sent. Runs whatever the daemon's "
            "state. Fails when the host is unreachable, the proxy is unreachable or refuses "
            "the tunnel, or the certificate is not trusted."},
           {"pexa",
            "Whether orvpexa is on PATH and, when the daemon reports the integration as on, "
            "whether the daemon reaches it and it is ready. Skipped when orvpexa is not "
            "installed and the integration is off."},
       }},
      {"DIAGNOSTICS",
       "orvctl doctor (see DOCTOR CHECKS) finds most of these causes at once. Messages after "
       "\"Error:\" on standard error, and what to do about them. PATH stands "
       "for the socket in use, URL for the controller's address.",
       {
           {"daemon socket PATH not found \u2014 is orvd running?",
            "No daemon listens there: start orvd, or give the socket of a running daemon with "
            "--socket."},
           {"stat daemon socket PATH: stat PATH: permission denied (try running with sudo)",
            "This user may not search the socket's directory: run orvctl as a user the daemon "
            "admits, or with sudo."},
           {"rpc error: code = Unavailable desc = connect to daemon socket PATH: permission "
            "denied (try running with sudo)",
            "The socket refuses this user: as above."},
           {"rpc error: code = Unavailable desc = connect to daemon socket PATH: connection "
            "refused",
            "No daemon listens on the socket file any more. When PATH is "
            "$XDG_RUNTIME_DIR/orvd.sock, a stale per-user socket hides the system daemon: "
            "remove the file, or give --socket."},
           {"rpc error: code = Unavailable desc = connect to daemon socket PATH: it is a "
            "directory, not a socket",
            "PATH names something other than a socket (the message says what: a directory, a "
            "regular file, a FIFO, a device): give --socket the socket file itself, such as "
            "orvd.sock inside that directory."},
           {"rpc error: code = DeadlineExceeded desc = context deadline exceeded",
            "The daemon did not answer in time (5 seconds for most calls): it is busy or hung."},
           {"timed out waiting for the daemon: context deadline exceeded",
            "up: the daemon took the request to connect but did not report the tunnel running "
            "within 60 seconds. orvctl status shows the state it is in; the daemon's own log "
            "says why (the network, the controller). Run up again once that is solved."},
           {"rpc error: code = Unavailable desc = connection error: the daemon answered with "
            "TLS, not plaintext HTTP/2",
            "Something other than orvd listens on the socket (\"answered in HTTP/1\" reads the "
            "same way): give --socket the daemon's own socket."},
           {"write /dev/stdout: No space left on device",
            "The output could not be written whole (here a full disk; a closed standard output "
            "gives \"Bad file descriptor\"): the command fails rather than lose it."},
           {"request device code: POST \"URL/api/auth/device/code\": SSL certificate problem: "
            "...",
            "login cannot verify the controller's certificate: set SSL_CERT_FILE or "
            "SSL_CERT_DIR to the CA certificates to trust (see ENVIRONMENT)."},
           {"unknown command \"pexa\" for \"orvctl\"",
            "orvpexa is not installed in a directory of PATH, so the pexa commands are not "
            "offered."},
       }},
      {"SEE ALSO",
       "The daemon orvd, which owns the tunnel, and orvpexa, the local document index, come "
       "with the TamarelORV client and are documented there; this package installs no manual "
       "page for them. Shell completion without the package: orvctl completion --help.",
       {}},
  };
  return page;
}

}  // namespace

// Checks the arguments, builds the command tree, then opens the output, renders into it, closes it
// and only then judges the result. The exit status is 2 for a wrong call, 1 when the page could
// not be written and 0 when it was, so a build can tell the cases apart.
int main(int argc, char** argv) {
  // argc counts the program's name too, so 3 means exactly OUTPUT and DATE. This has to come
  // before argv[1] and argv[2] are used: with one argument argv[2] is a null pointer, from which
  // no std::string may be made.
  if (argc != 3) {
    std::cerr << "usage: gen_man OUTPUT DATE\n";
    // Returned before the output is opened, so a wrong call leaves an existing page as it was.
    return 2;
  }
  // The page documents the pexa group whether or not orvpexa is present on
  // the machine that builds it.
  orvctl::Root root(orvctl::RootOptions{.pexa = true, .explainPexaCondition = true});

  // Opening empties a file that already exists, before anything is rendered. Binary mode keeps
  // each line break the single byte the renderer wrote, on every platform. A failed open, say in a
  // directory that does not exist, is not reported here: the stream remembers it, the output below
  // then does nothing, and the test after close() finds it.
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  // The command tree belongs to root, which lives until main() ends. The page information is a
  // temporary that lasts to the end of this statement, long enough for the renderer to read it.
  out << orv::cli::renderManPage(root.command(), pageInfo(argv[2]));
  // Closed by hand because the last buffered bytes are written at this point. On a full disk a
  // short page may fit in the buffer and seem to succeed until now. The destructor would close the
  // file as well, but a failure there could no longer change the exit status.
  out.close();
  // The stream's error state stays set once something has failed, and a later close() does not
  // clear it. This one test therefore covers the open, the writing and the close.
  if (!out) {
    std::cerr << "gen_man: cannot write " << argv[1] << "\n";
    // The output file is not removed on this path, so what is at OUTPUT may be empty or cut short.
    // The caller has to go by the exit status, not by whether the file exists.
    return 1;
  }
  // Reached only after close() has succeeded, which means that the whole page has been handed to
  // the system.
  return 0;
}
