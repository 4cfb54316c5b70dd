# Writes the relinking kit of the Windows executable (cmake -P, run by relink_kit.cmake):
# the objects and static libraries exactly as the build linked them, the link command as a
# script over them, and the sources of the LGPL libraries, so that a user can link
# fendrilo.exe again against a modified libheif or libde265.
#   -DBUILD_DIR=  the build folder (the link command's working folder)
#   -DLINK_TXT=   CMake's link rule of the executable
#   -DEXE=        the executable's file name
#   -DLGPL_SOURCES=  unpacked source folders of the LGPL libraries (a ;-list)
#   -DHEADERS=    header folders that building libheif needs, copied into include/ (a ;-list)
#   -DREADME=     the kit's README
#   -DKIT=        the kit folder to write; KIT.tar.xz is written beside it

cmake_minimum_required(VERSION 3.21)  # file(COPY_FILE)
file(REMOVE_RECURSE ${KIT})
file(MAKE_DIRECTORY ${KIT}/lib ${KIT}/include ${KIT}/lgpl-sources)

# The link line: the one that writes the executable. Earlier lines only pack the
# executable's own objects into an archive, which is copied as it is.
file(STRINGS ${LINK_TXT} _lines)
set(_link "")
foreach(_line IN LISTS _lines)
  if(_line MATCHES " -o ${EXE}( |$)")
    set(_link "${_line}")
  endif()
endforeach()
if(_link STREQUAL "")
  message(FATAL_ERROR "No link line for ${EXE} in ${LINK_TXT}")
endif()

separate_arguments(_words UNIX_COMMAND "${_link}")
# Response files (@file) hold the rest of the command.
set(_args "")
foreach(_w IN LISTS _words)
  if(_w MATCHES "^@(.*)$")
    file(READ ${BUILD_DIR}/${CMAKE_MATCH_1} _rsp)
    string(STRIP "${_rsp}" _rsp)
    separate_arguments(_more UNIX_COMMAND "${_rsp}")
    list(APPEND _args ${_more})
  else()
    list(APPEND _args ${_w})
  endif()
endforeach()

# The compiler driver, then the arguments: every object or archive is copied into lib/ and
# named there; an import library the link would write is left out.
list(POP_FRONT _args _driver)
get_filename_component(_driver ${_driver} NAME)
set(_script_args "")
set(_copied "")
foreach(_a IN LISTS _args)
  if(_a MATCHES "^-Wl,--out-implib,")
    continue()
  endif()
  if(_a MATCHES "\\.(a|obj|o|res)$")
    if(IS_ABSOLUTE ${_a})
      set(_file ${_a})
    else()
      set(_file ${BUILD_DIR}/${_a})
    endif()
    if(NOT EXISTS ${_file})
      message(FATAL_ERROR "The link names ${_a}, which is not there")
    endif()
    get_filename_component(_name ${_file} NAME)
    # The executable's own objects.a: named after the program.
    if(_name STREQUAL "objects.a")
      set(_name "fendrilo_main.a")
    endif()
    if(_name IN_LIST _copied)
      message(FATAL_ERROR "Two archives of the link are named ${_name}")
    endif()
    list(APPEND _copied ${_name})
    file(COPY_FILE ${_file} ${KIT}/lib/${_name})
    set(_a "lib/${_name}")
  endif()
  if(_a MATCHES "'")
    message(FATAL_ERROR "Cannot quote the link argument ${_a}")
  endif()
  string(APPEND _script_args " '${_a}'")
endforeach()

file(WRITE ${KIT}/relink.sh "#!/bin/sh
# Links ${EXE} again from the objects and libraries in lib/, with the very command the build
# used. To use a modified libheif or libde265, build it from lgpl-sources/ as README.txt says,
# put its static library in lib/ in place of the one there, and run this script.
# CXX names the mingw-w64 C++ compiler driver (posix threads) if it is not on PATH as below.
set -e
cd \"$(dirname \"$0\")\"
exec \"\${CXX:-${_driver}}\"${_script_args}
")
file(CHMOD ${KIT}/relink.sh PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
configure_file(${README} ${KIT}/README.txt COPYONLY)

foreach(_dir IN LISTS HEADERS)
  file(COPY ${_dir} DESTINATION ${KIT}/include)
endforeach()
foreach(_src IN LISTS LGPL_SOURCES)
  file(REAL_PATH ${_src} _real)
  file(COPY ${_real} DESTINATION ${KIT}/lgpl-sources)
endforeach()

get_filename_component(_parent ${KIT} DIRECTORY)
get_filename_component(_kit_name ${KIT} NAME)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cJf ${KIT}.tar.xz ${_kit_name}
  WORKING_DIRECTORY ${_parent}
  RESULT_VARIABLE _tarred)
if(NOT _tarred EQUAL 0)
  message(FATAL_ERROR "Could not write ${KIT}.tar.xz")
endif()
