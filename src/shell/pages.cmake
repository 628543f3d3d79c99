# The compiled-in pages and icons, for either window: every file under ui/ and icons/. The glob is
# re-checked at each build so an added or removed file regenerates the table; a changed file
# regenerates it through DEPENDS. Sets QS_RESOURCES_CPP in the including directory.
file(GLOB_RECURSE QS_PAGE_FILES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/ui/* ${PROJECT_SOURCE_DIR}/icons/*)

set(QS_RESOURCES_CPP ${CMAKE_CURRENT_BINARY_DIR}/embedded_resources.cpp)
add_custom_command(
  OUTPUT ${QS_RESOURCES_CPP}
  COMMAND ${CMAKE_COMMAND} -DUI_DIR=${PROJECT_SOURCE_DIR}/ui -DICONS_DIR=${PROJECT_SOURCE_DIR}/icons
          -DGEN_DIR=${QS_PAGE_GEN_DIR} -DOUT=${QS_RESOURCES_CPP} -DCOFF=${WIN32}
          -P ${PROJECT_SOURCE_DIR}/cmake/embed_resources.cmake
  DEPENDS ${QS_PAGE_FILES} ${QS_PAGE_NETWORK} ${PROJECT_SOURCE_DIR}/cmake/embed_resources.cmake
  COMMENT "Embedding the pages and icons"
  VERBATIM)
# The assembler reads the files itself: rebuild the object when any of them changes.
set_source_files_properties(${QS_RESOURCES_CPP} PROPERTIES
  OBJECT_DEPENDS "${QS_PAGE_FILES};${QS_PAGE_NETWORK}")
