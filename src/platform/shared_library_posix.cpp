/*
 * Wraps dlopen and dlsym, binding symbols at load and keeping them out of the global namespace.
 */
#include "platform/shared_library_posix.h"

#include <dlfcn.h>

namespace fd {

void* openLibrary(const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

void* libraryFunction(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }

}  // namespace fd
