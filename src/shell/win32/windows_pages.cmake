# The Windows build's own versions of page files: the page set is built per system, and the
# settings' memory hint names Windows there.
#
# cmake -DUI_DIR=… -DOUT_DIR=… -P windows_pages.cmake
cmake_minimum_required(VERSION 3.25)
file(READ ${UI_DIR}/index.html page)
set(linux_text "Garde au moins 2 Go pour le système.")
string(FIND "${page}" "${linux_text}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "index.html no longer holds the memory hint « ${linux_text} »")
endif()
string(REPLACE "${linux_text}" "Garde au moins 2 Go pour Windows." page "${page}")
file(WRITE ${OUT_DIR}/index.html.new "${page}")
file(RENAME ${OUT_DIR}/index.html.new ${OUT_DIR}/index.html)
