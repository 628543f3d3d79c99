#pragma once
#include <string_view>

// The values of the launcher that depend on the system it is built for.
namespace qs::platform::target {

#ifdef _WIN32
inline constexpr const char* kJavaProgram = "javaw.exe";
inline constexpr char kClasspathSeparator = ';';
// "${natives_directory}/…" in a version description becomes a native path ("…\natives\…").
inline constexpr bool kNativesBackslash = true;
inline constexpr const char* kJava21Archive = "/files/java-curseforge-win.zip";
inline constexpr const char* kJava25Archive = "OpenJDK25U-jre_x64_windows_hotspot_25.0.4.1_1.zip";
inline constexpr const char* kJavaArchiveSuffix = "_temp.zip";
// The release description's platform entry, and how an update is installed: the signed
// installer is handed over to (it replaces the program), instead of a tree swapped in place.
inline constexpr const char* kUpdateTarget = "windows-x86_64";
inline constexpr bool kInstallerHandover = true;
// The origin under which the window serves its embedded pages. WebView2 refuses requests from
// opaque origins (the mini-game) to a registered scheme, so Windows serves them under https on a
// host only the window's own handler answers.
inline constexpr std::string_view kPageScheme = "https";
inline constexpr std::string_view kPageHost = "app.localhost";
inline constexpr std::string_view kPageOrigin = "https://app.localhost";
inline constexpr std::string_view kEntryPage = "https://app.localhost/index.html";
#else
inline constexpr const char* kJavaProgram = "java";
inline constexpr char kClasspathSeparator = ':';
inline constexpr bool kNativesBackslash = false;
inline constexpr const char* kJava21Archive = "/files/java-curseforge-linux.tar.gz";
inline constexpr const char* kJava25Archive = "OpenJDK25U-jre_x64_linux_hotspot_25.0.4.1_1.tar.gz";
inline constexpr const char* kJavaArchiveSuffix = "_temp.tar.gz";
inline constexpr const char* kUpdateTarget = "linux-x86_64";
inline constexpr bool kInstallerHandover = false;
// Linux must never admit the Windows origin, which there would reach whatever listens on the
// loopback: its pages have a scheme of their own.
inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kPageHost = "localhost";
inline constexpr std::string_view kPageOrigin = "app://localhost";
inline constexpr std::string_view kEntryPage = "app://localhost/index.html";
#endif

}  // namespace qs::platform::target
