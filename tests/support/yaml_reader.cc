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
  static const char* kScript =
      "import json, sys, yaml\n"
      "with open(sys.argv[1], encoding='utf-8') as f:\n"
      "    print(json.dumps(yaml.safe_load(f)))\n";
  RunOptions options;
  options.env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
  auto r = run("python3", {"-c", kScript, path}, options);
  if (r.exitCode != 0) {
    if (error != nullptr) *error = r.err;
    return std::nullopt;
  }
  return r.out;
}

}  // namespace testing_support
