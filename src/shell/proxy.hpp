#pragma once
#include <optional>
#include <string>

namespace qs::shell {

// The proxy the web view goes through when the local network override names one
// ("http://127.0.0.1:<port>"); nothing otherwise, and always nothing in release builds. That
// proxy forwards every connection to the local network's servers.
std::optional<std::string> web_view_proxy();

}  // namespace qs::shell
