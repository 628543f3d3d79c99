/*
 * Builds the web view's proxy URL from the local network override's proxy address, when one is
 * set.
 */
#include "shell/proxy.hpp"

#include "http/devnet.hpp"

namespace qs::shell {

std::optional<std::string> web_view_proxy() {
    const auto& net = http::devnet();
    if (!net || net->proxy.empty()) return std::nullopt;
    return "http://" + net->proxy;
}

}  // namespace qs::shell
