# The libraries of the Windows build, from the prefix scripts/windows-deps builds (static), under
# the names the Linux build uses, so the rest of the build is the same on both systems.
set(OPENSSL_USE_STATIC_LIBS ON)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL CONFIG REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(re2 CONFIG REQUIRED)
find_path(QS_ARCHIVE_INCLUDE archive.h REQUIRED)
find_library(QS_ARCHIVE_LIBRARY NAMES archive REQUIRED)
# The static zlib only: the MinGW root also holds an import library for zlib1.dll.
find_library(QS_ZLIB_LIBRARY NAMES libz.a REQUIRED)

# The system libraries behind them: sockets, certificates, random bytes and digests, known
# folders, security descriptors.
set(QS_WINDOWS_SYSTEM_LIBS ws2_32 crypt32 bcrypt shell32 ole32 uuid advapi32 user32)

add_library(PkgConfig::RE2 INTERFACE IMPORTED)
set_target_properties(PkgConfig::RE2 PROPERTIES INTERFACE_LINK_LIBRARIES re2::re2)
add_library(PkgConfig::ARCHIVE INTERFACE IMPORTED)
set_target_properties(PkgConfig::ARCHIVE PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${QS_ARCHIVE_INCLUDE}"
  INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC
  INTERFACE_LINK_LIBRARIES "${QS_ARCHIVE_LIBRARY};${QS_ZLIB_LIBRARY};bcrypt")
# UUIDs come from the system's cryptography API (src/platform/uuid_windows.cpp).
add_library(PkgConfig::UUID INTERFACE IMPORTED)
set_target_properties(PkgConfig::UUID PROPERTIES INTERFACE_LINK_LIBRARIES "${QS_WINDOWS_SYSTEM_LIBS}")

# One program file: the C++ runtime and winpthreads linked in, no MinGW DLL beside it.
add_link_options(-static -static-libgcc -static-libstdc++)
# Windows 10 APIs (GetNamedPipeServerProcessId, CompareStringOrdinal, the handle-list attribute).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN
  NOMINMAX)
# GCC 12 at -O2 reports impossible overlaps inside std::string's operator+ (GCC bug 105329); the
# Linux developer build, unoptimised, does not see them.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
