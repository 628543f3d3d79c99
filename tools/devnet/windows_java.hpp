#pragma once
#include <filesystem>
#include <string>

#include "site/network.hpp"

namespace qs::devnet {

// One Java runtime archive as the network serves it.
struct RuntimeArchive {
    std::string url;
    std::string bytes;
    std::string sha256;
};

// The Windows Java runtimes: zip archives laid out as the real ones (the Temurin one inside its
// top folder, the other at the top), holding bin/javaw.exe = `javaw` and a release file.
struct WindowsJava {
    RuntimeArchive java21;  // files server, /files/java-curseforge-win.zip
    RuntimeArchive java25;  // Temurin 25 JRE, Windows x64 zip
};

WindowsJava windows_java_archives(const std::filesystem::path& javaw, const qs::site::Network& net);

// How a Windows program under Wine names a path of this machine (drive Z: is the root).
std::string wine_path(const std::filesystem::path& absolute);

}  // namespace qs::devnet
