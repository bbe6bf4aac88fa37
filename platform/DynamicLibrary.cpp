/*
 * Wraps dlopen, dlsym, dlclose and dlerror; an empty name or null handle gives a null result or no
 * call.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace platform {

LibraryHandle LoadLibrary(const std::string& name) {
  if (name.empty()) return nullptr;
  // RTLD_NOW makes a missing symbol fail the load, not a later call.
  return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* GetProcAddress(LibraryHandle library, const std::string& name) {
  if (library == nullptr) return nullptr;
  return dlsym(library, name.c_str());
}

void FreeLibrary(LibraryHandle library) {
  if (library != nullptr) dlclose(library);
}

std::string LastLibraryError() {
  const char* text = dlerror();
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace platform
