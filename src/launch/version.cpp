/*
 * Parses launcher version documents from JSON into VersionJson, merges a child profile with its
 * parent, evaluates allow/disallow rules against a machine context, and turns library entries into
 * relative paths with optional download addresses. Field readers throw a local Unreadable on any
 * wrong type, and the public parse functions turn that into error text, so a bad document never
 * yields a partial result. Parsing comes before merge, and merge before select_libraries, because
 * selection and its first-wins de-duplication see only the combined list. fabric_profile_path
 * builds a metadata path from a profile id, percent-encoding each segment it takes from that id.
 */
#include "launch/version.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <set>

#include "platform/json.hpp"
#include "platform/system.hpp"

namespace qs::launch {

namespace {

using nlohmann::json;

// Parse failures travel as this exception inside the parser only; parse_version turns it into
// the error text.
struct Unreadable {
    // Already carries the dotted field name built from the where prefixes, ready to show as the
    // error.
    std::string text;
};

// A missing key and an explicit JSON null are treated alike, so every optional reader below gives
// nullopt for null rather than a type error.
const json* member(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

// where is a dotted prefix and the key is appended, e.g. "libraries." + "sha1" gives «
// libraries.sha1 »; the throw ends the whole parse.
void expect(bool ok, const std::string& where, const char* what) {
    if (!ok) throw Unreadable{"type invalide pour « " + where + " » (attendu : " + what + ")"};
}

std::optional<std::string> opt_text(const json& obj, const char* key, const std::string& where) {
    const json* v = member(obj, key);
    if (!v) return std::nullopt;
    expect(v->is_string(), where + key, "texte");
    return v->get<std::string>();
}

// Absent or null becomes an empty string, which merge later reads as "not given"; a present
// non-string value still throws.
std::string text(const json& obj, const char* key, const std::string& where) {
    return opt_text(obj, key, where).value_or("");
}

std::optional<std::uint64_t> opt_u64(const json& obj, const char* key, const std::string& where) {
    const json* v = member(obj, key);
    if (!v) return std::nullopt;
    // Accepts unsigned values and signed integers at or above zero; -1 fails the second test and a
    // float such as 3.0 passes neither, so both are rejected.
    expect(v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0),
           where + key, "entier positif");
    return v->get<std::uint64_t>();
}

const json* opt_object(const json& obj, const char* key, const std::string& where) {
    const json* v = member(obj, key);
    if (v) expect(v->is_object(), where + key, "objet");
    return v;
}

const json* opt_array(const json& obj, const char* key, const std::string& where) {
    const json* v = member(obj, key);
    if (v) expect(v->is_array(), where + key, "liste");
    return v;
}

// Every field is optional, so an empty object gives an Artifact with nothing set.
Artifact read_artifact(const json& o, const std::string& where) {
    return {opt_text(o, "path", where), opt_text(o, "sha1", where), opt_text(o, "url", where),
            opt_u64(o, "size", where)};
}

// A missing "action" becomes empty text, which rules_allow counts as a denial when the rule
// applies.
std::vector<Rule> read_rules(const json& arr, const std::string& where) {
    std::vector<Rule> out;
    for (const auto& r : arr) {
        expect(r.is_object(), where, "règle");
        Rule rule;
        rule.action = text(r, "action", where);
        if (const json* os = opt_object(r, "os", where + "os.")) {
            rule.os = OsRule{opt_text(*os, "name", where + "os."), opt_text(*os, "arch", where + "os."),
                             opt_text(*os, "version", where + "os.")};
        }
        // An empty features object still sets rule.features, and such a rule then matches any
        // context because there is nothing to compare.
        if (const json* f = opt_object(r, "features", where)) {
            std::map<std::string, bool> features;
            for (auto it = f->begin(); it != f->end(); ++it) {
                expect(it.value().is_boolean(), where + "features", "booléen");
                features[it.key()] = it.value().get<bool>();
            }
            rule.features = std::move(features);
        }
        out.push_back(std::move(rule));
    }
    return out;
}

// Plain strings become unconditional arguments and objects become Ruled entries; order is kept
// because merge concatenates these lists.
std::vector<Argument> read_argument_list(const json& arr, const std::string& where) {
    std::vector<Argument> out;
    for (const auto& a : arr) {
        if (a.is_string()) {
            out.emplace_back(a.get<std::string>());
            continue;
        }
        // A ruled argument is an object with "rules" and "value"; anything else fits no shape.
        if (!a.is_object() || !a.contains("rules") || !a.contains("value")) {
            throw Unreadable{"argument de forme inconnue dans « " + where + " »"};
        }
        Ruled ruled;
        // Both keys were checked with contains, so these const lookups find existing members; a
        // null "rules" passes contains but fails this array check.
        expect(a["rules"].is_array(), where, "liste de règles");
        ruled.rules = read_rules(a["rules"], where + ".rules");
        const json& v = a["value"];
        if (v.is_string()) {
            ruled.value.push_back(v.get<std::string>());
        } else if (v.is_array() && std::all_of(v.begin(), v.end(), [](auto& x) { return x.is_string(); })) {
            for (const auto& x : v) ruled.value.push_back(x.get<std::string>());
        } else {
            throw Unreadable{"valeur d'argument de forme inconnue dans « " + where + " »"};
        }
        out.emplace_back(std::move(ruled));
    }
    return out;
}

// The top level must be an object; text fields default to empty and optional fields stay unset
// when absent.
VersionJson read_version(const json& doc) {
    expect(doc.is_object(), "document", "objet");
    VersionJson v;
    v.id = text(doc, "id", "");
    v.inherits_from = opt_text(doc, "inheritsFrom", "");
    v.main_class = text(doc, "mainClass", "");
    v.assets = text(doc, "assets", "");
    // The object's presence alone sets asset_index, with missing sub-fields empty or zero, and
    // merge then prefers it over the parent's.
    if (const json* ai = opt_object(doc, "assetIndex", "")) {
        v.asset_index = AssetIndexRef{text(*ai, "id", "assetIndex."), text(*ai, "sha1", "assetIndex."),
                                      text(*ai, "url", "assetIndex."),
                                      opt_u64(*ai, "size", "assetIndex.").value_or(0)};
    }
    // has_downloads is set whenever the object exists, even without "client", so in merge such a
    // child replaces the parent's client with nothing.
    if (const json* d = opt_object(doc, "downloads", "")) {
        v.has_downloads = true;
        if (const json* c = opt_object(*d, "client", "downloads.")) {
            v.client = read_artifact(*c, "downloads.client.");
        }
    }
    if (const json* libs = opt_array(doc, "libraries", "")) {
        for (const auto& l : *libs) {
            expect(l.is_object(), "libraries", "objet");
            Library lib;
            lib.name = text(l, "name", "libraries.");
            lib.url = opt_text(l, "url", "libraries.");
            lib.sha1 = opt_text(l, "sha1", "libraries.");
            lib.size = opt_u64(l, "size", "libraries.");
            if (const json* d = opt_object(l, "downloads", "libraries.")) {
                if (const json* a = opt_object(*d, "artifact", "libraries.downloads.")) {
                    lib.artifact = read_artifact(*a, "libraries.downloads.artifact.");
                }
            }
            if (const json* r = opt_array(l, "rules", "libraries.")) {
                lib.rules = read_rules(*r, "libraries.rules.");
            }
            // Only the presence of a non-null "natives" member is recorded; select_libraries
            // refuses such a library when its rules let it through.
            lib.natives = member(l, "natives") != nullptr;
            v.libraries.push_back(std::move(lib));
        }
    }
    // An arguments object with neither list still sets arguments to two empty lists, which changes
    // how merge combines them.
    if (const json* args = opt_object(doc, "arguments", "")) {
        Arguments a;
        if (const json* g = opt_array(*args, "game", "arguments.")) a.game = read_argument_list(*g, "arguments.game");
        if (const json* j = opt_array(*args, "jvm", "arguments.")) a.jvm = read_argument_list(*j, "arguments.jvm");
        v.arguments = std::move(a);
    }
    v.minecraft_arguments = opt_text(doc, "minecraftArguments", "");
    // As with downloads, the object alone sets has_java_version, so a child without majorVersion
    // overrides the parent's value with unset.
    if (const json* jv = opt_object(doc, "javaVersion", "")) {
        v.has_java_version = true;
        if (auto major = opt_u64(*jv, "majorVersion", "javaVersion.")) {
            // A value such as 4294967296 is rejected here instead of being truncated by the cast.
            expect(*major <= UINT32_MAX, "javaVersion.majorVersion", "entier 32 bits");
            v.java_major = static_cast<std::uint32_t>(*major);
        }
    }
    v.type = opt_text(doc, "type", "");
    return v;
}

}  // namespace

// Unreadable gives the field message; any other standard exception raised while reading becomes
// its what() text.
std::expected<VersionJson, std::string> parse_version_json(const nlohmann::json& doc) {
    try {
        return read_version(doc);
    } catch (const Unreadable& e) {
        return std::unexpected(e.text);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// JSON syntax errors come back as parse_json's own error text; only a parsed document reaches the
// field readers.
std::expected<VersionJson, std::string> parse_version(std::string_view text) {
    const auto doc = platform::parse_json<json>(text);
    if (!doc) return std::unexpected(doc.error());
    return parse_version_json(*doc);
}

// Both sides are taken by value and moved from. Text fields use empty as absent, optional fields
// use nullopt, and each has_ flag decides its group as a whole; e.g. a child main_class "" and a
// parent "a.Main" give "a.Main".
VersionJson merge(VersionJson child, VersionJson parent) {
    VersionJson out;
    out.id = std::move(child.id);
    out.inherits_from = std::move(child.inherits_from);
    out.main_class = !child.main_class.empty() ? std::move(child.main_class) : std::move(parent.main_class);
    out.assets = !child.assets.empty() ? std::move(child.assets) : std::move(parent.assets);
    out.asset_index = child.asset_index ? std::move(child.asset_index) : std::move(parent.asset_index);
    if (child.has_downloads) {
        out.has_downloads = true;
        out.client = std::move(child.client);
    } else {
        out.has_downloads = parent.has_downloads;
        out.client = std::move(parent.client);
    }
    if (child.has_java_version) {
        out.has_java_version = true;
        out.java_major = child.java_major;
    } else {
        out.has_java_version = parent.has_java_version;
        out.java_major = parent.java_major;
    }
    out.minecraft_arguments =
        child.minecraft_arguments ? std::move(child.minecraft_arguments) : std::move(parent.minecraft_arguments);
    out.type = child.type ? std::move(child.type) : std::move(parent.type);
    // Child libraries go first so that select_libraries, which keeps the first of each key,
    // prefers the child's entry over the parent's.
    out.libraries = std::move(child.libraries);
    out.libraries.insert(out.libraries.end(), std::make_move_iterator(parent.libraries.begin()),
                         std::make_move_iterator(parent.libraries.end()));
    // When both sides define arguments, the parent's lists come first and the child's are
    // appended: parent game [A,B] and child game [C] give [A,B,C].
    if (child.arguments && parent.arguments) {
        Arguments a = std::move(*parent.arguments);
        a.game.insert(a.game.end(), child.arguments->game.begin(), child.arguments->game.end());
        a.jvm.insert(a.jvm.end(), child.arguments->jvm.begin(), child.arguments->jvm.end());
        out.arguments = std::move(a);
    } else {
        out.arguments = child.arguments ? std::move(child.arguments) : std::move(parent.arguments);
    }
    return out;
}

// os_version is the kernel release that version rules match as a pattern; the only feature set is
// is_quick_play_multiplayer.
RuleContext machine_context(bool quick_play) {
    return {platform::os_name(), platform::arch_name(), platform::kernel_release(),
            {{"is_quick_play_multiplayer", quick_play}}};
}

// An empty list allows. Otherwise the result starts as denied, and each applying rule overwrites
// it, so the last applying rule wins: [allow, disallow os linux] gives false on linux and true
// elsewhere.
bool rules_allow(const std::vector<Rule>& rules, const RuleContext& ctx) {
    if (rules.empty()) return true;
    bool allowed = false;
    for (const auto& rule : rules) {
        bool applies = true;
        if (rule.os) {
            if (rule.os->name && *rule.os->name != ctx.os_name) applies = false;
            if (applies && rule.os->arch && *rule.os->arch != ctx.os_arch) applies = false;
            if (applies && rule.os->version) {
                RE2::Options opts;
                opts.set_log_errors(false);
                RE2 re(*rule.os->version, opts);
                // A pattern that does not compile makes the rule not apply instead of failing;
                // PartialMatch lets the pattern match anywhere in the release string.
                if (!re.ok() || !RE2::PartialMatch(ctx.os_version, re)) applies = false;
            }
        }
        if (applies && rule.features) {
            for (const auto& [name, want] : *rule.features) {
                auto it = ctx.features.find(name);
                // A feature missing from the context counts as false, so a rule wanting it false
                // matches.
                const bool have = it != ctx.features.end() && it->second;
                if (have != want) {
                    applies = false;
                    break;
                }
            }
        }
        // Any action other than "allow", including empty text, denies.
        if (applies) allowed = rule.action == "allow";
    }
    return allowed;
}

namespace {

// Always returns at least one piece; adjacent separators give empty pieces, e.g. "a::b" gives "a",
// "", "b".
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        const size_t pos = s.find(sep, start);
        out.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    return out;
}

// Drops the version so that two versions of one artifact collide: "g:a:1" gives "g:a" and
// "g:a:1:x" gives "g:a:x". Other part counts use the whole name.
std::string dedup_key(std::string_view name) {
    const auto parts = split(name, ':');
    if (parts.size() == 3) return std::string(parts[0]) + ":" + std::string(parts[1]);
    if (parts.size() == 4) {
        return std::string(parts[0]) + ":" + std::string(parts[1]) + ":" + std::string(parts[3]);
    }
    return std::string(name);
}

}  // namespace

// Everything after '@' is cut off and the extension is always ".jar": "g.h:a:1" gives
// "g/h/a/1/a-1.jar", and "g.h:a:1:x" gives "g/h/a/1/a-1-x.jar". Parts beyond four are ignored, and
// fewer than three fail.
std::expected<std::string, std::string> maven_path(std::string_view name) {
    std::string_view base = name;
    if (const auto at = base.find('@'); at != std::string_view::npos) base = base.substr(0, at);
    const auto parts = split(base, ':');
    if (parts.size() < 3) return std::unexpected("Bibliothèque illisible : " + std::string(name));
    std::string group(parts[0]);
    std::replace(group.begin(), group.end(), '.', '/');
    std::string path = group + "/" + std::string(parts[1]) + "/" + std::string(parts[2]) + "/" +
                       std::string(parts[1]) + "-" + std::string(parts[2]);
    if (parts.size() >= 4) path += "-" + std::string(parts[3]);
    return path + ".jar";
}

// Rules are checked first, so a natives entry excluded by its rules does not fail the call.
// De-duplication comes before path derivation, so a later duplicate with an unreadable name is
// skipped rather than reported.
std::expected<std::vector<SelectedLibrary>, std::string> select_libraries(
    const std::vector<Library>& libraries, const RuleContext& ctx) {
    std::vector<SelectedLibrary> out;
    std::set<std::string> keys;
    for (const auto& lib : libraries) {
        if (lib.rules && !rules_allow(*lib.rules, ctx)) continue;
        if (lib.natives) {
            return std::unexpected("La bibliothèque " + lib.name +
                                   " demande une extraction de natives, non prise en charge "
                                   "(version trop ancienne).");
        }
        if (!keys.insert(dedup_key(lib.name)).second) continue;
        // A non-empty artifact path wins and brings the artifact's own url, sha1 and size; an
        // empty path falls back to the Maven path and the library-level fields.
        if (lib.artifact && lib.artifact->path && !lib.artifact->path->empty()) {
            out.push_back({*lib.artifact->path, lib.artifact->url, lib.artifact->sha1, lib.artifact->size});
            continue;
        }
        auto path = maven_path(lib.name);
        if (!path) return std::unexpected(path.error());
        std::optional<std::string> url;
        if (lib.url) {
            std::string base = *lib.url;
            // Puts exactly one '/' between base and path whether or not the base already ends with
            // one.
            if (!base.ends_with('/')) base += '/';
            url = base + *path;
        }
        out.push_back({*path, url, lib.sha1, lib.size});
    }
    return out;
}

namespace {

// One path segment of an address: everything but the unreserved characters is percent-encoded,
// so a manifest's text cannot add segments, a query or a fragment.
std::string path_segment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            // Each byte becomes two upper-case hex digits from its high and low halves, e.g. a
            // space (0x20) becomes "%20"; each byte of a multibyte UTF-8 character is encoded
            // separately.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

// The id is split on '-', so in "fabric-loader-L-G" parts[2] is the loader and parts[3] the game
// version, and the path puts the game first: "fabric-loader-0.15.0-1.20.1" gives
// "/v2/versions/loader/1.20.1/0.15.0/profile/json". Parts after the fourth are not used.
std::expected<std::string, std::string> fabric_profile_path(std::string_view profile_id) {
    const auto parts = split(profile_id, '-');
    // "." and ".." would be resolved away by the client, whatever the encoding of the rest.
    const auto usable = [](std::string_view p) { return !p.empty() && p != "." && p != ".."; };
    if (parts.size() < 4 || !usable(parts[2]) || !usable(parts[3])) {
        return std::unexpected("Identifiant de profil Fabric inattendu : " + std::string(profile_id));
    }
    return "/v2/versions/loader/" + path_segment(parts[3]) + "/" + path_segment(parts[2]) +
           "/profile/json";
}

}  // namespace qs::launch
