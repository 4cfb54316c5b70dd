# Turns web/index.html into a C++ header holding the page as one constant text.
# The build-time settings (marker character, maker's address and domain, the platform) are filled in here,
# so the page and the server always agree on them.
file(READ "${IN}" page)
string(REPLACE "@FD_MARKER@" "${MARKER}" page "${page}")
string(REPLACE "@FD_WEB_URL@" "${WEB_URL}" page "${page}")
string(REPLACE "@FD_WEB_DOMAIN@" "${WEB_DOMAIN}" page "${page}")
string(REPLACE "@FD_PLATFORM@" "${PLATFORM}" page "${page}")
string(REGEX MATCH "@FD_[A-Z_]+@" leftover "${page}")
if(leftover)
  message(FATAL_ERROR "web/index.html uses an unknown build setting ${leftover}")
endif()

# Written as hex bytes: safe for any content, and byte-exact.
file(WRITE "${OUT}.tmp" "${page}")
file(READ "${OUT}.tmp" hex HEX)
file(REMOVE "${OUT}.tmp")
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${hex}")
file(WRITE "${OUT}.new"
  "// Generated from web/index.html at build time; do not edit.\n"
  "#pragma once\n#include <string_view>\n"
  "inline constexpr char kPageBytes[${size} + 1] = {\n${body}0};\n"
  "inline constexpr std::string_view kPageHtml{kPageBytes, ${size}};\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
