# The decoders of the further picture formats for the Windows build, each compiled by its own
# build system from the Debian sources that third_party.cmake fetched, static, at -O2, and
# with nothing but the library: no tools, tests, examples or documentation.
#
# Defines: fd_webp (libwebp with its encoder, and demux), fd_webpmux, fd_tiff (libtiff with zlib and our
# libjpeg-turbo), fd_heif (libheif decoding HEVC through libde265 and AV1 through dav1d, as
# Debian's build picks them; no encoders).
#
# Expects from third_party.cmake: FD_SOURCES, FD_THIRD_PARTY, FD_ZLIB, JPEG::JPEG and its
# build step libjpeg_turbo_build (and include(ExternalProject)).

set(_zlib_include ${CMAKE_FIND_ROOT_PATH}/include)
# What every CMake-built library gets: our toolchain, -O2, static, installed into a prefix
# of its own.
set(_cmake_common
  -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
  -DCMAKE_BUILD_TYPE=Release
  "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG"
  "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
  -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
  -DCMAKE_INSTALL_LIBDIR=<INSTALL_DIR>/lib
  -DBUILD_SHARED_LIBS=OFF
  -DBUILD_TESTING=OFF
  -DZLIB_INCLUDE_DIR=${_zlib_include}
  -DZLIB_LIBRARY=${FD_ZLIB})
# pkg-config would hand the libraries' builds the host's .pc files (gdk-pixbuf, x265, ...);
# it sees only a folder of its own, empty.
set(_no_pkg_config ${FD_THIRD_PARTY}/no-pkg-config)
file(MAKE_DIRECTORY ${_no_pkg_config})
set(_cmake_env ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${_no_pkg_config} PKG_CONFIG_PATH=
  ${CMAKE_COMMAND})

# Builds Debian source package PACKAGE with CMake in step STEP, installed into PREFIX.
#   fd_cmake_library(STEP PACKAGE PREFIX [DEPENDS step...] BYPRODUCTS file... ARGS -D...)
function(fd_cmake_library step package prefix)
  cmake_parse_arguments(PARSE_ARGV 3 _arg "" "" "DEPENDS;BYPRODUCTS;ARGS")
  ExternalProject_Add(${step}
    SOURCE_DIR ${FD_SOURCES}/${package}
    BINARY_DIR ${prefix}/build
    INSTALL_DIR ${prefix}
    DEPENDS ${_arg_DEPENDS}
    CMAKE_COMMAND ${_cmake_env}
    CMAKE_ARGS ${_cmake_common} ${_arg_ARGS}
    BUILD_BYPRODUCTS ${_arg_BYPRODUCTS}
    UPDATE_COMMAND ""
    PATCH_COMMAND "")
endfunction()

# An imported static library NAME at PREFIX/lib/FILE with PREFIX/include, built by STEP.
function(fd_imported_library name prefix file step)
  file(MAKE_DIRECTORY ${prefix}/include)
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    IMPORTED_LOCATION ${prefix}/lib/${file}
    INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include)
  add_dependencies(${name} ${step})
endfunction()

# libwebp: decoder, encoder and mux (the Windows tests write WebP files with them), demux.
set(_webp ${FD_THIRD_PARTY}/libwebp)
fd_cmake_library(libwebp_build libwebp ${_webp}
  BYPRODUCTS ${_webp}/lib/libwebp.a ${_webp}/lib/libwebpdemux.a ${_webp}/lib/libwebpmux.a
  ARGS -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF
    -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF
    -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF
    -DWEBP_BUILD_LIBWEBPMUX=ON)
fd_imported_library(fd_webp_core ${_webp} libwebp.a libwebp_build)
fd_imported_library(fd_webp ${_webp} libwebpdemux.a libwebp_build)
set_target_properties(fd_webp PROPERTIES INTERFACE_LINK_LIBRARIES "fd_webp_core;Threads::Threads")
fd_imported_library(fd_webpmux ${_webp} libwebpmux.a libwebp_build)
set_target_properties(fd_webpmux PROPERTIES INTERFACE_LINK_LIBRARIES fd_webp_core)

# libtiff: the codecs built into the library, Deflate through zlib and JPEG through our
# libjpeg-turbo; none of the further ones (JBIG, LZMA, ZSTD, WebP, LERC).
set(_tiff ${FD_THIRD_PARTY}/tiff)
fd_cmake_library(tiff_build tiff ${_tiff}
  DEPENDS libjpeg_turbo_build
  BYPRODUCTS ${_tiff}/lib/libtiff.a
  ARGS -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF
    -Dzlib=ON -Dlibdeflate=OFF -Djpeg=ON -Dold-jpeg=ON -Djpeg12=OFF
    -Djbig=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dlerc=OFF
    -DJPEG_INCLUDE_DIR=${FD_THIRD_PARTY}/libjpeg-turbo/include
    -DJPEG_LIBRARY=${FD_THIRD_PARTY}/libjpeg-turbo/lib/libjpeg.a)
