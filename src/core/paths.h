#pragma once
// Path texts: extension, name and folder, lexical cleaning and joining.
#include <string>
#include <string_view>

namespace fd {

// Lower case for matching against our fixed ASCII name sets. Besides ASCII it maps the two
// non-ASCII letters whose simple lower case is ASCII (U+0130 → 'i', U+212A → 'k'), so
// "FOTO.TİF" still has the extension ".tif"; every other byte stays as it is.
std::string lowerForMatch(std::string_view s);
// The same into `out`, whose memory a caller can reuse.
void lowerForMatchInto(std::string_view s, std::string& out);

// The text from the last dot after the last slash or backslash to the end, dot included,
// lower-cased; empty when there is no such dot.
std::string extOf(std::string_view path);

// Last element of a path, and the path without it (a root keeps its separator).
std::string baseName(std::string_view path);
std::string dirName(std::string_view path);

// Lexical cleaning: doubled separators, "." and ".." elements resolved, native separators.
std::string cleanPath(std::string_view path);

// Cleaning of a URL path: always slashes, rooted, and a trailing slash is kept.
std::string cleanUrlPath(std::string_view path);

// A full path, from the root of its volume: "/photos", "C:\photos", "\\server\share". On
// Windows "C:photos" and "\photos" are relative: they depend on a drive's current folder.
bool isAbsolutePath(std::string_view path);

// Joins two parts with the native separator, dropping empty parts, and cleans the result.
std::string joinPath(std::string_view a, std::string_view b);

}  // namespace fd
