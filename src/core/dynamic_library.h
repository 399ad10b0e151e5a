// What only some commands need (the HTTP client, the IDNA rules, the QR code
// encoder) is loaded when first used, so that the others do not pay for it at
// start-up.
#pragma once

#include <dlfcn.h>

#include <string_view>

#include "core/error.h"
#include "core/text.h"

namespace orv {

// One function of a library: its name, and where its address goes.
template <class F>
struct Symbol {
  const char* name;
  F* target;

  // False when the library has no such function.
  bool loadFrom(void* lib) const {
    void* address = ::dlsym(lib, name);
    if (address == nullptr) return false;
    *target = reinterpret_cast<F>(address);
    return true;
  }
};
template <class F>
Symbol(const char*, F*) -> Symbol<F>;

// Loads `soname` and the functions `symbols` name. The library is never
// unloaded: a library's state (TLS, say) must not go away under the exit
// handlers. Fails with "load WHAT: REASON".
template <class... F>
Result<void*> loadLibrary(const char* soname, std::string_view what, Symbol<F>... symbols) {
  void* lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = ::dlerror();
    return failf("load {}: {}", what, sanitize(why != nullptr ? why : soname));
  }
  const char* missing = nullptr;
  ((missing == nullptr && !symbols.loadFrom(lib) ? missing = symbols.name : nullptr), ...);
  if (missing != nullptr) return failf("load {}: {} has no symbol {}", what, soname, missing);
  return lib;
}

}  // namespace orv
