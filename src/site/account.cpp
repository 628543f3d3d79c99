/*
 * Signs a player in, checks a saved token and fetches the shop feed from the site, each returning
 * a JSON object whose "success" flag tells the outcome. login and verify send JSON posts built by
 * json_post and read the status and body. On success they hand the parsed answer to profile_from,
 * which finds the username, role and avatar in whichever nesting the site used. Failures come back
 * with "success" false and either an "error" text in French, a "requires2FA" flag or an "invalid"
 * flag. shop_feed streams the shop page under a size cap, decodes it with decode_page and cuts out
 * an embedded JSON block.
 */
#include "site/account.hpp"

#include <re2/re2.h>

#include <memory>

#include "platform/json.hpp"
#include "platform/text.hpp"
#include "site/network.hpp"
#include "site/site.hpp"

namespace qs::site {

namespace {

// Upper bound, in bytes, on both the raw shop page and its decoded text; 0x200000 is 2 MiB.
constexpr std::size_t kMaxPage = 0x200000;

// Returns null instead of throwing when obj is not an object or lacks the key, so lookups can be
// chained and tested once.
const Json* member(const Json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// Walks the keys in order; a missing key or a non-object anywhere along the way yields null, e.g.
// path(body, {"data", "user"}) is null when "data" is a string.
const Json* path(const Json& obj, std::initializer_list<const char*> keys) {
    const Json* cur = &obj;
    for (const char* k : keys) {
        cur = member(*cur, k);
        if (!cur) return nullptr;
    }
    return cur;
}

bool text_is(const Json* v, std::string_view want) { return v && v->is_string() && v->get_ref<const std::string&>() == want; }

// Empty strings count as absent, so a blank field falls through to the next candidate or to the
// default.
std::optional<std::string> nonempty_text(const Json* v) {
    if (v && v->is_string() && !v->get_ref<const std::string&>().empty()) return v->get<std::string>();
    return std::nullopt;
}

// A body that fails to parse becomes {} instead of an error, so the status code alone then decides
// the outcome.
Json parse_or_empty(const std::string& body) {
    return platform::parse_json<Json>(body).value_or(Json::object());
}

// The player's password, code or token go to the site address and nowhere else: libcurl would
// send the body again to wherever a 307 or 308 points.
http::Request json_post(const std::string& site, const std::string& path, const Json& body) {
    http::Request req;
    req.method = "POST";
    req.url = site + path;
    req.redirect_allowed = [site](std::string_view next) { return on_site(site, next); };
    req.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    req.body = body.dump();
    // Fifteen seconds for the whole request.
    req.total_timeout = std::chrono::seconds(15);
    return req;
}

// Shape shared by every error answer here: success false plus a text meant for the player.
Json failure(const std::string& text) { return Json{{"success", false}, {"error", text}}; }

// The status of an answer whose body could not be read whole (cut short, too large, a time-out
// while reading): the status still decides. 0 when no final answer arrived (no connection, a
// refused or endless redirect).
long status_of_failed(const http::Error& e) {
    // A 302 whose target was refused gives 0, while a 500 whose body broke off gives 500, so login
    // can still report a server problem.
    if (e.redirect_refused || e.status < 200 || (e.status >= 300 && e.status <= 399)) return 0;
    return e.status;
}

}  // namespace

// Each numeric kind is tested in the form the parser stored it in; null and non-matching kinds
// reach the last line and are false.
bool truthy(const Json* v) {
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number_integer()) return v->get<std::int64_t>() != 0;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>() != 0;
    if (v->is_number_float()) return v->get<double>() != 0.0;
    if (v->is_string()) return !v->get_ref<const std::string&>().empty();
    return v->is_array() || v->is_object();
}

Json profile_from(const Json& body, const std::string& token, const std::string& fallback_name,
                  const std::string& site) {
    const Json* role = nullptr;
    // The first of body.role, body.user.role and body.data.role that has a truthy "name" wins; a
    // role object without a name is skipped.
    for (const Json* candidate : {member(body, "role"), path(body, {"user", "role"}), path(body, {"data", "role"})}) {
        if (candidate && truthy(member(*candidate, "name"))) {
            role = candidate;
            break;
        }
    }
    // Last resort: data.user.role is taken when merely truthy, so it may be a plain string, in
    // which case member() finds no "name" and the role becomes "JOUEUR".
    if (!role) {
        const Json* r = path(body, {"data", "user", "role"});
        if (truthy(r)) role = r;
    }
    // The user record is body.user, else data.user, else data itself when it carries an id, else
    // the top level.
    const Json* user = &body;
    if (truthy(member(body, "user"))) {
        user = member(body, "user");
    } else if (truthy(path(body, {"data", "user"}))) {
        user = path(body, {"data", "user"});
    } else if (truthy(path(body, {"data", "id"}))) {
        user = member(body, "data");
    }
    // verify passes an empty fallback, so there an answer with no name keeps an empty username.
    std::string username = fallback_name;
    if (auto n = nonempty_text(member(*user, "username"))) {
        username = *n;
    } else if (auto n2 = nonempty_text(member(*user, "name"))) {
        username = *n2;
    }
    // Without an avatar the head image is built from the username, e.g. head_images +
    // "/helm/Steve/64.png".
    std::string avatar = nonempty_text(member(*user, "avatar"))
                             .value_or(network().head_images + "/helm/" + username + "/64.png");
    // A site-relative avatar such as /img/a.png gets the site address put in front of it.
    if (avatar.starts_with('/')) avatar = site + avatar;
    const Json* role_name = role ? member(*role, "name") : nullptr;
    Json out;
    out["success"] = true;
    out["username"] = username;
    // Defaults when no role name or color is found.
    out["role"] = role_name && role_name->is_string() ? role_name->get<std::string>() : "JOUEUR";
    out["roleColor"] = nonempty_text(role ? member(*role, "color") : nullptr).value_or("#3b82f6");
    out["avatar"] = avatar;
    out["accessToken"] = token;
    return out;
}

Json login(http::Client& client, const std::string& site, const std::string& pseudo,
           const std::string& password, const std::optional<std::string>& code2fa) {
    Json body = {{"email", pseudo}, {"password", password}};
    // An empty code is left out entirely, so an attempt without 2FA sends only email and password.
    if (code2fa && !code2fa->empty()) body["code"] = *code2fa;
    auto r = client.send(json_post(site, "/api/auth/authenticate", body));
    long status = 0;
    Json doc = Json::object();  // an unreadable body counts as an empty object
    if (r) {
        status = r->status;
        doc = parse_or_empty(r->body);
    } else {
        // A failed send that still carries a usable status, say a 500 whose body broke off, goes
        // on with the empty document so the status checks below choose the message.
        status = status_of_failed(r.error());
        if (status == 0) return failure("Site inaccessible, vérifie ta connexion.");
    }
    const bool ok = status >= 200 && status <= 299;
    if (ok) {
        // A 2xx without a non-empty access_token is not a success; it falls through to the error
        // checks.
        if (auto token = nonempty_text(member(doc, "access_token"))) return profile_from(doc, *token, pseudo, site);
    }
    // Any of these markers means a second-factor code is needed; the answer then carries only
    // requires2FA, with no error text.
    if (text_is(member(doc, "message"), "Missing 2FA code") || text_is(member(doc, "reason"), "2fa") ||
        text_is(member(doc, "status"), "pending") || text_is(member(doc, "status"), "pending_two_factor")) {
        return Json{{"success", false}, {"requires2FA", true}};
    }
    // Known reason codes take precedence over the status; status-based texts follow, and the
    // site's own message is the last resort.
    const Json* reason = member(doc, "reason");
    if (text_is(reason, "invalid_credentials")) return failure("Pseudo/e-mail ou mot de passe incorrect.");
    if (text_is(reason, "invalid_code") || text_is(reason, "invalid_2fa")) {
        return failure("Code de double authentification incorrect.");
    }
    if (text_is(reason, "banned") || text_is(reason, "user_banned")) return failure("Ce compte est banni.");
    // A 422 with a non-empty errors field is read as missing form fields.
    if (status == 422 && truthy(member(doc, "errors"))) {
        return failure("Remplis ton pseudo/e-mail et ton mot de passe.");
    }
    if (status == 429)
        return failure("Trop de tentatives, patiente une minute avant de réessayer.");
    if (status >= 500)
        return failure("Le site rencontre un problème, réessaie dans quelques minutes.");
    // E.g. a 401 with message "Bad login" and no known reason returns that message; with no
    // message, the generic text.
    return failure(nonempty_text(member(doc, "message")).value_or("Identifiants invalides."));
}

Json verify(http::Client& client, const std::string& site, const std::string& token) {
    // An empty token is reported invalid without sending any request.
    if (token.empty()) return Json{{"success", false}, {"invalid", true}};
    auto r = client.send(json_post(site, "/api/auth/verify", Json{{"access_token", token}}));
    const long status = r ? r->status : status_of_failed(r.error());
    // Status 0 (no answer reached) leaves "invalid" unset, so a network failure is not taken as a
    // rejected token.
    if (status == 0) return Json{{"success", false}};
    if (status < 200 || status > 299) {
        // Only these statuses mark the token itself as bad; any other non-2xx, e.g. 500, fails
        // without "invalid".
        const bool invalid = status == 401 || status == 403 || status == 422;
        return Json{{"success", false}, {"invalid", invalid}};
    }
    if (!r) return Json{{"success", false}};  // a success whose body was cut short
    const auto parsed = platform::parse_json<Json>(r->body);
    if (!parsed) return Json{{"success", false}};
    const Json& doc = *parsed;
    // The answer counts as a profile when any of these keys is truthy; profile_from then looks for
    // the name in the same places.
    for (const char* k : {"username", "name", "user", "data"}) {
        if (truthy(member(doc, k))) return profile_from(doc, token, "", site);
    }
    return Json{{"success", false}};
}

Json shop_feed(http::Client& client, const std::string& site) {
    // (?s) lets the lazy group span newlines, so it holds everything between the feed's opening
    // tag and the first closing script tag after it.
    static const RE2 feed_re(R"re((?s)<script type="application/json" id="qs-shop-feed">(.*?)</script>)re");
    http::Request req;
    req.url = site + "/shop";
    req.headers = {{"Accept", "text/html"}};
    req.total_timeout = std::chrono::seconds(10);
    // The page is read as it arrives and the transfer stops as soon as it passes the limit, so
    // an endless or huge page costs at most 2 MiB.
    std::string raw;
    std::optional<std::string> content_type;
    std::optional<std::string> stopped;  // the error that stopped the transfer
    const http::Sink sink{
        .head =
            [&](const http::Response& head) {
                // Runs before any body bytes arrive: a non-2xx status, a final address outside the
                // network or an announced length over the cap stops the transfer.
                if (head.status < 200 || head.status > 299) {
                    stopped = "HTTP " + std::to_string(head.status);
                } else if (!belongs_to_network(head.final_url)) {
                    stopped = "Redirection hors de nos sites";
                } else if (head.content_length && *head.content_length > kMaxPage) {
                    stopped = "Page trop grande";
                }
                // Kept even when stopping; decode_page uses it later to pick the charset.
                content_type = head.header("Content-Type");
                return !stopped;
            },
        .body =
            [&](std::string_view piece) {
                // Written as a subtraction so no sum can overflow; raw never exceeds kMaxPage, so
                // the difference stays valid. With 2097000 bytes held, 152 remain: a 200-byte
                // piece is refused.
                if (piece.size() > kMaxPage - raw.size()) {
                    stopped = "Page trop grande";
                    return false;
                }
                raw.append(piece);
                return true;
            },
    };
    auto r = client.send(req, sink);
    // A stop from the sink explains the failure better than the transport error it caused, so it
    // is checked first.
    if (stopped) return failure(*stopped);
    if (!r) return failure(r.error().text);
    // Decoding can grow the text, since one windows-1252 byte may become two or three UTF-8 bytes,
    // so the same cap applies again to the result.
    const auto text = decode_page(raw, content_type, kMaxPage);
    if (!text) return failure("Page trop grande");
    std::string captured;
    if (!RE2::PartialMatch(*text, feed_re, &captured)) return failure("Flux boutique absent");
    auto parsed = platform::parse_json<Json>(captured);
    if (!parsed) return failure(parsed.error());
    Json doc = std::move(*parsed);
    // Only version 1 passes, whether the parser stored it as signed or unsigned; 1.0 or "1" fail.
    const Json* version = member(doc, "version");
    const bool version_ok = version && ((version->is_number_unsigned() && version->get<std::uint64_t>() == 1) ||
                                        (version->is_number_integer() && version->get<std::int64_t>() == 1));
    const Json* games = member(doc, "games");
    // member() already returns null for a non-object doc, so the version and games checks are
    // harmless before the object test.
    if (!doc.is_object() || !version_ok || !games || !games->is_array()) return failure("Flux boutique invalide");
    return Json{{"success", true}, {"feed", std::move(doc)}};
}

}  // namespace qs::site
