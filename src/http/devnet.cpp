/*
 * Reads the developer-build network override from a JSON file named by an environment variable.
 * parse_devnet checks the text, load_devnet reads the file and writes any failure to the standard
 * error stream, and devnet() keeps the result in function statics.
 */
#include "http/devnet.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app_version.hpp"
#include "platform/json.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace qs::http {

std::expected<Devnet, std::string> parse_devnet(std::string_view text) {
    const auto parsed = platform::parse_json(text);
    if (!parsed || !parsed->is_object()) return std::unexpected("not a JSON object");
    const auto& doc = *parsed;
    Devnet d;
    auto text_member = [&](const char* name, std::string& out, bool required) -> bool {
        const auto it = doc.find(name);
        // A missing or non-string member leaves `out` untouched, and fails only when the member is
        // required.
        if (it == doc.end() || !it->is_string()) return !required;
        out = it->get<std::string>();
        return true;
    };
    // A present but empty "connect" string is refused like a missing one.
    if (!text_member("connect", d.connect, true) || d.connect.empty()) {
        return std::unexpected("\"connect\" missing");
    }
    text_member("ca", d.ca, false);
    text_member("proxy", d.proxy, false);
    if (const auto it = doc.find("games"); it != doc.end() && it->is_object()) {
        for (const auto& [key, value] : it->items()) {
            // Non-string game entries are skipped rather than rejected.
            if (value.is_string()) d.games.emplace(key, value.get<std::string>());
        }
    }
    // A missing or non-object "config" keeps the default empty object.
    if (const auto it = doc.find("config"); it != doc.end() && it->is_object()) d.config = *it;
    return d;
}

std::optional<Devnet> load_devnet(bool enabled, const char* variable_value) {
    if (!enabled || variable_value == nullptr || *variable_value == '\0') return std::nullopt;
    std::ifstream in(platform::path_from_utf8(variable_value), std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s : fichier illisible (%s)\n", kDevnetVariable, variable_value);
        return std::nullopt;
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    auto parsed = parse_devnet(buf.str());
    if (!parsed) {
        std::fprintf(stderr, "%s : %s\n", kDevnetVariable, parsed.error().c_str());
        return std::nullopt;
    }
    return std::move(*parsed);
}

const std::optional<Devnet>& devnet() {
#if QS_DEVNET_ENABLED
    static const std::optional<std::string> raw = platform::env(kDevnetVariable);
    // Static initialisation runs once per process, so later changes to the variable or the file
    // are not seen.
    static const std::optional<Devnet> value = load_devnet(true, raw ? raw->c_str() : nullptr);
#else
    static const std::optional<Devnet> value;
#endif
    return value;
}

}  // namespace qs::http
