#include "site/account.hpp"

#include <iconv.h>
#include <re2/re2.h>

#include <cerrno>
#include <memory>

#include "platform/text.hpp"
#include "site/network.hpp"
#include "site/site.hpp"

namespace qs::site {

namespace {

constexpr std::size_t kMaxPage = 0x200000;

const Json* member(const Json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

const Json* path(const Json& obj, std::initializer_list<const char*> keys) {
    const Json* cur = &obj;
    for (const char* k : keys) {
        cur = member(*cur, k);
        if (!cur) return nullptr;
    }
    return cur;
}

bool text_is(const Json* v, std::string_view want) { return v && v->is_string() && v->get_ref<const std::string&>() == want; }

std::optional<std::string> nonempty_text(const Json* v) {
    if (v && v->is_string() && !v->get_ref<const std::string&>().empty()) return v->get<std::string>();
    return std::nullopt;
}

Json parse_or_empty(const std::string& body) {
    auto doc = Json::parse(body, nullptr, false);
    return doc.is_discarded() ? Json::object() : doc;
}

http::Request json_post(const std::string& url, const Json& body) {
    http::Request req;
    req.method = "POST";
    req.url = url;
    req.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    req.body = body.dump();
    req.total_timeout = std::chrono::seconds(15);
    return req;
}

Json failure(const std::string& text) { return Json{{"success", false}, {"error", text}}; }

// Charset named in a Content-Type header, lower-cased; empty when none.
std::string charset_of(const std::optional<std::string>& content_type) {
    if (!content_type) return {};
    const auto lower = platform::ascii_lower(*content_type);
    const auto pos = lower.find("charset=");
    if (pos == std::string::npos) return {};
    std::string cs = lower.substr(pos + 8);
    if (!cs.empty() && (cs[0] == '"' || cs[0] == '\'')) cs = cs.substr(1);
    const auto end = cs.find_first_of("\"'; \t");
    return end == std::string::npos ? cs : cs.substr(0, end);
}

// Converts to UTF-8 with iconv; nothing when the charset is unknown to iconv.
std::optional<std::string> to_utf8(std::string_view bytes, const std::string& charset) {
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    out.resize(bytes.size() * 4 + 16);
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    char* dst = out.data();
    size_t out_left = out.size();
    while (in_left > 0) {
        if (iconv(cd, &in, &in_left, &dst, &out_left) == static_cast<size_t>(-1)) {
            if (errno == E2BIG) {
                const size_t used = out.size() - out_left;
                out.resize(out.size() * 2);
                dst = out.data() + used;
                out_left = out.size() - used;
                continue;
            }
            // An invalid sequence becomes U+FFFD and decoding goes on, as a browser would.
            if (out_left < 3) {
                const size_t used = out.size() - out_left;
                out.resize(out.size() * 2);
                dst = out.data() + used;
                out_left = out.size() - used;
            }
            std::memcpy(dst, "\xEF\xBF\xBD", 3);
            dst += 3;
            out_left -= 3;
            ++in;
            --in_left;
        }
    }
    iconv_close(cd);
    out.resize(out.size() - out_left);
    return out;
}

std::string decode_page(const std::string& body, const std::optional<std::string>& content_type) {
    std::string_view b(body);
    if (b.starts_with("\xEF\xBB\xBF")) return std::string(b.substr(3));
    if (b.starts_with("\xFF\xFE")) return to_utf8(b.substr(2), "UTF-16LE").value_or("");
    if (b.starts_with("\xFE\xFF")) return to_utf8(b.substr(2), "UTF-16BE").value_or("");
    const auto cs = charset_of(content_type);
    if (cs.empty() || cs == "utf-8" || cs == "utf8") return body;
    if (auto decoded = to_utf8(b, cs)) return *decoded;
    return body;  // unknown charset: read as UTF-8
}

}  // namespace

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
    for (const Json* candidate : {member(body, "role"), path(body, {"user", "role"}), path(body, {"data", "role"})}) {
        if (candidate && truthy(member(*candidate, "name"))) {
            role = candidate;
            break;
        }
    }
    if (!role) {
        const Json* r = path(body, {"data", "user", "role"});
        if (truthy(r)) role = r;
    }
    const Json* user = &body;
    if (truthy(member(body, "user"))) {
        user = member(body, "user");
    } else if (truthy(path(body, {"data", "user"}))) {
        user = path(body, {"data", "user"});
    } else if (truthy(path(body, {"data", "id"}))) {
        user = member(body, "data");
    }
    std::string username = fallback_name;
    if (auto n = nonempty_text(member(*user, "username"))) {
        username = *n;
    } else if (auto n2 = nonempty_text(member(*user, "name"))) {
        username = *n2;
    }
    std::string avatar = nonempty_text(member(*user, "avatar"))
                             .value_or(network().head_images + "/helm/" + username + "/64.png");
    if (avatar.starts_with('/')) avatar = site + avatar;
    const Json* role_name = role ? member(*role, "name") : nullptr;
    Json out;
    out["success"] = true;
    out["username"] = username;
    out["role"] = role_name && role_name->is_string() ? role_name->get<std::string>() : "JOUEUR";
    out["roleColor"] = nonempty_text(role ? member(*role, "color") : nullptr).value_or("#3b82f6");
    out["avatar"] = avatar;
    out["accessToken"] = token;
    return out;
}

Json login(http::Client& client, const std::string& site, const std::string& pseudo,
           const std::string& password, const std::optional<std::string>& code2fa) {
    Json body = {{"email", pseudo}, {"password", password}};
    if (code2fa && !code2fa->empty()) body["code"] = *code2fa;
    auto r = client.send(json_post(site + "/api/auth/authenticate", body));
    if (!r) return failure("Site inaccessible, vérifie ta connexion.");
    const Json doc = parse_or_empty(r->body);
    const bool ok = r->status >= 200 && r->status <= 299;
    if (ok) {
        if (auto token = nonempty_text(member(doc, "access_token"))) return profile_from(doc, *token, pseudo, site);
    }
    if (text_is(member(doc, "message"), "Missing 2FA code") || text_is(member(doc, "reason"), "2fa") ||
        text_is(member(doc, "status"), "pending") || text_is(member(doc, "status"), "pending_two_factor")) {
        return Json{{"success", false}, {"requires2FA", true}};
    }
    const Json* reason = member(doc, "reason");
    if (text_is(reason, "invalid_credentials")) return failure("Pseudo/e-mail ou mot de passe incorrect.");
    if (text_is(reason, "invalid_code") || text_is(reason, "invalid_2fa")) {
        return failure("Code de double authentification incorrect.");
    }
    if (text_is(reason, "banned") || text_is(reason, "user_banned")) return failure("Ce compte est banni.");
    if (r->status == 422 && truthy(member(doc, "errors"))) {
        return failure("Remplis ton pseudo/e-mail et ton mot de passe.");
    }
    if (r->status == 429) return failure("Trop de tentatives, patiente une minute avant de réessayer.");
    if (r->status >= 500) return failure("Le site rencontre un problème, réessaie dans quelques minutes.");
    return failure(nonempty_text(member(doc, "message")).value_or("Identifiants invalides."));
}

Json verify(http::Client& client, const std::string& site, const std::string& token) {
    if (token.empty()) return Json{{"success", false}, {"invalid", true}};
    auto r = client.send(json_post(site + "/api/auth/verify", Json{{"access_token", token}}));
    if (!r) return Json{{"success", false}};
    if (r->status < 200 || r->status > 299) {
        const bool invalid = r->status == 401 || r->status == 403 || r->status == 422;
        return Json{{"success", false}, {"invalid", invalid}};
    }
    const auto doc = Json::parse(r->body, nullptr, false);
    if (doc.is_discarded()) return Json{{"success", false}};
    for (const char* k : {"username", "name", "user", "data"}) {
        if (truthy(member(doc, k))) return profile_from(doc, token, "", site);
    }
    return Json{{"success", false}};
}

Json shop_feed(http::Client& client, const std::string& site) {
    static const RE2 feed_re(R"re((?s)<script type="application/json" id="qs-shop-feed">(.*?)</script>)re");
    http::Request req;
    req.url = site + "/shop";
    req.headers = {{"Accept", "text/html"}};
    req.total_timeout = std::chrono::seconds(10);
    auto r = client.send(req);
    if (!r) return failure(r.error().text);
    if (r->status < 200 || r->status > 299) return failure("HTTP " + std::to_string(r->status));
    if (!belongs_to_network(r->final_url)) return failure("Redirection hors de nos sites");
    const std::string text = decode_page(r->body, r->header("Content-Type"));
    if (text.size() > kMaxPage) return failure("Page trop grande");
    std::string captured;
    if (!RE2::PartialMatch(text, feed_re, &captured)) return failure("Flux boutique absent");
    Json doc;
    try {
        doc = Json::parse(captured);
    } catch (const Json::exception& e) {
        return failure(e.what());
    }
    const Json* version = member(doc, "version");
    const bool version_ok = version && ((version->is_number_unsigned() && version->get<std::uint64_t>() == 1) ||
                                        (version->is_number_integer() && version->get<std::int64_t>() == 1));
    const Json* games = member(doc, "games");
    if (!doc.is_object() || !version_ok || !games || !games->is_array()) return failure("Flux boutique invalide");
    return Json{{"success", true}, {"feed", std::move(doc)}};
}

}  // namespace qs::site
