# The resources of fendrilo.exe: the application icon in six sizes, drawn at build time from
# resources/fendrilo.svg (the page's logo), the manifest and the version record.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)

set(FENDRILO_VERSION4 ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
string(REPLACE "." "," FENDRILO_VERSION_COMMAS ${FENDRILO_VERSION4})

set(_res ${CMAKE_BINARY_DIR}/resources)
set(_svg ${CMAKE_SOURCE_DIR}/resources/fendrilo.svg)
set(FENDRILO_ICON ${_res}/fendrilo.ico)
set(FENDRILO_MANIFEST ${_res}/fendrilo.manifest)

# Every size is drawn from the vector source, so the small ones stay sharp. The 256 px image
# is stored as PNG, the others as 32-bit bitmaps with alpha.
set(_pngs)
set(_draw)
foreach(_size 16 32 48 64 128 256)
  list(APPEND _pngs ${_res}/icon-${_size}.png)
  list(APPEND _draw COMMAND ${RSVG_CONVERT} -w ${_size} -h ${_size} -o ${_res}/icon-${_size}.png ${_svg})
endforeach()
list(POP_BACK _pngs _large)
add_custom_command(
  OUTPUT ${FENDRILO_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_res}
  ${_draw}
  COMMAND ${ICOTOOL} -c -o ${FENDRILO_ICON} ${_pngs} --raw=${_large}
  DEPENDS ${_svg}
  COMMENT "Drawing the application icon")

configure_file(${CMAKE_SOURCE_DIR}/resources/fendrilo.manifest ${FENDRILO_MANIFEST} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/resources/fendrilo.rc.in ${_res}/fendrilo.rc @ONLY)
set_source_files_properties(${_res}/fendrilo.rc PROPERTIES
  OBJECT_DEPENDS "${FENDRILO_ICON};${FENDRILO_MANIFEST}")

# Links the resources into an executable.
function(fendrilo_add_resources target)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/resources/fendrilo.rc
                                   ${CMAKE_BINARY_DIR}/resources/fendrilo.ico)
endfunction()
