#pragma once
// Libraries loaded when first needed rather than at every start, their functions looked up
// by name. The loader maps and relocates every linked library before main() runs, and from a
// cold disk each large one costs milliseconds of paging in.
#include <type_traits>

namespace fd {

// The library of that file name (its soname), loaded and kept for the life of the process,
// as a linked library would be; null when it cannot be loaded.
void* openLibrary(const char* soname);

// The library's function `name`, or null when it has none (or the library is null).
void* libraryFunction(void* library, const char* name);

// Sets `fn` to the library's function `name`, with its type; false when it has none.
template <class F>
bool findFunction(void* library, const char* name, F& fn) {
  static_assert(std::is_pointer_v<F>);
  fn = reinterpret_cast<F>(libraryFunction(library, name));
  return fn != nullptr;
}

}  // namespace fd
