#pragma once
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
#else
inline constexpr const char* kJavaProgram = "java";
inline constexpr char kClasspathSeparator = ':';
inline constexpr bool kNativesBackslash = false;
inline constexpr const char* kJava21Archive = "/files/java-curseforge-linux.tar.gz";
inline constexpr const char* kJava25Archive = "OpenJDK25U-jre_x64_linux_hotspot_25.0.4.1_1.tar.gz";
inline constexpr const char* kJavaArchiveSuffix = "_temp.tar.gz";
inline constexpr const char* kUpdateTarget = "linux-x86_64";
inline constexpr bool kInstallerHandover = false;
#endif

}  // namespace qs::platform::target
