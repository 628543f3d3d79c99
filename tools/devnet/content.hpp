#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qs::devnet {

// A file the local network serves: its bytes and where.
struct Served {
    std::string host;
    std::string path;
    std::shared_ptr<const std::string> bytes;
};

std::string sha1_hex(const std::string& bytes);
std::string sha256_hex(const std::string& bytes);

// A real zip archive holding one text entry; `seed` makes each file distinct.
std::string make_jar(const std::string& entry_name, const std::string& seed);

// A small solid-colour PNG image (stored deflate blocks).
std::string make_png(unsigned width, unsigned height, std::uint32_t rgb);

// A tar.gz of a folder, entries under `prefix` (empty: at the top).
std::string make_tar_gz(const std::filesystem::path& folder, const std::string& prefix);

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

}  // namespace qs::devnet
