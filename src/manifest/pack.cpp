/*
 * Reads, sizes and fetches pack manifests. Both fetch_public and fetch_team end in parse_manifest,
 * so every manifest they return is an object with a "files" array. pack_size relies on read_size
 * to turn each entry's size into bytes. ManifestCache wraps any fetcher with a per-URL freshness
 * window. team_launch_message turns a TeamFetchError into the message that stops a launch. The
 * clients and the cache are function-local statics, one per process.
 */
#include "manifest/pack.hpp"

#include <re2/re2.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "journal/journal.hpp"
#include "platform/json.hpp"
#include "site/site.hpp"

namespace qs::manifest {

namespace {

using namespace std::chrono_literals;

// The same limit applies to public and team requests.
constexpr auto kManifestTimeout = 20s;

// Logs at error level, then aborts without unwinding.
[[noreturn]] void fatal(const std::string& what) {
    journal::log(journal::kError, "Panique : " + what);
    std::abort();
}

}  // namespace

std::optional<std::uint64_t> read_size(const Manifest& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        // Negative integers clamp to 0, so -5 gives 0.
        return v < 0 ? 0 : std::uint64_t(v);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Negative values, zero and NaN all fail this test and give 0.
        if (!(d > 0)) return 0;
        // 2^64 is exactly representable; anything at or above it saturates.
        if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
        // The fraction is dropped, so 12.9 gives 12.
        return std::uint64_t(std::trunc(d));
    }
    return std::nullopt;
}

std::uint64_t pack_size(const Manifest& manifest) {
    std::uint64_t total = 0;
    const auto files = manifest.find("files");
    if (files == manifest.end() || !files->is_array()) return 0;
    for (const auto& entry : *files) {
        // Non-object entries add nothing.
        if (!entry.is_object()) continue;
        const auto type = entry.find("type");
        if (type != entry.end() && type->is_string() &&
            type->get_ref<const std::string&>() == "OPTIONAL_OFF") {
            continue;
        }
        const auto size = entry.find("size");
        // A missing or non-numeric size counts as 0.
        const std::uint64_t n = size == entry.end() ? 0 : read_size(*size).value_or(0);
        // The sum saturates: with total at max-10 and n at 20, it stays at max instead of
        // wrapping.
        total = n > std::numeric_limits<std::uint64_t>::max() - total
                    ? std::numeric_limits<std::uint64_t>::max()
                    : total + n;
    }
    return total;
}

std::expected<Manifest, std::string> parse_manifest(std::string_view body) {
    auto parsed = platform::parse_json<Manifest>(body);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    Manifest doc = std::move(*parsed);
    const auto files = doc.is_object() ? doc.find("files") : doc.end();
    // A top level that is an array or a scalar is rejected just like an object without a "files"
    // array.
    if (!doc.is_object() || files == doc.end() || !files->is_array()) {
        return std::unexpected("Manifest invalide");
    }
    return doc;
}

std::expected<Manifest, std::string> fetch_public(http::Client& client, const std::string& url) {
    const auto res = client.send({.url = url, .total_timeout = kManifestTimeout});
    if (!res) return std::unexpected(res.error().text);
    // Any status outside 2xx is an error carrying the code, so 503 gives "Manifest indisponible
    // (HTTP 503)".
    if (res->status < 200 || res->status > 299) {
        return std::unexpected("Manifest indisponible (HTTP " + std::to_string(res->status) + ")");
    }
    return parse_manifest(res->body);
}

ManifestCache::ManifestCache(Clock clock) : clock_(std::move(clock)) {}

std::expected<Manifest, std::string> ManifestCache::fetch(
    const std::string& url,
    const std::function<std::expected<Manifest, std::string>(const std::string&)>& fetcher) {
    {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(url);
        if (it != entries_.end()) {
            // Age is truncated to whole seconds, so an entry 299.9 s old counts as 299 and is
            // still fresh. At 300 s it is fetched again.
            const auto age =
                std::chrono::duration_cast<std::chrono::seconds>(clock_() - it->second.first);
            if (age < kFreshFor) return it->second.second;
        }
    }
    auto fetched = fetcher(url);
    // A failure is returned without being stored, so the next call retries, and an older stale
    // entry stays until a success replaces it.
    if (!fetched) return fetched;
    // The time is taken after the fetch, so freshness counts from the response rather than the
    // request.
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    entries_[url] = {now, *fetched};
    return fetched;
}

