#include "site/network.hpp"

#include "site/network_defaults.hpp"

namespace qs::site {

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
    };
    return net;
}

const Network& network() { return compiled_network(); }

}  // namespace qs::site
