#pragma once
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace qs::launch {

// Version descriptions in the published Minecraft launcher format. Only the fields below are
// read; every field is optional and unknown ones are ignored.

struct Artifact {
    std::optional<std::string> path, sha1, url;
    std::optional<std::uint64_t> size;
};

struct AssetIndexRef {
    std::string id, sha1, url;
    std::uint64_t size = 0;
};

struct OsRule {
    std::optional<std::string> name, arch, version;
};

struct Rule {
    std::string action;
    std::optional<OsRule> os;
    std::optional<std::map<std::string, bool>> features;
};

struct Ruled {
    std::vector<Rule> rules;
    std::vector<std::string> value;  // a single text is a list of one
};

using Argument = std::variant<std::string, Ruled>;

struct Arguments {
    std::vector<Argument> game, jvm;
};

struct Library {
    std::string name;
    std::optional<std::string> url, sha1;
    std::optional<std::uint64_t> size;
    std::optional<Artifact> artifact;  // downloads.artifact
    std::optional<std::vector<Rule>> rules;
    bool natives = false;
};

struct VersionJson {
    std::string id;
    std::optional<std::string> inherits_from;
    std::string main_class;
    std::string assets;
    std::optional<AssetIndexRef> asset_index;
    std::optional<Artifact> client;  // downloads.client
    bool has_downloads = false;
    std::vector<Library> libraries;
    std::optional<Arguments> arguments;
    std::optional<std::string> minecraft_arguments;
    std::optional<std::uint32_t> java_major;
    bool has_java_version = false;
    std::optional<std::string> type;
};

// Reads a description; the error text says what did not fit.
std::expected<VersionJson, std::string> parse_version(std::string_view text);
std::expected<VersionJson, std::string> parse_version_json(const nlohmann::json& doc);

// Child fields win where present; libraries child first; arguments parent first.
VersionJson merge(VersionJson child, VersionJson parent);

struct RuleContext {
    std::string os_name;     // "linux"
    std::string os_arch;     // "x86_64"
    std::string os_version;  // kernel release
    std::map<std::string, bool> features;
};

// The context of this machine, with is_quick_play_multiplayer set as given.
RuleContext machine_context(bool quick_play);

bool rules_allow(const std::vector<Rule>& rules, const RuleContext& ctx);

struct SelectedLibrary {
    std::string path;  // relative to libraries/, '/'-separated
    std::optional<std::string> url, sha1;
    std::optional<std::uint64_t> size;
};

// Rule filtering, the natives refusal, de-duplication (first wins) and path derivation.
std::expected<std::vector<SelectedLibrary>, std::string> select_libraries(
    const std::vector<Library>& libraries, const RuleContext& ctx);

// Maven layout path of a "group:artifact:version[:classifier][@ext]" name.
std::expected<std::string, std::string> maven_path(std::string_view name);

// Fabric metadata path of a "fabric-loader-<loader>-<game>" profile id.
std::expected<std::string, std::string> fabric_profile_path(std::string_view profile_id);

}  // namespace qs::launch
