# Writes the contents list of a per-user tree, share/quillstone-launcher/archive-contents: a
# header line, "version <version>", then every path of the tree (itself included), one a line,
# folders ending in "/". The launcher updates a tree only when it holds this file and nothing the
# file does not list, so it never swaps a folder that holds another program's files.
#   cmake -DTREE=<tree> -DVERSION=<version> -P archive_contents.cmake
if(NOT IS_DIRECTORY "${TREE}" OR "${VERSION}" STREQUAL "")
  message(FATAL_ERROR "usage: cmake -DTREE=<tree> -DVERSION=<version> -P archive_contents.cmake")
endif()
set(_list "share/quillstone-launcher/archive-contents")
file(MAKE_DIRECTORY "${TREE}/share/quillstone-launcher")
file(REMOVE "${TREE}/${_list}")

file(GLOB_RECURSE _entries LIST_DIRECTORIES true RELATIVE "${TREE}" "${TREE}/*")
set(_paths "${_list}")
foreach(_entry IN LISTS _entries)
  if(IS_SYMLINK "${TREE}/${_entry}")
    message(FATAL_ERROR "link in the tree (the launcher refuses them): ${_entry}")
  elseif(IS_DIRECTORY "${TREE}/${_entry}")
    list(APPEND _paths "${_entry}/")
  else()
    list(APPEND _paths "${_entry}")
  endif()
endforeach()
list(SORT _paths)

set(_text "quillstone-launcher archive-contents 1\nversion ${VERSION}\n")
foreach(_path IN LISTS _paths)
  string(APPEND _text "${_path}\n")
endforeach()
file(WRITE "${TREE}/${_list}" "${_text}")
