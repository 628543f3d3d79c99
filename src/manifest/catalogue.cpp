/*
 * Holds the fixed table of instances and derives values from an entry: its game folder, its
 * manifest URLs, its host and its loader profile. The table is a function-local static, built on
 * the first call. catalogue returns a span over it, and find_instance returns a pointer into it
 * that stays valid until the program ends. The URL and host helpers combine an entry with a
 * site::Network passed in by the caller.
 */
#include "manifest/catalogue.hpp"

#include <array>

namespace qs::manifest {

namespace {

const std::array<Instance, 6>& entries() {
    // Fields follow Instance's order: profile, id, name, subtitle, tags, folder, version, java,
    // manifest path, host, port, team, pack_required, vanilla.
    static const std::array<Instance, 6> kEntries{{
        {"fabric-loader-0.19.2-1.21.1", "summit", "Cobblemon The Summit", "", {}, ".summit",
         "1.21.1", "java21", "/files/manifest_summit.php", GameHost::summit, 25565, false, false,
         false},
        {std::nullopt, "cadence", "Cobblemon Cadence", "", {}, ".minecraft_cadence", "1.21.1",
         "java21", "/files/manifest_cadence_futur.php", GameHost::cadence, 25565, false, false,
         false},
        {std::nullopt, "skyreach", "Skyreach", "", {}, ".skyreach", "26.2", "java25",
         "/files/manifest_skyreach.php", GameHost::skyreach, 25565, false, false, true},
        {"fabric-loader-0.19.2-1.21.1", "dev-summit", "The Summit dev",
         "Test Kevrel · copie de la prod", {"Fabric 1.21.1", "Java 21", "Pré-version"},
         ".dev-summit", "1.21.1", "java21", "/files/manifest_dev_summit.php", GameHost::dev, 7100,
         true, true, false},
        {"fabric-loader-0.19.2-1.21.1", "dev-summit184", "The Summit 1.8.4",
         "Banc Cobblemon 1.8.4", {"Fabric 1.21.1", "Cobblemon 1.8.4", "Java 21", "Pré-version"},
         ".dev-summit-184", "1.21.1", "java21", "/files/manifest_dev_summit184.php", GameHost::dev,
         7111, true, true, false},
        {std::nullopt, "dev-skyreach", "Skyreach dev", "RorUzivuDed · /server dev",
         {"Vanilla 26.2", "Java 25", "Pré-version"}, ".dev-skyreach", "26.2", "java25",
         "/files/manifest_dev_skyreach.php", GameHost::skyreach, 25565, true, false, true},
    }};
    return kEntries;
}

}  // namespace

std::span<const Instance> catalogue() { return entries(); }

const Instance* find_instance(std::string_view id) {
    for (const auto& e : entries()) {
        // The first entry with an equal id wins. The six ids in the table are distinct.
        if (e.id == id) return &e;
    }
    return nullptr;
}

std::filesystem::path game_folder(const Instance& inst, const std::filesystem::path& data_dir) {
    return data_dir / std::string(inst.dossier);
}

std::string manifest_url(const Instance& inst, const site::Network& net) {
    return net.files_server + std::string(inst.manifest_path);
}

std::string low_spec_manifest_url(const Instance& inst, const site::Network& net) {
    auto url = manifest_url(inst, net);
    // The three team entries, the "dev-" ones, keep the plain URL. For example, cadence gives
    // files_server + "/files/manifest_cadence_futur.php?config=low".
    if (!inst.team) url += "?config=low";
    return url;
}

std::string game_host(const Instance& inst, const site::Network& net) {
    switch (inst.host) {
        case GameHost::summit: return net.host_summit;
        case GameHost::cadence: return net.host_cadence;
        case GameHost::skyreach: return net.host_skyreach;
        case GameHost::dev: return net.host_dev;
    }
    // Reached only for a GameHost value outside the four enumerators, and then gives an empty
    // host.
    return {};
}

std::optional<std::string> effective_loader_profile(const Instance& inst) {
    if (inst.vanilla) return std::nullopt;
    // cadence has no profile of its own and is not vanilla, so it gets kDefaultLoaderProfile.
    // skyreach and dev-skyreach are vanilla and get nothing.
    return std::string(inst.loader_profile.value_or(kDefaultLoaderProfile));
}

}  // namespace qs::manifest
