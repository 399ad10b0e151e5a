// The command layer on a small tree of its own: parsing, dispatch, errors,
// help and the completion protocol.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"

namespace {

using Args = std::vector<std::string>;

// A throwaway program "prog":
//   prog [--socket S]            persistent --socket, version 9.9, pre-run
//     status [-a] [-f F] [--no-peers] [--peer P] [--secret S (hidden)] [--dns-mode M]
//     set [--exit-node N | --unset-exit-node] [--reject | --accept]
//     group                       no run function, own pre-run
//       add <dir> [<dir>...]      at least one argument
//       show
//     hid (hidden), fail, quiet
struct Tree {
  // The flags registered below point at this struct's fields and the lambdas capture `this`, so a
  // Tree has to stay at the address where it was built.
  std::unique_ptr<orv::cli::Command> root = std::make_unique<orv::cli::Command>();
  // No initial values here: registering a flag writes its default into the variable, so `format`
  // is "yaml" as soon as the constructor ends.
  std::string socket, format, peer, secret, dnsMode, exitNode;
  bool all = false, noPeers = false, unsetExitNode = false, reject = false, accept = false;
  std::vector<std::string> log;  // what ran, in order
  // The positional arguments of the last run of "status" or "add"; the other commands leave it as
  // it was.
  Args runArgs;

  // Each command is filled in completely before it is moved into its parent, because the local
  // pointer is null afterwards. The order of the addCommand calls shows in the "Did you mean
  // this?" lists ("status" before "set"), while help and completion sort by name.
  Tree() {
    root->use = "prog";
    root->shortHelp = "Prog";
    // Stands at the top of the root's help in place of `shortHelp`; "status", which has no long
    // text, opens with its short one.
    root->longHelp = "Prog does things.\n\nSecond paragraph.";
    // A version is what gives the root its -v/--version flag: the root in LaidOutToTheGivenWidth
    // sets none, and its help lists -h alone.
    root->version = "9.9";
    // The 0 means no one-letter form. Being persistent, the flag is accepted by every command
    // below the root, before or after the command word, and their help lists it under "Global
    // Flags".
    root->persistentStringFlag(&socket, "socket", 0, "/def.sock", "path of the socket").complete =
        orv::cli::completePaths;
    // Gets the command that is about to run, not the root that owns the hook, hence
    // "prerun:status" in the log. The entry is written before the refusal, so a test can tell a
    // hook that failed from one that was never called.
    root->persistentPreRun = [this](orv::cli::Command& c, const Args&) -> orv::Status {
      log.push_back("prerun:" + c.name());
      if (socket == "/refuse") return orv::failf("pre-run refused");
      return {};
    };

    auto status = std::make_unique<orv::cli::Command>();
    status->use = "status";
    status->shortHelp = "Show status";
    // With this rule a stray word is reported as an unknown command: "status now" gives `unknown
    // command "now" for "prog status"`.
    status->args = orv::cli::ArgRule::none();
    status->boolFlag(&all, "all", 'a', false, "show all");
    // Returns both values whatever has been typed so far. Narrowing them to the typed prefix is
    // left to the command layer: "j" ends up as json alone.
    status->stringFlag(&format, "format", 'f', "yaml", "output format: yaml|json")
        .complete = [](orv::cli::Command&, const Args&, const std::string&) {
      // Each candidate is a value and its description, printed with a tab between them; the
      // directive comes last, as ":4".
      return orv::cli::Completion{{{"yaml", "YAML"}, {"json", "JSON"}}, orv::cli::kCompNoFileComp};
    };
    status->boolFlag(&noPeers, "no-peers", 0, false, "hide the peers");
    // Its completion shows what was parsed before it: the socket.
    status->stringFlag(&peer, "peer", 0, "", "a peer").complete = [this](orv::cli::Command& c,
                                                                         const Args& args,
                                                                         const std::string&) {
      // Turns the parser's state into a candidate that a test can read: after "--socket /typed" it
      // is "/typed+changed". The flag belongs to the root, yet changed() is asked on "status", so
      // inherited flags are covered too.
      std::string seen = socket + (c.changed("socket") ? "+changed" : "");
      for (const auto& a : args) seen += "," + a;
      // Two directive bits together: the completion output ends in ":6", 4 for no file names plus
      // 2 for no space.
      return orv::cli::Completion{{{seen, ""}}, orv::cli::kCompNoFileComp | orv::cli::kCompNoSpace};
    };
    // Still parsed like other flags, but absent from the help text and from the candidates for
    // "--s".
    status->stringFlag(&secret, "secret", 0, "", "not shown").hidden = true;
    // A usage text of several lines: help keeps the later lines under the description column, and
    // completion shows only the first, "how DNS is handled:".
    status->stringFlag(&dnsMode, "dns-mode", 0, "", "how DNS is handled:\n  a: first\n  b: second");
    status->run = [this](orv::cli::Command& c, const Args& a) -> orv::Status {
      log.push_back("run:" + c.name());
      runArgs = a;
      return {};
    };
    root->addCommand(std::move(status));

    auto set = std::make_unique<orv::cli::Command>();
    set->use = "set";
    set->shortHelp = "Change settings";
    set->args = orv::cli::ArgRule::none();
    set->stringFlag(&exitNode, "exit-node", 0, "", "exit node");
    set->boolFlag(&unsetExitNode, "unset-exit-node", 0, false, "no exit node");
    set->boolFlag(&reject, "reject", 0, false, "reject");
    set->boolFlag(&accept, "accept", 0, false, "accept");
    // The check is about flags being given, not about their values: "--unset-exit-node=false
    // --exit-node=" breaks the rule as well.
    set->markFlagsMutuallyExclusive({"exit-node", "unset-exit-node"});
    // Declared out of alphabetical order on purpose for the message: it names the group as [reject
    // accept] but lists the flags that were set as [accept reject].
    set->markFlagsMutuallyExclusive({"reject", "accept"});
    set->run = [this](orv::cli::Command& c, const Args&) -> orv::Status {
      log.push_back("run:" + c.name());
      return {};
    };
    root->addCommand(std::move(set));

    auto group = std::make_unique<orv::cli::Command>();
    group->use = "group";
    group->shortHelp = "A group of commands";
    // Replaces the root's hook for the commands under "group"; the two are not chained. So "group
    // show" logs only "group-prerun:show" from the hooks, and "/refuse" would not be noticed
    // there.
    group->persistentPreRun = [this](orv::cli::Command& c, const Args&) -> orv::Status {
      log.push_back("group-prerun:" + c.name());
      return {};
    };
    auto add = std::make_unique<orv::cli::Command>();
    // The first word is the command's name, as in "run:add"; the rest appears only in the usage
    // line.
    add->use = "add <dir> [<dir>...]";
    add->shortHelp = "Add directories";
    add->args = orv::cli::ArgRule::minimum(1);
    // Offers no words of its own. The directive, printed as ":16", leaves it to the shell to
    // complete directories, for the first argument and for later ones alike.
    add->validArgs = [](orv::cli::Command&, const Args&, const std::string&) {
      return orv::cli::Completion{{}, orv::cli::kCompFilterDirs};
    };
    add->run = [this](orv::cli::Command& c, const Args& a) -> orv::Status {
      log.push_back("run:" + c.name());
      runArgs = a;
      return {};
    };
    group->addCommand(std::move(add));
    // Has to remain the second child of "group": NearestPreRun reaches it as commands()[1].
    auto show = std::make_unique<orv::cli::Command>();
    show->use = "show";
    show->shortHelp = "Show the group";
    show->args = orv::cli::ArgRule::none();
    show->run = [this](orv::cli::Command& c, const Args&) -> orv::Status {
      log.push_back("run:" + c.name());
      return {};
    };
    group->addCommand(std::move(show));
    root->addCommand(std::move(group));

    auto hid = std::make_unique<orv::cli::Command>();
    hid->use = "hid";
    hid->shortHelp = "Hidden";
    // Keeps the command out of help, out of completion ("h" offers help only) and out of the
    // suggestions, although "hi" is one letter away from it.
    hid->hidden = true;
    hid->run = [this](orv::cli::Command& c, const Args&) -> orv::Status {
      log.push_back("run:" + c.name());
      return {};
    };
    root->addCommand(std::move(hid));

    auto fail = std::make_unique<orv::cli::Command>();
    fail->use = "fail";
    fail->shortHelp = "Fails";
    // Writes no log entry, so its tests go by the exit code and the message, "Error: boom: 42".
    fail->run = [](orv::cli::Command&, const Args&) -> orv::Status {
      return orv::failf("boom: {}", 42);
    };
    root->addCommand(std::move(fail));

    auto quiet = std::make_unique<orv::cli::Command>();
    quiet->use = "quiet";
    quiet->shortHelp = "Fails quietly";
    // Explains itself on standard output and then fails with a Silent error: the exit code is 1,
    // but the error's text is not printed.
    quiet->run = [](orv::cli::Command& c, const Args&) -> orv::Status {
      c.out() << "explained\n";
      return orv::fail(orv::Error("not shown", orv::ErrorKind::Silent));
    };
    root->addCommand(std::move(quiet));
  }

