/*
 * Works on path text only, never on the file system: lower-casing for name matching, the
 * extension, the base and folder names, and lexical cleaning. cleanPath, cleanUrlPath and joinPath
 * all clean through cleanBody. volumeLen gives the volume prefix, which each function sets aside
 * before working on what follows it.
 */
#include "core/paths.h"

#include "platform/path_style.h"

namespace fd {

void lowerForMatchInto(std::string_view s, std::string& out) {
  // Written in place: names are lowered by the ten thousand in a scan.
  out.resize(s.size());
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = s[i];
    if (c >= 'A' && c <= 'Z') {
      out[n++] = char(c + 32);
    } else if (c < 0x80) {
      out[n++] = char(c);
    } else if (c == 0xC4 && i + 1 < s.size() && (unsigned char)s[i + 1] == 0xB0) {
      out[n++] = 'i';  // U+0130 LATIN CAPITAL LETTER I WITH DOT ABOVE
      ++i;
    } else if (c == 0xE2 && i + 2 < s.size() && (unsigned char)s[i + 1] == 0x84 &&
               (unsigned char)s[i + 2] == 0xAA) {
      out[n++] = 'k';  // U+212A KELVIN SIGN
      i += 2;
    } else {
      // Every other non-ASCII byte, including a lone lead byte, is copied unchanged.
      out[n++] = char(c);
    }
  }
  out.resize(n);
}

std::string lowerForMatch(std::string_view s) {
  std::string out;
  lowerForMatchInto(s, out);
  return out;
}

std::string extOf(std::string_view path) {
  // Scans from the end and stops at the first separator, so a dot in a folder name never counts:
  // "x/Photo.JPG" gives ".jpg", "a.b/c" gives "", and "t.tar.gz" gives ".gz".
  for (size_t i = path.size(); i-- > 0;) {
    char c = path[i];
    if (c == '/' || c == '\\') break;
    if (c == '.') return lowerForMatch(path.substr(i));
  }
  return {};
}

static size_t lastSep(std::string_view p) {
  // The scan stops at the end of the volume, so separators inside it, such as a share prefix, are
  // never taken as the last one.
  for (size_t i = p.size(); i-- > volumeLen(p);)
    if (isSep(p[i])) return i;
  return std::string_view::npos;
}

std::string baseName(std::string_view path) {
  size_t s = lastSep(path);
  if (s != std::string_view::npos) return std::string(path.substr(s + 1));
  // With no separator, the name is whatever follows the volume.
  return std::string(path.substr(volumeLen(path)));
}

std::string dirName(std::string_view path) {
  size_t vol = volumeLen(path);
  size_t s = lastSep(path);
  // With no separator, the folder is the volume alone, which may be empty.
  if (s == std::string_view::npos) return std::string(path.substr(0, vol));
  size_t end = s;
  while (end > vol && isSep(path[end - 1])) --end;  // "a//b" → "a"
  // For example, "/a" ends at 0, the volume length, and gives "/".
  if (end == vol) return std::string(path.substr(0, vol + 1));  // a root keeps its separator
  return std::string(path.substr(0, end));
}

// Lexical cleaning of the part after the volume, with the given separator test.
static std::string cleanBody(std::string_view p, char sep, bool (*sepTest)(char)) {
  const bool rooted = sepTest(p[0]);
  const size_t n = p.size();
  std::string out;
  out.reserve(n);
  // r is the read position; dotdot is the length of out that a ".." may not pop below: the root,
  // or the leading ".." elements already kept.
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out += sep;
    r = dotdot = 1;
  }
  while (r < n) {
    if (sepTest(p[r])) {
      ++r;
    } else if (p[r] == '.' && (r + 1 == n || sepTest(p[r + 1]))) {
      ++r;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || sepTest(p[r + 2]))) {
      r += 2;
      // "a/b/.." pops back to "a"; "/a/.." pops to the root's length and leaves "/".
      if (out.size() > dotdot) {  // drop the last element
        out.pop_back();
        while (out.size() > dotdot && out.back() != sep) out.pop_back();
        if (out.size() > dotdot && out.back() == sep) out.pop_back();
      } else if (!rooted) {  // a leading ".." of a relative path stays
        if (!out.empty()) out += sep;
        out += "..";
        // Raising dotdot stops a later ".." from popping kept ones: "../../a" stays "../../a".
        dotdot = out.size();
      }
    } else {
      // A separator goes before each element, except right after the root or at the very start.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += sep;
      for (; r < n && !sepTest(p[r]); ++r) out += p[r];
    }
  }
  // A path whose elements all cancel, such as "a/..", becomes ".".
  if (out.empty()) out.push_back('.');
  return out;
}

static bool nativeSep(char c) { return isSep(c); }
static bool slashSep(char c) { return c == '/'; }

std::string cleanPath(std::string_view original) {
  size_t volLen = volumeLen(original);
  std::string res(original.substr(0, volLen));
  std::string_view p = original.substr(volLen);
  if (p.empty()) {
    // A share with nothing after it is returned as is, separators made native, with no "." added.
    if (volLen > 1 && isSep(original[0]) && isSep(original[1])) {  // a bare UNC share
      for (char& c : res)
        if (isSep(c)) c = kSep;
      return res;
    }
    res.push_back('.');
    return res;
  }
  res += cleanBody(p, kSep, nativeSep);
  // The volume's own separators are made native too.
  for (char& c : res)
    if (isSep(c)) c = kSep;
  return res;
}

std::string cleanUrlPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string rooted;
  // A leading slash is added so cleanBody treats the path as rooted and ".." cannot climb above
  // it: "../x" gives "/x".
  if (p[0] != '/') rooted.push_back('/');
  rooted.append(p);
  std::string out = cleanBody(rooted, '/', slashSep);
  // A trailing slash is put back: "a/b/" gives "/a/b/", while "/" stays "/" and does not become
  // "//".
  if (rooted.size() > 1 && rooted.back() == '/' && out != "/") out += '/';
  return out;
}

bool isAbsolutePath(std::string_view p) {
  const size_t vol = volumeLen(p);
  if (vol > 2) return true;  // a share
  // A separator right after the volume makes a path absolute; with no volume this holds only where
  // the native separator is '/'.
  return p.size() > vol && isSep(p[vol]) && (vol > 0 || kSep == '/');
}

std::string joinPath(std::string_view a, std::string_view b) {
  // Empty parts are dropped; two empty parts give an empty string, not ".".
  if (a.empty()) return b.empty() ? std::string() : cleanPath(b);
  if (b.empty()) return cleanPath(a);
  std::string s(a);
  s += kSep;
  s += b;
  return cleanPath(s);
}

}  // namespace fd
