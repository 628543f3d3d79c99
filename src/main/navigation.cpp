/*
 * Classifies the addresses the embedded web view wants to open and turns that classification into
 * actions. split_url extracts the scheme, the host and whether credentials appear, and
 * navigation_rule and new_window_rule map those parts to a Verdict. at_navigation_start and
 * at_response turn a verdict into a Step at the two moments the web view asks, and carry_out
 * writes the journal line or opens the browser. One Decision is computed per address and passed to
 * the later calls.
 */
#include "main/navigation.hpp"

#include "journal/journal.hpp"
#include "platform/text.hpp"
#include "site/site.hpp"

namespace qs::app {

namespace {

// The URI scheme syntax: a letter first, then letters, digits, '+', '-' or '.'.
bool is_scheme_char(char c, bool first) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

UrlParts split_url(std::string_view url) {
    UrlParts out;
    const auto colon = url.find(':');
    // With no colon, or an empty scheme as in ":x", valid stays false and scheme and host stay
    // empty.
    if (colon == std::string_view::npos || colon == 0) return out;
    for (std::size_t i = 0; i < colon; ++i) {
        if (!is_scheme_char(url[i], i == 0)) return out;
    }
    out.valid = true;
    out.scheme = platform::ascii_lower(url.substr(0, colon));
    auto rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) return out;  // about:blank, mailto:…: no host
    rest.remove_prefix(2);
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    // rfind takes the last '@', so in "a@b@h" the host is "h". Credentials count when the user is
    // non-empty or a ':' is present, so "@h" has none but ":@h" does.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const auto userinfo = authority.substr(0, at);
        const auto sep = userinfo.find(':');
        const auto user = userinfo.substr(0, sep);
        out.has_credentials = !user.empty() || sep != std::string_view::npos;
        authority.remove_prefix(at + 1);
    }
    std::string_view host;
    // A bracketed host keeps its brackets, and an unclosed bracket keeps the whole authority;
    // otherwise the port is cut at the first ':'.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        host = close == std::string_view::npos ? authority : authority.substr(0, close + 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    out.host = platform::ascii_lower(host);
    return out;
}

// Checks run in order: exact about:blank, the window's own page origin, refusal of any non-web
// scheme, the browser for credentials or plain http, and a load for https only when the address
// belongs to the network.
Decision navigation_rule(std::string_view url) {
    Decision d{Verdict::refuse, split_url(url)};
    if (url == "about:blank") {
        d.verdict = Verdict::load;
        return d;
    }
    const auto& u = d.url;
    if (u.scheme == kPageScheme && u.host == kPageHost) {
        d.verdict = Verdict::load;
        return d;
    }
    const bool web = u.scheme == "http" || u.scheme == "https";
    if (!web) return d;  // refuse, with the journal line
    if (u.has_credentials || u.scheme == "http") {
        d.verdict = Verdict::open_in_browser;
    } else {
        d.verdict = site::belongs_to_network(url) ? Verdict::load : Verdict::open_in_browser;
    }
    return d;
}

Decision new_window_rule(std::string_view url) {
    Decision d{Verdict::drop, split_url(url)};
    if (d.url.scheme == "http" || d.url.scheme == "https") d.verdict = Verdict::open_in_browser;
    return d;
}

Step at_navigation_start(const Decision& d, bool user_gesture) {
    switch (d.verdict) {
        case Verdict::load:
            return Step::load;
        case Verdict::open_in_browser:
            return user_gesture ? Step::open_in_browser : Step::wait_for_response;
        case Verdict::refuse:
        case Verdict::drop:
            return Step::refuse;
    }
    // Reached only for a value outside the listed verdicts.
    return Step::refuse;
}

Step at_response(const Decision& d, bool top_frame) {
    // A frame's load goes on whatever the verdict; only the top frame's is judged.
    if (!top_frame) return Step::load;
    switch (d.verdict) {
        case Verdict::load:
            return Step::load;
        case Verdict::open_in_browser:
            return Step::open_in_browser;
        case Verdict::refuse:
        case Verdict::drop:
            return Step::refuse;
    }
    return Step::refuse;
}

// load and drop need nothing here; an empty host is journalled as "?".
void carry_out(const Decision& d, std::string_view url, commands::Host& host) {
    switch (d.verdict) {
        case Verdict::open_in_browser:
            journal::log(journal::kInfo, "Lien externe ouvert dans le navigateur : " +
                                             (d.url.host.empty() ? std::string("?") : d.url.host));
            host.open_url(url);
            break;
        case Verdict::refuse:
            journal::log(journal::kWarn,
                         "Navigation refusée : " + d.url.scheme + "://" + d.url.host);
            break;
        case Verdict::load:
        case Verdict::drop:
            break;
    }
}

}  // namespace qs::app
