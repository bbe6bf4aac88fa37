// Loading shared libraries by name at run time (Windows LoadLibraryA /
// GetProcAddress / FreeLibrary): audio back-ends and library imports of code
// images.
#pragma once

#include <string>

namespace platform {

using LibraryHandle = void*;

// nullptr when the library cannot be loaded.
LibraryHandle LoadLibrary(const std::string& name);
// nullptr when the symbol is not there.
void* GetProcAddress(LibraryHandle library, const std::string& name);
void FreeLibrary(LibraryHandle library);
// The loader's last error text (empty when none).
std::string LastLibraryError();

}  // namespace platform
