# The compiled-in pages and icons, for either window: every file under ui/ and icons/. The glob is
# re-checked at each build so an added or removed file regenerates the table; a changed file
# regenerates it through DEPENDS. Sets QS_RESOURCES_CPP in the including directory.
file(GLOB_RECURSE QS_PAGE_FILES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/ui/* ${PROJECT_SOURCE_DIR}/icons/*)

# Files of this system that stand in for the pages' own (see win32/windows_pages.cmake).
set(QS_SYSTEM_PAGES "")
set(QS_SYSTEM_PAGES_DIR "")
if(WIN32)
  set(QS_SYSTEM_PAGES_DIR ${CMAKE_CURRENT_BINARY_DIR}/system-pages)
  set(QS_SYSTEM_PAGES ${QS_SYSTEM_PAGES_DIR}/index.html)
  file(MAKE_DIRECTORY ${QS_SYSTEM_PAGES_DIR})
  add_custom_command(
    OUTPUT ${QS_SYSTEM_PAGES}
    COMMAND ${CMAKE_COMMAND} -DUI_DIR=${PROJECT_SOURCE_DIR}/ui -DOUT_DIR=${QS_SYSTEM_PAGES_DIR}
            -P ${PROJECT_SOURCE_DIR}/src/shell/win32/windows_pages.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/ui/index.html ${PROJECT_SOURCE_DIR}/src/shell/win32/windows_pages.cmake
    COMMENT "Writing the Windows versions of page files"
    VERBATIM)
endif()

set(QS_RESOURCES_CPP ${CMAKE_CURRENT_BINARY_DIR}/embedded_resources.cpp)
add_custom_command(
  OUTPUT ${QS_RESOURCES_CPP}
  COMMAND ${CMAKE_COMMAND} -DUI_DIR=${PROJECT_SOURCE_DIR}/ui -DICONS_DIR=${PROJECT_SOURCE_DIR}/icons
          -DGEN_DIR=${QS_PAGE_GEN_DIR} -DSYSTEM_DIR=${QS_SYSTEM_PAGES_DIR}
          -DOUT=${QS_RESOURCES_CPP} -DCOFF=${WIN32}
          -P ${PROJECT_SOURCE_DIR}/cmake/embed_resources.cmake
  DEPENDS ${QS_PAGE_FILES} ${QS_PAGE_NETWORK} ${QS_SYSTEM_PAGES}
          ${PROJECT_SOURCE_DIR}/cmake/embed_resources.cmake
  COMMENT "Embedding the pages and icons"
  VERBATIM)
# The assembler reads the files itself: rebuild the object when any of them changes.
set_source_files_properties(${QS_RESOURCES_CPP} PROPERTIES
  OBJECT_DEPENDS "${QS_PAGE_FILES};${QS_PAGE_NETWORK};${QS_SYSTEM_PAGES}")
