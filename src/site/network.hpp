#pragma once
#include <array>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace qs::site {

// Every address of the network and of the public services it uses. The compiled-in values come
// from the configure step; a developer build may replace some of them from the local-network
// override file.
struct Network {
    std::array<std::string, 3> domains;  // studio, server brand, sky-block server
    std::string default_site;            // site address until config.json names another
    std::string files_server;            // base of manifests, pack files, Java archives
    std::string host_summit;
    std::string host_cadence;
    std::string host_skyreach;
    std::string host_dev;
    std::string fabric_meta;
    std::string mojang_meta;
    std::string mojang_assets;
    std::string adoptium;
    std::string head_images;
    std::string status_service;
    std::string discord_api;
    std::string discord_invite;
    std::string discord_app_id;     // the Discord application of the presence
    std::string discord_image_key;  // its large image
    std::string java25_sha256;  // SHA-256 of the Temurin 25 runtime archive
};

// The compiled-in configuration.
const Network& compiled_network();

// `net` with the members named in a local-network "config" object replaced; unknown names and
// values of another type are ignored.
Network with_overrides(Network net, const nlohmann::json& config);

// The configuration in force for this process: the compiled one, with the local network's
// replacements when that support is built in and switched on.
const Network& network();

}  // namespace qs::site
