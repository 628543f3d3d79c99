#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "site/network.hpp"

namespace qs::manifest {

enum class GameHost { summit, cadence, skyreach, dev };

// One game instance: a server of the network and the files that connect to it.
struct Instance {
    std::optional<std::string_view> loader_profile;
    std::string_view id;
    std::string_view nom;
    std::string_view sous_titre;
    std::vector<std::string_view> etiquettes;
    std::string_view dossier;
    std::string_view version;
    std::string_view java;
    std::string_view manifest_path;  // on the files server
    GameHost host;
    std::uint16_t port;
    bool team;
    bool pack_required;
    bool vanilla;
};

inline constexpr std::string_view kDefaultLoaderProfile = "fabric-loader-0.18.4-1.21.1";

// The six instances, in their fixed order.
std::span<const Instance> catalogue();

// Exact, case-sensitive look-up.
const Instance* find_instance(std::string_view id);

// Data directory joined with the instance's folder name.
std::filesystem::path game_folder(const Instance& inst, const std::filesystem::path& data_dir);

std::string manifest_url(const Instance& inst, const site::Network& net);
// Public instances take "?config=low"; a team instance uses its normal address.
std::string low_spec_manifest_url(const Instance& inst, const site::Network& net);
std::string game_host(const Instance& inst, const site::Network& net);

// The Fabric profile an instance runs with: none for a vanilla instance, else the entry's own
// profile or the default one.
std::optional<std::string> effective_loader_profile(const Instance& inst);

}  // namespace qs::manifest
