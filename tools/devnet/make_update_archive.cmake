# Packs the developer launcher as the per-user archive of a newer version, for the local
# network's self-update: quillstone-launcher-<version>/bin/quillstone-launcher and the tree's
# contents list, which names the version the tree reports (honoured by developer builds only).
#   cmake -DPROGRAM=... -DVERSION=... -DWORK=... -DOUT=... -P make_update_archive.cmake
set(top "quillstone-launcher-${VERSION}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/${top}/bin")
file(COPY "${PROGRAM}" DESTINATION "${WORK}/${top}/bin"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
execute_process(COMMAND "${CMAKE_COMMAND}" -DTREE=${WORK}/${top} -DVERSION=${VERSION}
  -P "${CMAKE_CURRENT_LIST_DIR}/../../packaging/archive_contents.cmake" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "contents list failed")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar czf "${OUT}.part" "${top}"
  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "archive failed")
endif()
file(RENAME "${OUT}.part" "${OUT}")
file(REMOVE_RECURSE "${WORK}")
