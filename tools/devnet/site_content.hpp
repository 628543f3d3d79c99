#pragma once
#include <filesystem>

#include "site/network.hpp"
#include "support/fake_network.hpp"

namespace qs::devnet {

struct SiteContentOptions {
    bool site_down = false;   // the site's pages and API answer 502
    bool posts_data = false;  // /api/posts answers {"data": [...]} instead of a bare array
};

// The site's article list and article pages, the shop page with its feed, and the pictures they
// name: on the site itself and on a host outside the network (elsewhere.invalid), served so that
// a request to it would succeed. Every picture request is appended to `<dir>/images.log` as
// "host path", so tests can tell what the web view asked for.
void add_site_content(qs::test::FakeNetwork& server, const qs::site::Network& net,
                      const std::filesystem::path& dir, SiteContentOptions options);

}  // namespace qs::devnet
