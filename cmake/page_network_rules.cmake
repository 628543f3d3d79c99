# Build rule of the pages' network-configuration module (see page_network.cmake), written from
# this build's network values so the page and the core always name the same sites. The window
# embeds the generated folder beside ui/.
set(QS_PAGE_GEN_DIR ${PROJECT_BINARY_DIR}/generated-pages)
set(QS_PAGE_NETWORK ${QS_PAGE_GEN_DIR}/js/reseau.js)
set(QS_PAGE_NETWORK_ARGS "")
foreach(var QS_DOMAIN_1 QS_DOMAIN_2 QS_DOMAIN_3 QS_DEFAULT_SITE QS_HOST_SUMMIT QS_HOST_CADENCE
            QS_HOST_SKYREACH QS_HOST_DEV QS_STATUS_SERVICE QS_HEAD_IMAGES QS_DISCORD_API
            QS_DISCORD_INVITE QS_TIKTOK_PAGE)
  list(APPEND QS_PAGE_NETWORK_ARGS "-D${var}=${${var}}")
endforeach()
add_custom_command(
  OUTPUT ${QS_PAGE_NETWORK}
  COMMAND ${CMAKE_COMMAND} ${QS_PAGE_NETWORK_ARGS} -DOUT=${QS_PAGE_NETWORK}
          -P ${PROJECT_SOURCE_DIR}/cmake/page_network.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/page_network.cmake ${PROJECT_SOURCE_DIR}/cmake/reseau.js.in
          ${PROJECT_SOURCE_DIR}/cmake/network.cmake ${CMAKE_BINARY_DIR}/CMakeCache.txt
  COMMENT "Writing the pages' network configuration"
  VERBATIM)
add_custom_target(quillstone_page_network DEPENDS ${QS_PAGE_NETWORK})