std::string TeamFetchError::debug() const {
    switch (kind) {
        case Kind::Refuse:
            return "Refuse";
        case Kind::NonPublie:
            return "NonPublie";
        case Kind::Autre:
            break;
    }
    // Quotes and backslashes escaped so the text cannot be mistaken for the end of the value.
    std::string out = "Autre(\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\")";
}

std::expected<Manifest, TeamFetchError> fetch_team(http::Client& client, const std::string& url,
                                                   const std::string& token) {
    using Kind = TeamFetchError::Kind;
    const auto res =
        client.send({.url = url,
                     .headers = {{kTokenHeader, token}, {"Accept", "application/json"}},
                     .total_timeout = kManifestTimeout});
    if (!res) return std::unexpected(TeamFetchError{Kind::Autre, res.error().text});
    const long s = res->status;
    if (s >= 200 && s <= 299) {
        auto parsed = parse_manifest(res->body);
        if (!parsed) return std::unexpected(TeamFetchError{Kind::Autre, parsed.error()});
        return std::move(*parsed);
    }
    // 401 and 403 become Refuse with empty text.
    if (s == 401 || s == 403) return std::unexpected(TeamFetchError{Kind::Refuse, {}});
    // 404 and 410 mean the pack is not published.
    if (s == 404 || s == 410) return std::unexpected(TeamFetchError{Kind::NonPublie, {}});
    // A 3xx that reaches this point is reported as an error and not followed.
    if (s >= 300 && s <= 399) {
        return std::unexpected(TeamFetchError{Kind::Autre, "redirection refusée"});
    }
    // Any other status is kept as text, so 500 gives Autre("HTTP 500").
    return std::unexpected(TeamFetchError{Kind::Autre, "HTTP " + std::to_string(s)});
}

std::optional<std::string> team_launch_message(const TeamFetchError& error, bool pack_required,
                                               bool installed) {
    // Refuse always stops the launch. NonPublie stops it only when a pack is required. Autre stops
    // it only when a pack is required and not yet installed, so a network failure with the pack
    // installed gives nothing and the launch goes on.
    switch (error.kind) {
        case TeamFetchError::Kind::Refuse:
            return "Le serveur de fichiers refuse l'accès à cette instance dev.";
        case TeamFetchError::Kind::NonPublie:
            if (!pack_required) return std::nullopt;
            return "Pack non publié pour cette instance dev : demande à l'équipe de l'envoyer sur "
                   "le serveur de fichiers.";
        case TeamFetchError::Kind::Autre:
            if (!pack_required || installed) return std::nullopt;
            return "Serveur de fichiers injoignable (" + error.text +
                   ") : le pack dev n'est pas encore installé.";
    }
    // Reached only for a kind outside the three enumerators.
    return std::nullopt;
}

std::optional<std::string> cobblemon_version(std::string_view path) {
    // Compiled once, on first use, and kept until the process ends.
    static const RE2* const re = [] {
        // Case-insensitive, and at least one dotted part is required.
        // "cobblemon-fabric-1.8.4+1.21.1.jar" stops at '+' and gives "1.8.4", while
        // "cobblemon-fabric-2.jar" gives nothing.
        auto* r = new RE2(R"((?i)cobblemon-fabric-(\d+(?:\.\d+)+))", RE2::Quiet);
        if (!r->ok()) fatal("regex cobblemon");
        return r;
    }();
    std::string version;
    if (!RE2::PartialMatch(re2::StringPiece(path.data(), path.size()), *re, &version)) {
        return std::nullopt;
    }
    return version;
}

http::Client& public_manifest_client() {
    return site::general_client();
}

http::Client& team_manifest_client() {
    // Built on first use with redirects off and kept until exit. fetch_team's 3xx handling depends
    // on this setting.
    static http::Client client(http::Settings{.follow_redirects = false});
    return client;
}

ManifestCache& shared_cache() {
    // One cache per process, on the steady clock by default.
    static ManifestCache cache;
    return cache;
}

}  // namespace qs::manifest