fd_imported_library(fd_tiff ${_tiff} libtiff.a tiff_build)
set_target_properties(fd_tiff PROPERTIES INTERFACE_LINK_LIBRARIES "JPEG::JPEG;${FD_ZLIB}")

# libde265: the HEVC decoding library only (its dec265 and enc265 programs stay out).
set(_de265 ${FD_THIRD_PARTY}/libde265)
fd_cmake_library(libde265_build libde265 ${_de265}
  BYPRODUCTS ${_de265}/lib/libde265.a
  ARGS -DENABLE_SDL=OFF -DENABLE_DECODER=OFF -DENABLE_ENCODER=OFF)
fd_imported_library(fd_de265 ${_de265} libde265.a libde265_build)
set_target_properties(fd_de265 PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS LIBDE265_STATIC_BUILD
  INTERFACE_LINK_LIBRARIES Threads::Threads)

# dav1d builds with meson only; meson learns the cross compiler from a cross file.
find_program(FD_MESON meson REQUIRED)
find_program(FD_NINJA ninja REQUIRED)
cmake_host_system_information(RESULT _cores QUERY NUMBER_OF_LOGICAL_CORES)
set(_dav1d ${FD_THIRD_PARTY}/dav1d)
set(_meson_cross ${FD_THIRD_PARTY}/meson-cross.txt)
file(WRITE ${_meson_cross} "\
[binaries]
c = '${CMAKE_C_COMPILER}'
ar = '${CMAKE_AR}'
strip = '${CMAKE_STRIP}'
windres = '${CMAKE_RC_COMPILER}'
nasm = '${CMAKE_ASM_NASM_COMPILER}'
pkg-config = 'false'

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
")
ExternalProject_Add(dav1d_build
  SOURCE_DIR ${FD_SOURCES}/dav1d
  BINARY_DIR ${_dav1d}/build
  INSTALL_DIR ${_dav1d}
  # A configure step that runs again starts from an empty meson folder.
  CONFIGURE_COMMAND ${CMAKE_COMMAND} -E rm -rf <BINARY_DIR>/meson
  COMMAND ${FD_MESON} setup --cross-file ${_meson_cross}
    --prefix <INSTALL_DIR> --libdir lib --default-library static
    --optimization 2 -Ddebug=false -Db_ndebug=true
    -Denable_tools=false -Denable_tests=false -Denable_examples=false -Denable_docs=false
    -Dxxhash_muxer=disabled
    <BINARY_DIR>/meson <SOURCE_DIR>
  BUILD_COMMAND ${FD_NINJA} -C <BINARY_DIR>/meson -j ${_cores}
  INSTALL_COMMAND ${FD_NINJA} -C <BINARY_DIR>/meson install
  BUILD_BYPRODUCTS ${_dav1d}/lib/libdav1d.a
  UPDATE_COMMAND ""
  PATCH_COMMAND "")
fd_imported_library(fd_dav1d ${_dav1d} libdav1d.a dav1d_build)
set_target_properties(fd_dav1d PROPERTIES INTERFACE_LINK_LIBRARIES Threads::Threads)

# libheif with the two decoders built in; no encoder, plug-in loading, examples or
# gdk-pixbuf loader.
set(_heif ${FD_THIRD_PARTY}/libheif)
fd_cmake_library(libheif_build libheif ${_heif}
  DEPENDS libde265_build dav1d_build
  BYPRODUCTS ${_heif}/lib/libheif.a
  ARGS -DENABLE_PLUGIN_LOADING=OFF -DWITH_EXAMPLES=OFF
    -DWITH_LIBDE265=ON -DWITH_LIBDE265_PLUGIN=OFF
    -DWITH_DAV1D=ON -DWITH_DAV1D_PLUGIN=OFF
    -DWITH_X265=OFF -DWITH_AOM_DECODER=OFF -DWITH_AOM_ENCODER=OFF
    -DWITH_SvtEnc=OFF -DWITH_RAV1E=OFF
    -DWITH_DEFLATE_HEADER_COMPRESSION=ON
    -DLIBDE265_INCLUDE_DIR=${_de265}/include -DLIBDE265_LIBRARY=${_de265}/lib/libde265.a
    -DDAV1D_INCLUDE_DIR=${_dav1d}/include -DDAV1D_LIBRARY=${_dav1d}/lib/libdav1d.a)
fd_imported_library(fd_heif ${_heif} libheif.a libheif_build)
# heif.h's switch for a statically linked libheif (under MSVC it would declare DLL imports).
set_target_properties(fd_heif PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS LIBHEIF_STATIC_BUILD
  INTERFACE_LINK_LIBRARIES "fd_de265;fd_dav1d;${FD_ZLIB};Threads::Threads")
