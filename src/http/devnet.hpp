#pragma once
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qs::http {

// The local-network override of developer builds: where every https connection goes, which
// extra certificate authority to trust, the proxy for the web view, where the game servers
// listen, and replacements for the network configuration.
struct Devnet {
    std::string connect;                       // "127.0.0.1:<port>"
    std::string ca;                            // absolute path of a PEM file
    std::string proxy;                         // "127.0.0.1:<port>", may be empty
    std::map<std::string, std::string> games;  // "<host>:<port>" -> "127.0.0.1:<port>"
    nlohmann::json config = nlohmann::json::object();
};

inline constexpr const char* kDevnetVariable = "QUILLSTONE_DEVNET";

// Reads an override file's text. Never throws.
std::expected<Devnet, std::string> parse_devnet(std::string_view text);

// Reads the file the variable names. Nothing when `enabled` is false, the variable is unset or
// empty, or the file is unusable (the reason is written to the standard error stream).
std::optional<Devnet> load_devnet(bool enabled, const char* variable_value);

// The override of this process, read once on first use. Always empty in builds without
// local-network support, whatever the environment says.
const std::optional<Devnet>& devnet();

}  // namespace qs::http
