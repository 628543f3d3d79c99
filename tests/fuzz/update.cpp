// Self-update inputs: minisign public keys (plain and configured form), signature files, the
// release description, versions and a tree's contents list. An input of the form
// "<key>\n--\n<signature>\n--\n<file>" also goes through the verifier.
#include <string_view>

#include "check.hpp"
#include "update/update.hpp"

namespace up = qs::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto key = up::parse_public_key(text);
    FUZZ_CHECK(key || !key.error().empty());
    const auto configured = up::parse_configured_key(text);
    FUZZ_CHECK(configured || !configured.error().empty());
    const auto sig = up::parse_signature(text);
    FUZZ_CHECK(sig || !sig.error().empty());
    (void)up::base64_decode(text);

    if (const auto release = up::parse_release(text)) {
        // Whatever the description says, its version is one the comparison accepts.
        const auto v = up::parse_semver(release->version);
        FUZZ_CHECK(v.has_value());
        FUZZ_CHECK(up::compare(*v, *v) == 0);
        FUZZ_CHECK(release->url.empty() == release->signature.empty());
        FUZZ_CHECK(release->url.empty() || release->url.starts_with("https://"));
    } else {
        FUZZ_CHECK(!release.error().empty());
    }

    if (const auto v = up::parse_semver(text)) {
        FUZZ_CHECK(up::compare(*v, *v) == 0);
        const auto release = *up::parse_semver("3.0.0-beta.3");
        FUZZ_CHECK(up::compare(*v, release) == -up::compare(release, *v));
    }

    if (const auto contents = up::parse_contents(text)) {
        // Every listed path stays inside the tree; the version is one the comparison accepts.
        FUZZ_CHECK(up::parse_semver(contents->version).has_value());
        for (const auto& path : contents->paths) {
            FUZZ_CHECK(!path.empty() && path.front() != '/');
            std::string_view rest(path);
            if (rest.back() == '/') rest.remove_suffix(1);
            while (true) {
                const auto piece = rest.substr(0, rest.find('/'));
                FUZZ_CHECK(!piece.empty() && piece != "." && piece != "..");
                if (piece.size() == rest.size()) break;
                rest.remove_prefix(piece.size() + 1);
            }
        }
    } else {
        FUZZ_CHECK(!contents.error().empty());
    }

    const auto first = text.find("\n--\n");
    if (first != std::string_view::npos) {
        const auto second = text.find("\n--\n", first + 4);
        if (second != std::string_view::npos) {
            const auto k = up::parse_public_key(text.substr(0, first + 1));
            const auto s = up::parse_signature(text.substr(first + 4, second - first - 3));
            if (k && s) {
                const auto verdict = up::verify(text.substr(second + 4), *s, *k);
                FUZZ_CHECK(verdict || !verdict.error().empty());
            }
        }
    }
    return 0;
}
