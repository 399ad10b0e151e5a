#include "support/yaml_reader.h"

#include <fstream>

#include "support/fake_daemon.h"
#include "support/run.h"

namespace testing_support {

std::optional<std::string> yamlAsJson(const std::string& yaml, std::string* error) {
  TempDir dir;
  std::string path = dir.file("doc.yaml");
  {
    std::ofstream f(path, std::ios::binary);
    f << yaml;
  }
  // PyYAML's pure loader (YAML 1.1 rules) and ruamel.yaml's pure loader
  // (YAML 1.2 rules): two parsers besides libyaml, two sets of resolvers.
  static const char* kScript =
      "import json, sys, yaml\n"
      "from ruamel.yaml import YAML\n"
      "with open(sys.argv[1], encoding='utf-8') as f:\n"
      "    text = f.read()\n"
      "old = yaml.safe_load(text)\n"
      "new = YAML(typ='safe', pure=True).load(text)\n"
      "if old != new:\n"
      "    sys.exit('PyYAML and ruamel.yaml disagree: %r != %r' % (old, new))\n"
      "print(json.dumps(old))\n";
  // Debian's interpreter, which has both readers (scripts/deps.sh), whatever
  // else the PATH offers.
  RunOptions options;
  options.env["PATH"] = "/usr/bin:/bin";
  auto r = run("/usr/bin/python3", {"-c", kScript, path}, options);
  if (r.exitCode != 0) {
    if (error != nullptr) *error = r.err;
    return std::nullopt;
  }
  return r.out;
}

}  // namespace testing_support
