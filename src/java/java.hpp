#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "site/network.hpp"

namespace qs::java {

// Progress text while another launcher process installs the same runtime.
inline constexpr std::string_view kWaitingText =
    "Java en cours d'installation par un autre launcher, patiente...";

struct RuntimeSpec {
    std::string name;          // "java21", "java25"
    std::string archive_url;
    std::string folder;        // under <data>/runtime
    std::optional<std::string> sha256;  // built-in digest
    std::optional<std::string> inner_root;
};

std::optional<RuntimeSpec> find_spec(std::string_view java_name, const site::Network& net);

// What installing needs from the network.
struct Services {
    // Downloads url into dest (no expected digest or size); progress(received, announced length).
    std::function<std::expected<void, std::string>(
        const std::string& url, const std::filesystem::path& dest,
        const std::function<void(std::uint64_t, std::uint64_t)>& progress)>
        download;
    // Body of a successful GET (30 s), or nothing on any failure.
    std::function<std::optional<std::string>(const std::string& url)> get_text;
    // Progress texts for the pages.
    std::function<void(std::string_view type, double percent)> report;
};

// Path of the runtime program (bin/java) of a ready runtime, installing it first when needed.
std::expected<std::filesystem::path, std::string> ensure_runtime(
    std::string_view java_name, const std::filesystem::path& data_dir, const site::Network& net,
    const Services& services);

bool is_ready(const RuntimeSpec& spec, const std::filesystem::path& runtime_dir);

// First 64-digit hexadecimal word of `<url>.sha256`, then `<url>.sha256.txt`, in lower case.
std::optional<std::string> published_digest(const std::string& archive_url,
                                            const Services& services);

// Lower-case hexadecimal SHA-256 of a file, read 64 KiB at a time.
std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path);

// Extracts a zip or tar.gz archive below dest. Entries that would land outside dest (absolute
// paths, "..", links whose target leaves dest) fail the extraction.
std::expected<void, std::string> extract_archive(const std::filesystem::path& archive,
                                                  const std::filesystem::path& dest);

}  // namespace qs::java
