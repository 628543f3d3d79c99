#pragma once
#include <gio/gio.h>

#include <optional>
#include <string>

namespace qs::shell {

// The proxy the web view goes through when the local network override names one
// ("http://127.0.0.1:<port>"); nothing otherwise, and always nothing in release builds.
std::optional<std::string> web_view_proxy();

// True when the local network override is on and `certificate` chains to its certificate
// authority for `host`: the web view may then trust it for that host.
bool is_local_network_certificate(GTlsCertificate* certificate, const char* host);

}  // namespace qs::shell