  struct Outcome {
    int code;
    std::string out, err;
  };
  // Streams are new for each call, but the tree is not: `log` and `runArgs` carry over from one
  // call to the next. Tests that need a clean log build a new Tree.
  Outcome exec(const Args& args) {
    std::ostringstream out, err;
    int code = root->execute(args, out, err);
    return {code, out.str(), err.str()};
  }
  // Looks only among the root's direct children, so "add" and "show" cannot be found this way.
  orv::cli::Command& cmd(const std::string& name) {
    for (const auto& c : root->commands()) {
      if (c->name() == name) return *c;
    }
    // Throwing lets a mistyped name stop the test with a clear message, where a reference has no
    // null to return.
    throw std::runtime_error("no command " + name);
  }
};

// ---- Parsing ----

struct ParseCase {
  // The defaults of the fields after this one describe a plain "status" run, so a case spells out
  // only what differs. The values are matched by position: to set a later field, all those before
  // it must be written too.
  Args args;
  std::string format = "yaml";
  bool all = false;
  std::string socket = "/def.sock";
  Args positional = {};
  // Tells a flag that was given from one left at its default, which the value alone cannot do for
  // "--format yaml".
  bool formatChanged = false;
};

TEST(CliParse, FlagForms) {
  const ParseCase cases[] = {
      {{"status"}},
      {{"status", "--format", "json"}, "json", false, "/def.sock", {}, true},
      {{"status", "--format=json"}, "json", false, "/def.sock", {}, true},
      {{"status", "--format="}, "", false, "/def.sock", {}, true},
      {{"status", "--format=a=b"}, "a=b", false, "/def.sock", {}, true},
      {{"status", "-f", "json"}, "json", false, "/def.sock", {}, true},
      {{"status", "-fjson"}, "json", false, "/def.sock", {}, true},
      {{"status", "-f=json"}, "json", false, "/def.sock", {}, true},
      // A value-taking flag takes the next word whatever it looks like.
      {{"status", "-f", "-x"}, "-x", false, "/def.sock", {}, true},
      {{"status", "--format", "--"}, "--", false, "/def.sock", {}, true},
      {{"status", "--format", "--all"}, "--all", false, "/def.sock", {}, true},
      // The last of two values wins; the default counts as a change.
      {{"status", "-f", "json", "--format", "yaml"}, "yaml", false, "/def.sock", {}, true},
      {{"status", "--format", "yaml"}, "yaml", false, "/def.sock", {}, true},
      // Booleans: alone, or a value through "=" only.
      {{"status", "--all"}, "yaml", true},
      {{"status", "-a"}, "yaml", true},
      {{"status", "--all=true"}, "yaml", true},
      {{"status", "--all=T"}, "yaml", true},
      {{"status", "--all=1"}, "yaml", true},
      {{"status", "--all=True"}, "yaml", true},
      {{"status", "--all=TRUE"}, "yaml", true},
      {{"status", "--all=t"}, "yaml", true},
      {{"status", "--all", "--all=false"}, "yaml", false},
      {{"status", "--all", "--all=F"}, "yaml", false},
      {{"status", "-a", "-a=0"}, "yaml", false},
      // Combined shorthands: booleans first, then one value-taking flag.
      {{"status", "-af", "json"}, "json", true, "/def.sock", {}, true},
      {{"status", "-afjson"}, "json", true, "/def.sock", {}, true},
      // Persistent flags before or after the command word.
      {{"--socket", "/x.sock", "status"}, "yaml", false, "/x.sock"},
      {{"--socket=/x.sock", "status"}, "yaml", false, "/x.sock"},
      {{"status", "--socket", "/x.sock"}, "yaml", false, "/x.sock"},
      {{"status", "--socket=/x.sock", "-a"}, "yaml", true, "/x.sock"},
      // A flag value that names a command is still a value.
      {{"--socket", "status", "status"}, "yaml", false, "status"},
      // The hidden flag is accepted.
      {{"status", "--secret", "s"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // A tree for each case, so that no value, changed mark or log entry comes from the case
    // before.
    Tree t;
    auto r = t.exec(c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(t.format, c.format);
    EXPECT_EQ(t.all, c.all);
    EXPECT_EQ(t.socket, c.socket);
    EXPECT_EQ(t.cmd("status").changed("format"), c.formatChanged);
    // Derived from the value instead of having a field of its own. This holds only while no case
    // passes the default path "/def.sock" explicitly; such a case would count as changed and fail
    // here.
    EXPECT_EQ(t.cmd("status").changed("socket"), c.socket != "/def.sock");
    // Compares the whole log: the hook ran once, before the command, and nothing else ran.
    EXPECT_EQ(t.log, (Args{"prerun:status", "run:status"}));
  }
}

// Flags may stand between positional arguments, and only the first "--" is dropped: "a -- --"
// leaves {"a", "--"}. A lone "-" is an argument, not a flag.
TEST(CliParse, PositionalsInterleaveAndDoubleDashEndsOptions) {
  const std::pair<Args, Args> cases[] = {
      {{"group", "add", "a", "--socket", "/s", "b"}, {"a", "b"}},
      {{"group", "--socket=/s", "add", "a", "b"}, {"a", "b"}},
      {{"group", "add", "--", "-a", "--socket"}, {"-a", "--socket"}},
      {{"group", "add", "a", "--", "--"}, {"a", "--"}},
      {{"group", "add", "-"}, {"-"}},
  };
  for (const auto& [args, positional] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    Tree t;
    auto r = t.exec(args);
    EXPECT_EQ(r.code, 0) << r.err;
    // Every case runs "add", one of the two commands that record their arguments.
    EXPECT_EQ(t.runArgs, positional);
  }
}

// Nothing is executed here: the defaults and the flag lookup must work on a tree that has never
// parsed a command line.
TEST(CliParse, DefaultsAreSetAtRegistrationAndLookupSeesInheritedFlags) {
  Tree t;
  EXPECT_EQ(t.format, "yaml");
  EXPECT_EQ(t.socket, "/def.sock");
  // The lookup starts at "status" and goes on to the persistent flags of its parents, where it
  // finds the root's flag.
  orv::cli::Flag* f = t.cmd("status").lookupFlag("socket");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->defValue, "/def.sock");
  // "exit-node" belongs to the sibling "set"; a lookup does not go sideways, and a flag that is
  // not found gives null.
  EXPECT_EQ(t.cmd("status").lookupFlag("exit-node"), nullptr);
  EXPECT_FALSE(t.cmd("status").changed("format"));
}

// ---- Errors ----

struct ErrorCase {
  Args args;
  // All of standard error, the final line break included, so a stray extra line makes the case
  // fail.
  std::string err;
};

// The table also fixes the order of the checks. For a subcommand, flag errors come first, then the
// argument rule, then exclusive groups: "status now --bogus" reports the flag, and "set extra
// --reject --accept" reports the word.
TEST(CliErrors, ExactMessages) {
  // Follows only an unknown command at the root. Below it, as with "status now", the message
  // stands alone.
  const std::string runHelp = "Run 'prog --help' for usage.\n";
  // Suggestions, worked through: "stat" is a prefix of status, and two edits from set (t becomes
  // e, a goes). "STATU" matches status with case ignored but is three edits from set, so set is
  // missing. In a cluster the message shows what is left of it: in "-axf" the a is already
  // consumed, giving "'x' in -xf".
  const ErrorCase cases[] = {
      {{"nosuch"}, "Error: unknown command \"nosuch\" for \"prog\"\n" + runHelp},
      {{"stat"},
       "Error: unknown command \"stat\" for \"prog\"\n\nDid you mean this?\n\tstatus\n\tset\n\n" +
           runHelp},
      {{"STATU"},
       "Error: unknown command \"STATU\" for \"prog\"\n\nDid you mean this?\n\tstatus\n\n" +
           runHelp},
      // Prefix or within two edits, in registration order; help and hidden
      // commands are never suggested.
      {{"se"},
       "Error: unknown command \"se\" for \"prog\"\n\nDid you mean this?\n\tset\n\n" + runHelp},
      {{"g"},
       "Error: unknown command \"g\" for \"prog\"\n\nDid you mean this?\n\tgroup\n\n" + runHelp},
      {{"fial"},
       "Error: unknown command \"fial\" for \"prog\"\n\nDid you mean this?\n\tfail\n\n" + runHelp},
      {{"hi"}, "Error: unknown command \"hi\" for \"prog\"\n" + runHelp},
      {{"quite"},
       "Error: unknown command \"quite\" for \"prog\"\n\nDid you mean this?\n\tquiet\n\n" +
           runHelp},
      // Quoting of odd words.
      {{"a\"b\tc"}, "Error: unknown command \"a\\\"b\\tc\" for \"prog\"\n" + runHelp},
      // At the root the unknown command comes before flag errors.
      {{"nosuch", "--bogus"}, "Error: unknown command \"nosuch\" for \"prog\"\n" + runHelp},
      {{"--socket", "/x", "nosuch"}, "Error: unknown command \"nosuch\" for \"prog\"\n" + runHelp},
      // Looking for the command word, a flag the root does not know takes
      // the next word as its value unless it has one ("=", a cluster).
      {{"--bogus", "nosuch"}, "Error: unknown flag: --bogus\n"},
      {{"---x", "nosuch"}, "Error: bad flag syntax: ---x\n"},
      {{"-x", "nosuch"}, "Error: unknown shorthand flag: 'x' in -x\n"},
      {{"--bogus=1", "nosuch"}, "Error: unknown command \"nosuch\" for \"prog\"\n" + runHelp},
      {{"--=x", "nosuch"}, "Error: unknown command \"nosuch\" for \"prog\"\n" + runHelp},
      {{"-xy", "nosuch"}, "Error: unknown command \"nosuch\" for \"prog\"\n" + runHelp},
      {{"", "-", "nosuch"}, "Error: unknown command \"nosuch\" for \"prog\"\n" + runHelp},
      {{"--bogus"}, "Error: unknown flag: --bogus\n"},
      {{"-x"}, "Error: unknown shorthand flag: 'x' in -x\n"},
      {{"status", "--bogus"}, "Error: unknown flag: --bogus\n"},
      {{"status", "--bogus=1"}, "Error: unknown flag: --bogus\n"},
      {{"status", "-x"}, "Error: unknown shorthand flag: 'x' in -x\n"},
      {{"status", "-axf", "json"}, "Error: unknown shorthand flag: 'x' in -xf\n"},
      {{"status", "---x"}, "Error: bad flag syntax: ---x\n"},
      {{"status", "--format"}, "Error: flag needs an argument: --format\n"},
      {{"status", "-f"}, "Error: flag needs an argument: 'f' in -f\n"},
      {{"status", "-af"}, "Error: flag needs an argument: 'f' in -f\n"},
      {{"status", "--no-peers=maybe"},
       "Error: invalid argument \"maybe\" for \"--no-peers\" flag: parsing "
       "\"maybe\": invalid syntax\n"},
      {{"status", "--all=yes"},
       "Error: invalid argument \"yes\" for \"-a, --all\" flag: parsing "
       "\"yes\": invalid syntax\n"},
      {{"status", "-a=tRuE"},
       "Error: invalid argument \"tRuE\" for \"-a, --all\" flag: parsing "
       "\"tRuE\": invalid syntax\n"},
      {{"status", "--all="},
       "Error: invalid argument \"\" for \"-a, --all\" flag: parsing \"\": "
       "invalid syntax\n"},
      // -v/--version belongs to the root only.
      {{"status", "--version"}, "Error: unknown flag: --version\n"},
      {{"status", "-v"}, "Error: unknown shorthand flag: 'v' in -v\n"},
      // Argument rules, after flag errors.
      {{"status", "now"}, "Error: unknown command \"now\" for \"prog status\"\n"},
      {{"status", "--all", "false"}, "Error: unknown command \"false\" for \"prog status\"\n"},
      {{"status", "--", "-a"}, "Error: unknown command \"-a\" for \"prog status\"\n"},
      {{"status", "now", "--bogus"}, "Error: unknown flag: --bogus\n"},
      {{"group", "show", "x"}, "Error: unknown command \"x\" for \"prog group show\"\n"},
      {{"group", "add"}, "Error: requires at least 1 arg(s), only received 0\n"},
      {{"group", "add", "--bogus"}, "Error: unknown flag: --bogus\n"},
      // Exclusive groups: group names in declared order, set flags sorted.
      {{"set", "--exit-node", "x", "--unset-exit-node"},
       "Error: if any flags in the group [exit-node unset-exit-node] are set none of the others "
       "can be; [exit-node unset-exit-node] were all set\n"},
      {{"set", "--unset-exit-node=false", "--exit-node="},
       "Error: if any flags in the group [exit-node unset-exit-node] are set none of the others "
       "can be; [exit-node unset-exit-node] were all set\n"},
      {{"set", "--reject", "--accept"},
       "Error: if any flags in the group [reject accept] are set none of the others can be; "
       "[accept reject] were all set\n"},
      {{"set", "extra", "--reject", "--accept"},
       "Error: unknown command \"extra\" for \"prog set\"\n"},
      // Run and pre-run failures.
      {{"fail"}, "Error: boom: 42\n"},
      {{"--socket", "/refuse", "status"}, "Error: pre-run refused\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Tree t;
    auto r = t.exec(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");  // never the usage text
    if (c.args[0] != "fail") {
      // Only the run function is ruled out. "prerun:status" may well be in the log, as it is in
      // the "/refuse" case.
      EXPECT_TRUE(std::find(t.log.begin(), t.log.end(), "run:status") == t.log.end());
    }
  }
}

// The first command line fails before any hook is called, the second inside the hook. Both use one
// tree, so the second comparison also relies on the first having left the log empty.
TEST(CliErrors, NothingRunsBeforeTheChecksPass) {
  Tree t;
  t.exec({"set", "--reject", "--accept"});
  EXPECT_TRUE(t.log.empty());
  t.exec({"--socket", "/refuse", "status"});
  EXPECT_EQ(t.log, Args{"prerun:status"});
}

TEST(CliErrors, SilencedErrorPrintsNothingButFails) {
  Tree t;
  auto r = t.exec({"quiet"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "");
  // What the command wrote before it failed is kept; only the error line is held back.
  EXPECT_EQ(r.out, "explained\n");
}

TEST(CliErrors, SilentErrorKindPrintsNothing) {
  Tree t;
  // The run function is looked up when the command executes, so it can be replaced after the tree
  // is built. "fail" normally prints its error, which shows that the kind of the error decides,
  // not the command.
  t.cmd("fail").run = [](orv::cli::Command&, const Args&) -> orv::Status {
    return orv::fail(orv::Error("told already", orv::ErrorKind::Silent));
  };
  auto r = t.exec({"fail"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "");
}

TEST(CliRun, NearestPreRun) {
  Tree t;
  bool ran = false;
  // Index 1 is "show", since "add" was registered first. The replacement writes no "run:show"
  // entry, so `ran` is the proof that the command itself was reached.
  t.cmd("group").commands()[1]->run = [&](orv::cli::Command&, const Args&) -> orv::Status {
    ran = true;
    return {};
  };
  auto r = t.exec({"group", "show"});
  EXPECT_EQ(r.code, 0);
  // Equality, not a search: a "prerun:show" from the root's hook would make it fail.
  EXPECT_EQ(t.log, Args{"group-prerun:show"});
  EXPECT_TRUE(ran);
}

// ---- Help and version ----

const char* kRootHelp = R"(Prog does things.

Second paragraph.

Usage:
  prog [command]

Available Commands:
  completion  Generate the autocompletion script for the specified shell
  fail        Fails
  group       A group of commands
  help        Help about any command
  quiet       Fails quietly
  set         Change settings
  status      Show status

Flags:
  -h, --help            help for prog
      --socket string   path of the socket (default "/def.sock")
  -v, --version         version for prog

Use "prog [command] --help" for more information about a command.
)";

// Flags are sorted by long name with the built-in -h among them, and the longest head, "--dns-mode
// string", sets the column of the descriptions. Defaults that are empty or false are not
// mentioned. The global flags are a table of their own with its own column.
const char* kStatusHelp = R"(Show status

Usage:
  prog status [flags]

Flags:
  -a, --all               show all
      --dns-mode string   how DNS is handled:
                            a: first
                            b: second
  -f, --format string     output format: yaml|json (default "yaml")
  -h, --help              help for status
      --no-peers          hide the peers
      --peer string       a peer

Global Flags:
      --socket string   path of the socket (default "/def.sock")
)";

// The usage line ends in [command] instead of [flags] because the group has no run function. The
// descriptions start 12 characters after the start of the name, as in the root's list, although
// the longest name here has only four letters.
const char* kGroupHelp = R"(A group of commands

Usage:
  prog group [command]

Available Commands:
  add         Add directories
  show        Show the group

Flags:
  -h, --help   help for group

Global Flags:
      --socket string   path of the socket (default "/def.sock")

Use "prog group [command] --help" for more information about a command.
)";

// Help wins over the argument rule ("status -h extra") and ends with code 0. A command without a
// run function prints its help when called, and below the root even an unknown word does so:
// "group nosuch" is no error, unlike "nosuch" alone. The commands "completion" and "help" in the
// root's text are not registered by the Tree; the command layer adds them.
TEST(CliHelp, Layout) {
  const std::pair<Args, const char*> cases[] = {
      {{}, kRootHelp},
      {{"--help"}, kRootHelp},
      {{"-h"}, kRootHelp},
      {{"--socket", "/x"}, kRootHelp},
      {{"help"}, kRootHelp},
      {{"status", "--help"}, kStatusHelp},
      {{"status", "-h", "extra"}, kStatusHelp},
      {{"--socket=/x", "status", "-ah"}, kStatusHelp},
      {{"help", "status"}, kStatusHelp},
      {{"group"}, kGroupHelp},
      {{"group", "nosuch"}, kGroupHelp},
      {{"group", "--help"}, kGroupHelp},
      {{"help", "group"}, kGroupHelp},
  };
  for (const auto& [args, text] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    Tree t;
    auto r = t.exec(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, text);
    EXPECT_EQ(r.err, "");
    // Neither a hook nor a run function may be called just to show help.
    EXPECT_TRUE(t.log.empty());
  }
  Tree t;
  // The text can be asked for directly, without a parse before it, and already includes the
  // built-in -h flag.
  EXPECT_EQ(t.cmd("status").helpText(), kStatusHelp);
}

TEST(CliHelp, LaidOutToTheGivenWidth) {
  // Texts break between words only, under the column they start in; a
  // table row goes on under its own text, its lines filled anew; a text
  // with too little room beside its head goes under it; a word longer than
  // the room keeps a line of its own. Where a text fits it stays as written.
  orv::cli::Command root;
  root.use = "prog";
  root.shortHelp = "Prog does a number of things, told here at length.";
  std::string mode, rule;
  bool quiet = false;
  auto child = std::make_unique<orv::cli::Command>();
  child->use = "x";
  child->shortHelp = "Runs x on every one of the inputs";
  child->run = [](orv::cli::Command&, const Args&) { return orv::Status{}; };
  // A usage text with a small table inside. The "one" row is written over two lines, which lets
  // the narrow case show that its words are filled anew, and the wide case that the given breaks
  // are kept.
  child->stringFlag(&mode, "mode", 'm', "",
                    "how x runs:\n  one  the first way, as written\n       over two lines\n"
                    "  two  the second");
  // The part in parentheses has no spaces, so it can only move to another line as a whole.
  child->stringFlag(&rule, "rule", 0, "", "a rule (<port>:<address>:<port>)");
  child->boolFlag(&quiet, "quiet", 'q', false, "say nothing");
  root.addCommand(std::move(child));
  // The first line is exactly 34 columns long: the width given may be used up to its last column,
  // and "here" is the first word that no longer fits.
  const char* narrow = R"(Prog does a number of things, told
here at length.

Usage:
  prog [command]

Available Commands:
  completion
          Generate the
          autocompletion script
          for the specified shell
  help
          Help about any command
  x
          Runs x on every one of
          the inputs

Flags:
  -h, --help   help for prog

Use "prog [command] --help" for
more information about a command.
)";
  // With the descriptions at column 22, 12 of the 34 columns are left beside the heads. "say
  // nothing" takes 11 and stays there; the texts of --mode and --rule do not fit and go under
  // their heads. The choice is made for each row.
  const char* narrowX = R"(Runs x on every one of the inputs

Usage:
  prog x [flags]

Flags:
  -h, --help          help for x
  -m, --mode string
          how x runs:
            one  the first way, as
                 written over two
                 lines
            two  the second
  -q, --quiet         say nothing
      --rule string
          a rule
          (<port>:<address>:<port>)
)";
  // Only the flag table, looked for inside the whole help: at 100 columns there is room for each
  // text beside its head, as written.
  const char* wide = R"(  -h, --help          help for x
  -m, --mode string   how x runs:
                        one  the first way, as written
                             over two lines
                        two  the second
  -q, --quiet         say nothing
      --rule string   a rule (<port>:<address>:<port>)
)";
  auto help = [&](size_t width, const Args& args) {
    // Set on the root alone, yet it applies to the help of "x" too. The width is captured by value
    // because the root keeps this function after the lambda around it has returned.
    root.helpColumns = [width] { return width; };
    std::ostringstream out, err;
    EXPECT_EQ(root.execute(args, out, err), 0);
    return out.str();
  };
  EXPECT_EQ(help(34, {"--help"}), narrow);
  EXPECT_EQ(help(34, {"x", "--help"}), narrowX);
  EXPECT_NE(help(100, {"x", "--help"}).find(wide), std::string::npos) << help(100, {"x", "--help"});
}

TEST(CliHelp, LeafUsageLineAndHelpCommand) {
  Tree t;
  auto r = t.exec({"group", "add", "--help"});
  EXPECT_EQ(r.code, 0);
  // A leaf shows its `use` text in full, placeholders included, after the path of its parents, and
  // then "[flags]".
  EXPECT_NE(r.out.find("Usage:\n  prog group add <dir> [<dir>...] [flags]\n"), std::string::npos)
      << r.out;

  r = t.exec({"help", "--help"});
  // Compares everything above the flag table. Without a "Flags:" heading, find gives npos, substr
  // returns the whole text and the comparison fails, as it should.
  EXPECT_EQ(r.out.substr(0, r.out.find("\n\nFlags:")),
            "Help provides help for any command in the application.\n"
            "Simply type prog help [path to command] for full details.\n\n"
            "Usage:\n  prog help [command] [flags]");
}

TEST(CliHelp, UnknownHelpTopic) {
  Tree t;
  auto r = t.exec({"help", "nosuch"});
  EXPECT_EQ(r.code, 0);
  // The notice and the root's help both go to standard output with code 0: an unknown topic is
  // answered, not treated as a failure.
  EXPECT_EQ(r.out, std::string("Unknown help topic [`nosuch`]\n") + kRootHelp);
  EXPECT_EQ(r.err, "");
}

TEST(CliHelp, Version) {
  // The last case has the root parse another flag first: the version is still printed, and the log
  // stays empty because no hook is called.
  for (const Args& args : {Args{"--version"}, Args{"-v"}, Args{"--socket", "/x", "-v"}}) {
    Tree t;
    auto r = t.exec(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "prog version 9.9\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(t.log.empty());
  }
}

TEST(CliHelp, CompletionCommandAndScripts) {
  Tree t;
  auto r = t.exec({"completion"});
  EXPECT_EQ(r.code, 0);
  // The searched text stops after "fish" and its padding, enough to fix the order and the column
  // without repeating the whole list.
  EXPECT_NE(r.out.find("Available Commands:\n  bash        Generate the autocompletion script for "
                       "bash\n  fish  "),
            std::string::npos)
      << r.out;
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    Tree t2;
    r = t2.exec({"completion", shell});
    EXPECT_EQ(r.code, 0) << shell;
    // Each script calls the program back through the hidden "__complete" word, the protocol tested
    // in CliComplete. A script without that call could offer nothing from the command tree.
    EXPECT_NE(r.out.find("prog __complete"), std::string::npos) << shell;
    EXPECT_EQ(r.err, "");
  }
  Tree t3;
  r = t3.exec({"completion", "bash", "extra"});
  EXPECT_EQ(r.err, "Error: unknown command \"extra\" for \"prog completion bash\"\n");
}

// A Command keeps its parse state and writes into variables outside it, so execute has to put both
// back before it parses again.
TEST(CliRun, ExecuteTwiceForgetsTheFirstParse) {
  Tree t;
  // Leaves the help flag set from the first parse. If it survived, the next call would print help
  // instead of running.
  EXPECT_EQ(t.exec({"status", "-h"}).out, kStatusHelp);
  auto r = t.exec({"--socket", "/x.sock", "status", "--format", "json", "--all", "--peer", "p"});
  EXPECT_EQ(r.out, "");
  // Two entries, not more: the help call before it added none.
  EXPECT_EQ(t.log, (Args{"prerun:status", "run:status"}));
  EXPECT_EQ(t.format, "json");
  EXPECT_TRUE(t.all);

  // The second run sees the defaults again, not the first run's values.
  r = t.exec({"status"});
  EXPECT_EQ(r.out, "");  // not the help of the first run's -h
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(t.cmd("status").changed("format"));
  // The reset has to reach the root's persistent flag as well, not only the flags of the command
  // that runs.
  EXPECT_FALSE(t.cmd("status").changed("socket"));
  EXPECT_EQ(t.format, "yaml");
  EXPECT_FALSE(t.all);
  EXPECT_EQ(t.peer, "");
  EXPECT_EQ(t.socket, "/def.sock");

  // The same for a boolean whose default is true.
  bool on = false;
  // Added to a finished tree; registering it turns `on` to true at once. A reset that simply
  // cleared booleans would pass with the false defaults above but fail here.
  t.cmd("set").boolFlag(&on, "on", 0, true, "on by default");
  EXPECT_TRUE(t.exec({"set", "--on=false"}).err.empty());
  EXPECT_FALSE(on);
  EXPECT_TRUE(t.exec({"set"}).err.empty());
  // Back to true although "--on" was not given: the registered default is restored.
  EXPECT_TRUE(on);
}

// A choice flag refuses other values before the command runs, after the
// other checks; the empty value means the default.
TEST(CliRun, ChoiceFlagValues) {
  orv::cli::Command root;
  root.use = "prog";
  auto show = std::make_unique<orv::cli::Command>();
  show->use = "show";
  show->args = orv::cli::ArgRule::none();
  std::string format;
  bool ran = false;
  // The first choice is the default, as the check before the first run shows.
  show->choiceFlag(&format, "format", 'f', {"yaml", "json"}, "output format");
  show->run = [&](orv::cli::Command&, const Args&) -> orv::Status {
    ran = true;
    return {};
  };
  root.addCommand(std::move(show));
  // Clears `ran` before every call; otherwise one accepted value would hide that a later, refused
  // one never reached the run function.
  auto exec = [&](const Args& args) {
    std::ostringstream out, err;
    ran = false;
    int code = root.execute(args, out, err);
    return std::make_pair(code, err.str());
  };
  EXPECT_EQ(format, "yaml");
  // The comparison is exact, so "JSON" is refused although "json" is a choice.
  for (const auto& [value, ok] : std::vector<std::pair<std::string, bool>>{
           {"yaml", true}, {"json", true}, {"", true}, {"JSON", false}, {"text", false}}) {
    auto [code, err] = exec({"show", "--format", value});
    EXPECT_EQ(code, ok ? 0 : 1) << value;
    EXPECT_EQ(ran, ok) << value;
    EXPECT_EQ(err,
              ok ? "" : "Error: invalid --format \"" + value + "\": must be one of yaml, json\n");
    if (ok) {
      // Holds for the empty value too: the variable stays empty and is not filled with "yaml", so
      // a run function must itself take "" as the default.
      EXPECT_EQ(format, value);
    }
  }
  // A wrong argument count is reported first, as a command used to check its
  // format only once it ran.
  EXPECT_EQ(exec({"show", "-f", "xml", "extra"}).second,
            "Error: unknown command \"extra\" for \"prog show\"\n");
  // Completion does not judge the value.
  std::ostringstream out, err;
  // "xml" is complete here and the empty last word is a new argument. The command takes none, so
  // only the directive comes back.
  EXPECT_EQ(root.execute({"__complete", "show", "-f", "xml", ""}, out, err), 0);
  EXPECT_EQ(out.str(), ":4\n");
  EXPECT_EQ(err.str(), "");
  std::ostringstream values;
  root.execute({"__complete", "show", "-f", ""}, values, err);
  // The choices complete themselves without a function of their own. They have no descriptions, so
  // no tab follows the value.
  EXPECT_EQ(values.str(), "yaml\njson\n:4\n");
}

// ---- The completion protocol ----

TEST(CliComplete, Candidates) {
  // Each list is what the shell passes after "__complete": the last word is the one being typed,
  // the words before it are parsed. An empty list counts as one empty word. The output is a
  // candidate per line and then the directive: 4 without file names, 0 with them, 1 for an error.
  // For "--format=j" the candidate is "--format=json", since it replaces the whole word.
  const std::pair<Args, std::string> cases[] = {
      {{""},
       "completion\tGenerate the autocompletion script for the specified shell\nfail\tFails\n"
       "group\tA group of commands\nhelp\tHelp about any command\nquiet\tFails quietly\n"
       "set\tChange settings\nstatus\tShow status\n:4\n"},
      {{},
       "completion\tGenerate the autocompletion script for the specified shell\nfail\tFails\n"
       "group\tA group of commands\nhelp\tHelp about any command\nquiet\tFails quietly\n"
       "set\tChange settings\nstatus\tShow status\n:4\n"},
      {{"st"}, "status\tShow status\n:4\n"},
      {{"h"}, "help\tHelp about any command\n:4\n"},  // not the hidden "hid"
      {{"--socket", "/s", "gr"}, "group\tA group of commands\n:4\n"},
      {{"group", ""}, "add\tAdd directories\nshow\tShow the group\n:4\n"},
      {{"status", ""}, ":4\n"},
      {{"status", "--f"}, "--format\toutput format: yaml|json\n:4\n"},
      {{"status", "--d"}, "--dns-mode\thow DNS is handled:\n:4\n"},
      {{"status", "--s"}, "--socket\tpath of the socket\n:4\n"},  // not the hidden --secret
      {{"status", "-"},
       "--all\tshow all\n-a\tshow all\n--dns-mode\thow DNS is handled:\n"
       "--format\toutput format: yaml|json\n-f\toutput format: yaml|json\n"
       "--help\thelp for status\n-h\thelp for status\n--no-peers\thide the peers\n"
       "--peer\ta peer\n--socket\tpath of the socket\n:4\n"},
      // Flags already given are not offered again.
      {{"status", "--all", "--format", "json", "--"},
       "--dns-mode\thow DNS is handled:\n--help\thelp for status\n--no-peers\thide the peers\n"
       "--peer\ta peer\n--socket\tpath of the socket\n:4\n"},
      {{"-"},
       "--help\thelp for prog\n-h\thelp for prog\n--socket\tpath of the socket\n"
       "--version\tversion for prog\n-v\tversion for prog\n:4\n"},
      // Flag values.
      {{"status", "--format", ""}, "yaml\tYAML\njson\tJSON\n:4\n"},
      {{"status", "--format", "j"}, "json\tJSON\n:4\n"},
      {{"status", "-f", ""}, "yaml\tYAML\njson\tJSON\n:4\n"},
      {{"status", "-af", "y"}, "yaml\tYAML\n:4\n"},
      {{"status", "--format="}, "--format=yaml\tYAML\n--format=json\tJSON\n:4\n"},
      {{"status", "--format=j"}, "--format=json\tJSON\n:4\n"},
      {{"status", "-f=y"}, "-f=yaml\tYAML\n:4\n"},
      {{"status", "--all="}, "--all=true\n--all=false\n:4\n"},
      {{"status", "--socket", ""}, ":0\n"},  // a path: the shell completes file names
      {{"set", "--exit-node", ""}, ":4\n"},  // no completion function: nothing, no file names
      // The word after a value-taking flag is its value, also when it starts
      // with "-": no flag names.
      {{"status", "--format", "-"}, ":4\n"},
      {{"status", "-f", "--"}, ":4\n"},
      // A value-completion function sees what was parsed before it.
      {{"--socket", "/typed", "status", "--peer", ""}, "/typed+changed\n:6\n"},
      {{"status", "--socket=/t2", "--peer="}, "--peer=/t2+changed\n:6\n"},
      // After a boolean the word is not its value.
      {{"status", "--all", ""}, ":4\n"},
      // Positional arguments.
      {{"group", "add", ""}, ":16\n"},
      {{"group", "add", "a", ""}, ":16\n"},
      {{"help", "gr"}, "group\tA group of commands\n:4\n"},
      {{"help", "group", ""}, "add\tAdd directories\nshow\tShow the group\n:4\n"},
      {{"completion", ""},
       "bash\tGenerate the autocompletion script for bash\n"
       "fish\tGenerate the autocompletion script for fish\n"
       "powershell\tGenerate the autocompletion script for powershell\n"
       "zsh\tGenerate the autocompletion script for zsh\n:4\n"},
      // After "--" nothing is a flag.
      {{"status", "--", "-"}, ":4\n"},
      {{"group", "add", "--", "--format", ""}, ":16\n"},
      // Help or version given: nothing more to complete.
      {{"status", "-h", ""}, ":4\n"},
      // Errors: unknown command or flag.
      {{"nosuch", ""}, ":1\n"},
      {{"status", "--bogus", ""}, ":1\n"},
      {{"status", "--bogus="}, ":1\n"},
      {{"status", "-x", ""}, ":1\n"},
  };
  for (const auto& [args, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    Tree t;
    Args full{"__complete"};
    full.insert(full.end(), args.begin(), args.end());
    auto r = t.exec(full);
    // Even an unknown command or flag ends with code 0 and nothing on standard error; the script
    // learns of it only from the ":1" line.
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    // Completion happens while the user is still typing, so neither hooks nor run functions may be
    // called by it.
    EXPECT_TRUE(t.log.empty()) << testing::PrintToString(t.log);  // nothing ran
  }
}

}  // namespace
