/*
 * Builds the web view's network settings from the local network override: its proxy address
 * prefixed with the http scheme, and a certificate check that loads the override's authority file
 * and verifies the certificate for the host against it, passing only when no error flag is set.
 */
#include "shell/gtk/proxy.hpp"

#include "http/devnet.hpp"

namespace qs::shell {

std::optional<std::string> web_view_proxy() {
    const auto& net = http::devnet();
    if (!net || net->proxy.empty()) return std::nullopt;
    return "http://" + net->proxy;
}

bool is_local_network_certificate(GTlsCertificate* certificate, const char* host) {
    const auto& net = http::devnet();
    if (!net || net->ca.empty() || certificate == nullptr || host == nullptr) return false;
    GTlsCertificate* authority = g_tls_certificate_new_from_file(net->ca.c_str(), nullptr);
    if (authority == nullptr) return false;
    GSocketConnectable* identity = g_network_address_new(host, 443);
    const GTlsCertificateFlags flags = g_tls_certificate_verify(certificate, identity, authority);
    g_object_unref(identity);
    g_object_unref(authority);
    return flags == 0;
}

}  // namespace qs::shell
