# libheif and libde265 are under the LGPL, and the Windows executable holds them statically:
# the relinking kit lets a user link it again against modified versions of them. It holds
# the executable's own objects, every static library of the link, the link command as a
# script, the headers that building libheif needs, and the two libraries' sources.
#
# Target relink_kit writes ${CMAKE_BINARY_DIR}/fendrilo-relink-kit/ and its .tar.xz.

set(FD_RELINK_KIT ${CMAKE_BINARY_DIR}/fendrilo-relink-kit)
set(_lgpl_sources ${FD_SOURCES}/libheif ${FD_SOURCES}/libde265)
add_custom_command(
  OUTPUT ${FD_RELINK_KIT}.tar.xz
  COMMAND ${CMAKE_COMMAND}
          -DBUILD_DIR=${CMAKE_BINARY_DIR}
          -DLINK_TXT=${CMAKE_BINARY_DIR}/CMakeFiles/fendrilo.dir/link.txt
          -DEXE=$<TARGET_FILE_NAME:fendrilo>
          "-DLGPL_SOURCES=${_lgpl_sources}"
          "-DHEADERS=${FD_THIRD_PARTY}/libde265/include/libde265;${FD_THIRD_PARTY}/dav1d/include/dav1d"
          -DREADME=${CMAKE_CURRENT_LIST_DIR}/relink-kit-README.txt
          -DKIT=${FD_RELINK_KIT}
          -P ${CMAKE_CURRENT_LIST_DIR}/write_relink_kit.cmake
  DEPENDS fendrilo ${CMAKE_CURRENT_LIST_DIR}/write_relink_kit.cmake
          ${CMAKE_CURRENT_LIST_DIR}/relink-kit-README.txt
  COMMENT "Writing the relinking kit"
  VERBATIM)
add_custom_target(relink_kit ALL DEPENDS ${FD_RELINK_KIT}.tar.xz)
