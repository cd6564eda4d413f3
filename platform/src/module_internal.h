// Internals shared by the module units: the pseudo system modules (module_pseudo.cpp) as
// seen by the loader (module.cpp). Not for use outside platform/.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

namespace kwplat::mod {

// The pseudo module standing for a system library that code names ("advapi32.dll",
// "USER32", "hhctrl.ocx"...), or null when the name is not one. Names are compared without
// regard to case, with or without the extension. The modules live until the process ends.
HMODULE FindPseudoModule(std::string_view name);
bool IsPseudoModule(HMODULE module);
// A function the platform layer exports, for a pseudo module's GetProcAddress: null when
// the layer has none of that name (the caller's fallback then runs).
FARPROC FindLayerFunction(const char* name);
// A function that only one pseudo module offers under that name (the shell's "DllGetVersion"),
// or null.
FARPROC FindPseudoFunction(HMODULE module, const char* name);
// The platform library's own file (absolute path).
const std::string& LayerLibraryPath();

}  // namespace kwplat::mod

namespace kwplat::res {
struct Container;
}

namespace kwplat::mod {

// Modules loaded as data (module_data.cpp): a language library file, or any library file
// asked for with LOAD_LIBRARY_AS_DATAFILE, whose resources are read without running any of
// its code. Such a handle is odd-valued, so it never equals a real module's load address.
bool IsDataFile(const std::string& path);         // true when the file is a resource container
HMODULE LoadDataModule(const std::string& path);  // sets ERROR_BAD_FORMAT for a damaged file
bool IsDataModule(HMODULE module);
BOOL FreeDataModule(HMODULE module);
bool DataModulePath(HMODULE module, std::string& path);
const res::Container* DataModuleContainer(HMODULE module);

}  // namespace kwplat::mod
