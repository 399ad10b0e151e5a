// Reads a YAML document back with independent readers (PyYAML's safe_load,
// which resolves plain scalars by the YAML 1.1 rules, and ruamel.yaml's
// safe loader with the YAML 1.2 rules; both must agree) and returns the
// values as JSON text, so a test can compare them with other output.
#pragma once

#include <optional>
#include <string>

#include "support/prerequisites.h"  // pythonYamlMissing: the reader needs them

namespace testing_support {

// The document as compact JSON, or nullopt when a reader rejects it or the
// readers disagree. `error` receives the message then.
std::optional<std::string> yamlAsJson(const std::string& yaml, std::string* error = nullptr);

}  // namespace testing_support
