# Addresses of the network and of the public services it uses. Each one is a cache variable so a
# build for another network only changes the configure line.
set(QS_DOMAIN_1 "quillstone.example" CACHE STRING "Studio web domain")
set(QS_DOMAIN_2 "brambleton.example" CACHE STRING "Server brand web domain")
set(QS_DOMAIN_3 "skyreach.example" CACHE STRING "Sky-block server web domain")
# Empty: the site address follows the studio domain, so a build that only changes QS_DOMAIN_1
# (even on a later configure) still points at its own site.
set(QS_DEFAULT_SITE "" CACHE STRING "Site address used until config.json says otherwise (empty: https:// + QS_DOMAIN_1)")
if(QS_DEFAULT_SITE STREQUAL "")
  set(QS_DEFAULT_SITE_ADDRESS "https://${QS_DOMAIN_1}")
else()
  set(QS_DEFAULT_SITE_ADDRESS "${QS_DEFAULT_SITE}")
endif()
set(QS_FILES_SERVER "https://files.brambleton.example" CACHE STRING "Files server base address")
set(QS_HOST_SUMMIT "summit.brambleton.example" CACHE STRING "Game host of summit")
set(QS_HOST_CADENCE "cadence.brambleton.example" CACHE STRING "Game host of cadence")
set(QS_HOST_SKYREACH "play.skyreach.example" CACHE STRING "Game host of skyreach and dev-skyreach")
set(QS_HOST_DEV "dev.brambleton.example" CACHE STRING "Game host of the team copies of summit")
set(QS_FABRIC_META "https://meta.fabricmc.net" CACHE STRING "Fabric metadata service")
set(QS_MOJANG_META "https://launchermeta.mojang.com" CACHE STRING "Mojang launcher metadata")
set(QS_MOJANG_ASSETS "https://resources.download.minecraft.net" CACHE STRING "Mojang asset server")
set(QS_ADOPTIUM "https://github.com" CACHE STRING "Adoptium release host")
set(QS_HEAD_IMAGES "https://minotar.net" CACHE STRING "Head image service")
set(QS_STATUS_SERVICE "https://api.mcstatus.io" CACHE STRING "Server status service")
set(QS_DISCORD_API "https://discord.com/api/v10" CACHE STRING "Discord API")
set(QS_DISCORD_INVITE "brambleton" CACHE STRING "Discord invitation code")
# Presence: the Discord application the activity is shown under, and the large image registered
# with it. A network that registers its own application only changes these two values.
set(QS_DISCORD_APP_ID "1388471295504216104" CACHE STRING "Discord application identifier (presence)")
set(QS_DISCORD_IMAGE_KEY "logo_large" CACHE STRING "Image key registered with the Discord application")
if(NOT QS_DISCORD_APP_ID MATCHES "^[0-9]+$")
  message(FATAL_ERROR "QS_DISCORD_APP_ID must be the application's decimal identifier: ${QS_DISCORD_APP_ID}")
endif()
if(NOT QS_DISCORD_IMAGE_KEY MATCHES "^[A-Za-z0-9_.-]+$")
  message(FATAL_ERROR "QS_DISCORD_IMAGE_KEY holds characters an image key does not need: ${QS_DISCORD_IMAGE_KEY}")
endif()
set(QS_TIKTOK_PAGE "https://www.tiktok.com/@brambleton" CACHE STRING "The brand's TikTok page")
# Published by Adoptium for OpenJDK25U-jre_x64_windows_hotspot_25.0.4.1_1.zip (Windows) and
# OpenJDK25U-jre_x64_linux_hotspot_25.0.4.1_1.tar.gz (Linux).
if(WIN32)
  set(QS_JAVA25_SHA256 "4c95451cea98556def2c54f7782933f52a26d4a36bd85e1d59f0364464828b07" CACHE STRING "SHA-256 of the Java 25 runtime archive")
else()
  set(QS_JAVA25_SHA256 "1731a34baadec5479258ea0202e4d5d865d2efeee60cb0c7d7eb056fe96ca219" CACHE STRING "SHA-256 of the Java 25 runtime archive")
endif()
