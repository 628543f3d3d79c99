/*
 * Holds the one set of addresses the program uses. compiled_network builds it once from
 * configure-time macros, with_overrides copies it and replaces string members named in a JSON
 * object, and network() combines the two on its first call and keeps the result for the rest of
 * the process.
 */
#include "site/network.hpp"

#include "http/devnet.hpp"
#include "site/network_defaults.hpp"

namespace qs::site {

// Initialised on first call; every later call returns the same object.
const Network& compiled_network() {
    static const Network net{
        .domains = {QS_DOMAIN_1, QS_DOMAIN_2, QS_DOMAIN_3},
        .default_site = QS_DEFAULT_SITE,
        .files_server = QS_FILES_SERVER,
        .host_summit = QS_HOST_SUMMIT,
        .host_cadence = QS_HOST_CADENCE,
        .host_skyreach = QS_HOST_SKYREACH,
        .host_dev = QS_HOST_DEV,
        .fabric_meta = QS_FABRIC_META,
        .mojang_meta = QS_MOJANG_META,
        .mojang_assets = QS_MOJANG_ASSETS,
        .adoptium = QS_ADOPTIUM,
        .head_images = QS_HEAD_IMAGES,
        .status_service = QS_STATUS_SERVICE,
        .discord_api = QS_DISCORD_API,
        .discord_invite = QS_DISCORD_INVITE,
        .discord_app_id = QS_DISCORD_APP_ID,
        .discord_image_key = QS_DISCORD_IMAGE_KEY,
        .java25_sha256 = QS_JAVA25_SHA256,
    };
    return net;
}

Network with_overrides(Network net, const nlohmann::json& config) {
    // Maps each override key to the member it replaces; discord_app_id and discord_image_key are
    // not listed, so the config cannot change them.
    const std::pair<const char*, std::string Network::*> members[] = {
        {"default_site", &Network::default_site},
        {"files_server", &Network::files_server},
        {"host_summit", &Network::host_summit},
        {"host_cadence", &Network::host_cadence},
        {"host_skyreach", &Network::host_skyreach},
        {"host_dev", &Network::host_dev},
        {"fabric_meta", &Network::fabric_meta},
        {"mojang_meta", &Network::mojang_meta},
        {"mojang_assets", &Network::mojang_assets},
        {"adoptium", &Network::adoptium},
        {"head_images", &Network::head_images},
        {"status_service", &Network::status_service},
        {"discord_api", &Network::discord_api},
        {"discord_invite", &Network::discord_invite},
        {"java25_sha256", &Network::java25_sha256},
    };
    for (const auto& [name, member] : members) {
        const auto it = config.find(name);
        // A key whose value is not a string is skipped, e.g. "adoptium": 5 leaves the compiled
        // value in place.
        if (it != config.end() && it->is_string()) net.*member = it->get<std::string>();
    }
    // The domain list is replaced all or nothing: only an array of exactly three strings is taken,
    // and a shorter array or a single non-string entry keeps all three compiled domains.
    if (const auto it = config.find("domains"); it != config.end() && it->is_array() &&
                                                 it->size() == net.domains.size()) {
        bool all_text = true;
        for (const auto& d : *it) all_text = all_text && d.is_string();
        if (all_text) {
            for (std::size_t i = 0; i < net.domains.size(); ++i) {
                net.domains[i] = (*it)[i].get<std::string>();
            }
        }
    }
    return net;
}

const Network& network() {
    // Computed once on first call, and static initialisation is thread-safe in C++11 and later; a
    // changed override file is not read again while the process runs.
    static const Network net = [] {
        const auto& d = http::devnet();
        return d ? with_overrides(compiled_network(), d->config) : compiled_network();
    }();
    return net;
}

}  // namespace qs::site
