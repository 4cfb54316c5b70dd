# The libraries of the Windows build, compiled from the very Debian source packages that the
# Linux build's libraries come from: the same codec code on both platforms gives the same
# pixels, and so the same hashes. The sources are fetched once, at configure time.
#
# Defines: JPEG::JPEG, GIF::GIF, fd_spng (with zlib), fd_headers (Boost's header-only
# Beast and Asio, and nlohmann-json), and through picture_codecs.cmake fd_webp, fd_tiff and
# fd_heif, all static.

set(FD_THIRD_PARTY ${CMAKE_BINARY_DIR}/third_party)
set(FD_SOURCES ${FD_THIRD_PARTY}/src)
# The further picture formats' libraries are pinned to versions the archive serves as source:
# the newest security updates of some are published as binaries only, and the Linux build's
# libraries (Debian's -dev packages) may be a security update ahead of these.
set(_packages libjpeg-turbo libspng giflib nlohmann-json3
  libwebp=1.2.4-0.2+deb12u1 tiff=4.5.0-6+deb12u4 libde265=1.0.11-1+deb12u2
  dav1d=1.0.0-2+deb12u1 libheif=1.15.1-1+deb12u1)

execute_process(
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/debian-sources.sh ${FD_SOURCES} ${_packages}
  RESULT_VARIABLE _fetched)
if(NOT _fetched EQUAL 0)
  message(FATAL_ERROR "Could not fetch the Debian sources of ${_packages}")
endif()
foreach(_pkg IN LISTS _packages)
  string(REGEX REPLACE "=.*" "" _pkg ${_pkg})
  file(READ_SYMLINK ${FD_SOURCES}/${_pkg} _unpacked)
  message(STATUS "Windows library source: ${_unpacked}")
endforeach()

# Header-only libraries get a folder of their own: adding /usr/include would pull in glibc.
set(_headers ${FD_THIRD_PARTY}/include)
file(MAKE_DIRECTORY ${_headers}/nlohmann)
# Boost is header-only for what we use: the very headers of the Linux build (libboost-dev),
# reached through a link so that the rest of /usr/include stays out of sight.
set(FD_BOOST_HEADERS /usr/include/boost)
if(NOT EXISTS ${FD_BOOST_HEADERS}/beast/http.hpp)
  message(FATAL_ERROR "Boost headers not found in ${FD_BOOST_HEADERS}: install libboost-dev")
endif()
file(CREATE_LINK ${FD_BOOST_HEADERS} ${_headers}/boost SYMBOLIC)
foreach(_h json.hpp json_fwd.hpp)
  configure_file(${FD_SOURCES}/nlohmann-json3/single_include/nlohmann/${_h} ${_headers}/nlohmann/${_h} COPYONLY)
endforeach()
add_library(fd_headers INTERFACE)
target_include_directories(fd_headers SYSTEM INTERFACE ${_headers})

# libjpeg-turbo with its SIMD code (nasm), through its own build.
include(ExternalProject)
set(_jpeg ${FD_THIRD_PARTY}/libjpeg-turbo)
ExternalProject_Add(libjpeg_turbo_build
  SOURCE_DIR ${FD_SOURCES}/libjpeg-turbo
  BINARY_DIR ${_jpeg}/build
  INSTALL_DIR ${_jpeg}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
    -DCMAKE_INSTALL_LIBDIR=<INSTALL_DIR>/lib
    -DENABLE_SHARED=OFF
    -DENABLE_STATIC=ON
    -DWITH_TURBOJPEG=OFF
    -DREQUIRE_SIMD=ON
  BUILD_BYPRODUCTS ${_jpeg}/lib/libjpeg.a
  UPDATE_COMMAND ""
  PATCH_COMMAND "")
file(MAKE_DIRECTORY ${_jpeg}/include)
add_library(JPEG::JPEG STATIC IMPORTED GLOBAL)
set_target_properties(JPEG::JPEG PROPERTIES
  IMPORTED_LOCATION ${_jpeg}/lib/libjpeg.a
  INTERFACE_INCLUDE_DIRECTORIES ${_jpeg}/include)
add_dependencies(JPEG::JPEG libjpeg_turbo_build)

# giflib: the library part of its makefile.
set(_gif ${FD_SOURCES}/giflib)
add_library(fd_gif STATIC
  ${_gif}/dgif_lib.c ${_gif}/egif_lib.c ${_gif}/gifalloc.c ${_gif}/gif_err.c
  ${_gif}/gif_font.c ${_gif}/gif_hash.c ${_gif}/openbsd-reallocarray.c ${_gif}/quantize.c)
target_include_directories(fd_gif SYSTEM PUBLIC ${_gif})
target_compile_options(fd_gif PRIVATE -w)
add_library(GIF::GIF ALIAS fd_gif)

# libspng is one C file; zlib comes from libz-mingw-w64-dev, linked statically.
find_library(FD_ZLIB NAMES libz.a REQUIRED)
add_library(fd_spng STATIC ${FD_SOURCES}/libspng/spng/spng.c)
target_include_directories(fd_spng SYSTEM PUBLIC ${FD_SOURCES}/libspng/spng)
target_compile_definitions(fd_spng PUBLIC SPNG_STATIC)
target_compile_options(fd_spng PRIVATE -w)
target_link_libraries(fd_spng PUBLIC ${FD_ZLIB})

include(${CMAKE_CURRENT_LIST_DIR}/picture_codecs.cmake)
