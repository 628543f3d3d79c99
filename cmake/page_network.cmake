# Writes the pages' network-configuration module from the same cache values the core is built
# with (cmake/network.cmake), so the page and the core cannot drift apart.
#
# As a script: cmake [-DQS_DOMAIN_1=… …] -DOUT=<file> -P cmake/page_network.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/network.cmake)

# Every value lands inside a single-quoted JavaScript string: refuse anything that could end it.
foreach(var QS_DOMAIN_1 QS_DOMAIN_2 QS_DOMAIN_3 QS_DEFAULT_SITE_ADDRESS QS_HOST_SUMMIT QS_HOST_CADENCE
            QS_HOST_SKYREACH QS_HOST_DEV QS_STATUS_SERVICE QS_HEAD_IMAGES QS_DISCORD_API
            QS_DISCORD_INVITE QS_TIKTOK_PAGE)
  if(NOT "${${var}}" MATCHES "^[A-Za-z0-9._~:/@?=&%+-]*$")
    message(FATAL_ERROR "${var} holds characters an address does not need: ${${var}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/reseau.js.in ${OUT} @ONLY)
