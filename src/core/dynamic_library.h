// What only some commands need (the HTTP client, the IDNA rules, the QR code
// encoder) is loaded when first used, so that the others do not pay for it at
// start-up.
#pragma once

#include <dlfcn.h>

namespace orv {

// The function `name` of the loaded library `lib`, into `target`; false when
// the library has no such function.
template <class F>
bool loadSymbol(void* lib, const char* name, F& target) {
  void* sym = ::dlsym(lib, name);
  if (sym == nullptr) return false;
  target = reinterpret_cast<F>(sym);
  return true;
}

}  // namespace orv
