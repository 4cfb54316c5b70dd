# The application icon, drawn at build time from resources/fendrilo.svg (the page's logo) in the
# sizes that both platforms ship. Every size is drawn from the vector source, so the small ones
# stay sharp. Sets FENDRILO_ICON_SVG, FENDRILO_ICON_SIZES and FENDRILO_ICON_PNGS (one per size,
# in that order).
find_program(RSVG_CONVERT rsvg-convert REQUIRED)

set(FENDRILO_ICON_SVG ${CMAKE_SOURCE_DIR}/resources/fendrilo.svg)
set(FENDRILO_ICON_SIZES 16 32 48 64 128 256)
set(FENDRILO_ICON_PNGS)
set(_icon_dir ${CMAKE_BINARY_DIR}/icons)
set(_draw)
foreach(_size IN LISTS FENDRILO_ICON_SIZES)
  set(_png ${_icon_dir}/icon-${_size}.png)
  list(APPEND FENDRILO_ICON_PNGS ${_png})
  list(APPEND _draw COMMAND ${RSVG_CONVERT} -w ${_size} -h ${_size} -o ${_png} ${FENDRILO_ICON_SVG})
endforeach()
add_custom_command(
  OUTPUT ${FENDRILO_ICON_PNGS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_icon_dir}
  ${_draw}
  DEPENDS ${FENDRILO_ICON_SVG}
  COMMENT "Drawing the application icon")
