#pragma once
// Starting other programs on Windows, none of them waited for.
#include <string>
#include <vector>

namespace fd {

// One argument quoted so that the usual command-line parsing (CommandLineToArgvW and the C
// runtime) gives it back unchanged.
std::wstring quoteArgument(const std::wstring& arg);

// Starts `program` (a full path) with the command line that is passed as it is: by
// convention it begins with the program's own name. Inherits no handles: the listening
// socket must not outlive this process in a browser. False when it could not be started.
bool startProcess(const std::wstring& program, std::wstring commandLine, bool hidden);

// The command line for `program` and `args`, each one quoted.
std::wstring commandLineOf(const std::wstring& program, const std::vector<std::wstring>& args);

// A program in the system folder (such as rundll32.exe) or in the Windows folder (explorer.exe).
std::wstring inSystemFolder(const wchar_t* name);
std::wstring inWindowsFolder(const wchar_t* name);

}  // namespace fd
