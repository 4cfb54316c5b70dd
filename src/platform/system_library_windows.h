#pragma once
// System libraries are loaded by name at first use, and their functions looked up by name.

namespace fd {

// The function `name` of the system library `library` (such as L"shell32.dll"), or null when
// either is missing. The library is loaded from the system folder only, never from the
// program's own or the working folder, and stays loaded.
void* systemFunction(const wchar_t* library, const char* name);

template <class F>
F systemFunction(const wchar_t* library, const char* name) {
  return reinterpret_cast<F>(systemFunction(library, name));
}

}  // namespace fd
