// Reads a YAML document back with an independent reader (PyYAML's
// safe_load, which resolves plain scalars by the YAML 1.1 rules) and returns
// the values as JSON text, so a test can compare them with other output.
#pragma once

#include <optional>
#include <string>

namespace testing_support {

// The document as compact JSON, or nullopt when the reader rejects it.
// `error` receives the reader's message then.
std::optional<std::string> yamlAsJson(const std::string& yaml, std::string* error = nullptr);

}  // namespace testing_support
