# The resources of fendrilo.exe: the application icon in six sizes (cmake/icon.cmake draws
# them), the manifest and the version record.
find_program(ICOTOOL icotool REQUIRED)

set(FENDRILO_VERSION4 ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
string(REPLACE "." "," FENDRILO_VERSION_COMMAS ${FENDRILO_VERSION4})

set(_res ${CMAKE_BINARY_DIR}/resources)
set(FENDRILO_ICON ${_res}/fendrilo.ico)
set(FENDRILO_MANIFEST ${_res}/fendrilo.manifest)

# The 256 px image is stored as PNG, the others as 32-bit bitmaps with alpha.
include(${CMAKE_SOURCE_DIR}/cmake/icon.cmake)
set(_small ${FENDRILO_ICON_PNGS})
list(POP_BACK _small _large)
add_custom_command(
  OUTPUT ${FENDRILO_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_res}
  COMMAND ${ICOTOOL} -c -o ${FENDRILO_ICON} ${_small} --raw=${_large}
  DEPENDS ${FENDRILO_ICON_PNGS}
  COMMENT "Packing the application icon")

configure_file(${CMAKE_SOURCE_DIR}/resources/fendrilo.manifest ${FENDRILO_MANIFEST} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/resources/fendrilo.rc.in ${_res}/fendrilo.rc @ONLY)
set_source_files_properties(${_res}/fendrilo.rc PROPERTIES
  OBJECT_DEPENDS "${FENDRILO_ICON};${FENDRILO_MANIFEST}")

# Links the resources into an executable.
function(fendrilo_add_resources target)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/resources/fendrilo.rc
                                   ${CMAKE_BINARY_DIR}/resources/fendrilo.ico)
endfunction()
