// The local simulated network: the studio's site, the files server, Mojang's and Fabric's
// metadata, the asset server, Adoptium, the game servers, the status and Discord services, all
// on loopback, speaking their real protocols. Used by the demo and the end-to-end tests.

#include <algorithm>
#include <csignal>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_version.hpp"
#include "content.hpp"
#include "manifest/catalogue.hpp"
#include "site/network.hpp"
#include "site_content.hpp"
#include "sockets.hpp"
#include "update/update.hpp"
#include "windows_java.hpp"
#include "support/fake_network.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using qs::test::FakeNetwork;
using qs::test::LoggedRequest;
using qs::test::Reply;

namespace qs::devnet {
namespace {

// Every account shares this password; authenticate compares the request's password field against
// it.
constexpr const char* kPassword = "motdepasse";
// Main class written into every version description and loader profile, so the demo jar published
// as client.jar is what gets started.
constexpr const char* kDemoMain = "quillstone.demo.Game";

std::string host_of(const std::string& url) {
    auto rest = url.substr(url.find("://") + 3);
    return rest.substr(0, rest.find('/'));
}

// The path as the server sees it: percent-escapes decoded.
std::string path_of(const std::string& url) {
    auto rest = url.substr(url.find("://") + 3);
    const auto slash = rest.find('/');
    const std::string raw = slash == std::string::npos ? std::string() : rest.substr(slash);
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size()) {
            out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += raw[i];
        }
    }
    return out;
}

// Command-line settings. run fills them once, and the route lambdas then read opt by reference for
// as long as the process serves.
struct Options {
    fs::path dir;
    // Names given with --fault. Handlers test membership on each request, and publish_update's
    // lambdas keep a reference to this set.
    std::set<std::string> faults;
    std::string demo_jar;
    // Folder for the jlink image; when empty, the jlink-cache folder beside the executable is
    // used.
    fs::path cache;
    // Enlarges both the asset index (4000 objects instead of 320) and each pack (filled to 600
    // entries).
    bool big_pack = false;
    bool posts_data = false;  // the article list in its {"data": [...]} shape
    fs::path windows_java;    // javaw.exe stand-in: also serve the Windows Java archives
    fs::path windows_update;  // a signed Windows installer (its .minisig beside it) to offer too
    std::size_t cut_every = 0;  // the files server drops each connection after this many bytes
};

struct Account {
    int id;
    std::string username;
    std::string email;
    std::string role;
    std::string color;
    bool banned = false;
    // When non-empty, authenticate also requires a "code" field equal to this value.
    std::string code2fa;
};

// In-memory account service behind the auth routes. authenticate issues random tokens for the
// fixed accounts and records them in tokens_. verify and the team-manifest route look those tokens
// up. Every access to tokens_, failures_ and rng_ happens under mutex_.
class Site {
public:
    Site() {
        // Account 3 is the only one with a 2FA code, and account 7 is the only banned one. Account
        // 5's role name keeps its spaces and mixed case. Each id also becomes the last character
        // of the uuid built in user().
        accounts_ = {
            {2, "joueur", "joueur@quillstone.example", "Joueur", "#3b82f6"},
            {3, "double", "double@quillstone.example", "Joueur", "#3b82f6", false, "123456"},
            {4, "fondateur", "fondateur@quillstone.example", "FONDATEUR", "#e11d48"},
            {5, "admindev", "admindev@quillstone.example", " admin   Dev ", "#f59e0b"},
            {6, "testeur", "testeur@quillstone.example", "Joueur", "#3b82f6"},
            {7, "banni", "banni@quillstone.example", "Joueur", "#3b82f6", true},
        };
    }

    // Tokens of accounts allowed on the team packs.
    bool team_token(const std::string& token) {
        // Unknown tokens give false. Known tokens pass only for these three usernames. The
        // manifest route calls known_token first so it can tell 401 from 403.
        std::lock_guard lock(mutex_);
        auto it = tokens_.find(token);
        if (it == tokens_.end()) return false;
        const auto& name = it->second;
        return name == "fondateur" || name == "admindev" || name == "testeur";
    }
    bool known_token(const std::string& token) {
        std::lock_guard lock(mutex_);
        return tokens_.count(token) > 0;
    }

    // The order of checks decides the reply. A malformed body or empty field gives 422 with field
    // errors. Five recent failures for this login give 429. An unknown login or wrong password
    // gives 422 invalid_credentials and records a failure. A banned account gives 403. A 2FA
    // account with no code gives 422 pending; with a wrong code it gives 422 invalid_2fa and
    // records a failure. Anything else gets a new token and 200.
    Reply authenticate(const LoggedRequest& req) {
        // With exceptions off, invalid JSON parses to a discarded value, whose is_object() is
        // false, so it lands in the 422 branch.
        const auto body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.value("email", json()).is_string() || !body.value("password", json()).is_string() ||
            body["email"].get<std::string>().empty() || body["password"].get<std::string>().empty()) {
            return reply(422, {{"message", "The email field is required. (and 1 more error)"},
                               {"errors", {{"email", {"The email field is required."}},
                                           {"password", {"The password field is required."}}}}});
        }
        const auto login = body["email"].get<std::string>();
        // Checked before the credentials, so after five failures within a minute even the right
        // password gets 429 until the oldest failure ages out.
        if (too_many(login)) return reply(429, {{"message", "Too Many Attempts."}});
        const Account* acc = find(login);
        // find picks email or username matching by the presence of '@', so both kinds of login
        // share this password check.
        if (acc == nullptr || body["password"] != kPassword) {
            fail(login);
            return reply(422, {{"status", "error"}, {"reason", "invalid_credentials"}, {"message", "Invalid credentials"}});
        }
        // A ban is revealed only after the password matched, and it is not counted as a failure.
        if (acc->banned) {
            return reply(403, {{"status", "error"}, {"reason", "user_banned"}, {"message", "User banned"},
                               {"ban_reason", "Triche sur le serveur Summit"}});
        }
        // A missing or empty code returns "pending" without recording a failure, so a client can
        // send the credentials first and the code in a second request.
        if (!acc->code2fa.empty()) {
            const auto code = body.value("code", json());
            if (!code.is_string() || code.get<std::string>().empty()) {
                return reply(422, {{"status", "pending"}, {"reason", "2fa"}, {"message", "Missing 2FA code"}});
            }
            if (code != acc->code2fa) {
                fail(login);
                return reply(422, {{"status", "error"}, {"reason", "invalid_2fa"}, {"message", "Invalid 2FA code"}});
            }
        }
        // new_token takes mutex_ itself, and std::mutex is not recursive. That is why tokens_ is
        // locked in a separate block afterwards rather than around the call.
        const auto token = new_token();
        {
            std::lock_guard lock(mutex_);
            tokens_[token] = acc->username;
        }
        return reply(200, user(*acc, token));
    }

    // A missing, non-string or unknown access_token all end in the same 401. name stays empty in
    // those cases, and no stored username is empty.
    Reply verify(const LoggedRequest& req) {
        const auto body = json::parse(req.body, nullptr, false);
        std::string token = body.is_object() && body.value("access_token", json()).is_string()
                                ? body["access_token"].get<std::string>()
                                : "";
        std::string name;
        {
            std::lock_guard lock(mutex_);
            auto it = tokens_.find(token);
            if (it != tokens_.end()) name = it->second;
        }
        if (name.empty()) {
            return reply(401, {{"status", "error"}, {"reason", "invalid_token"}, {"message", "Invalid token"}});
        }
        // find(name) finds an account here because tokens_ only holds usernames from accounts_,
        // and a name without '@' is matched by username.
        return reply(200, user(*find(name), token));
    }

private:
    static Reply reply(int status, const json& body) {
        Reply r = Reply::json(body.dump());
        r.status = status;
        return r;
    }

    // A login containing '@' is compared with emails, any other login with usernames. The match is
    // exact and case-sensitive, and no match gives nullptr.
    const Account* find(const std::string& login) const {
        const bool by_mail = login.find('@') != std::string::npos;
        for (const auto& a : accounts_) {
            if ((by_mail ? a.email : a.username) == login) return &a;
        }
        return nullptr;
    }

    // The uuid is a fixed 35-character prefix followed by the id, so it has 36 characters for
    // one-digit ids such as these. role.id reuses the account id.
    json user(const Account& a, const std::string& token) const {
        return {{"id", a.id},
                {"username", a.username},
                {"email", a.email},
                {"email_verified", true},
                {"money", 150.0},
                {"role", {{"id", a.id}, {"name", a.role}, {"color", a.color}}},
                {"banned", a.banned},
                {"uuid", "00000000-0000-3000-8000-00000000000" + std::to_string(a.id)},
                {"access_token", token},
                {"created_at", "2025-09-01T10:00:00+00:00"}};
    }

    // Builds 48 characters, each drawn from the 62-symbol alphabet with rng_. rng_ is seeded once
    // from std::random_device and only touched while mutex_ is held.
    std::string new_token() {
        std::lock_guard lock(mutex_);
        static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::string t;
        for (int i = 0; i < 48; ++i) t += alphabet[rng_() % 62];
        return t;
    }

    // Drops this login's failure times that are 60 seconds old or more, then reports true if 5 or
    // more remain. Example: failures at t = 0 to 4 block a request at t = 30. At t = 60 the first
    // has aged out, 4 remain, and the request proceeds. Unknown logins get their own entries in
    // failures_ too.
    bool too_many(const std::string& login) {
        std::lock_guard lock(mutex_);
        auto& times = failures_[login];
        const auto now = std::time(nullptr);
        std::erase_if(times, [&](std::time_t t) { return now - t >= 60; });
        return times.size() >= 5;
    }
    void fail(const std::string& login) {
        std::lock_guard lock(mutex_);
        failures_[login].push_back(std::time(nullptr));
    }

    std::vector<Account> accounts_;
    std::mutex mutex_;
    // Token to username. Nothing erases entries, so a token stays valid for the whole run.
    std::map<std::string, std::string> tokens_;
    // Per-login failure times in seconds, trimmed only when too_many runs for that login.
    std::map<std::string, std::vector<std::time_t>> failures_;
    std::mt19937_64 rng_{std::random_device{}()};
};

// Every file the network serves, by host and path.
class Files {
public:
    // The key is the host and decoded path of url, so a file put under "%2B" matches a request
    // path containing '+'. Putting the same URL again replaces the bytes, while holders of the old
    // shared_ptr keep the earlier copy.
    void put(const std::string& url, std::string bytes) {
        std::lock_guard lock(mutex_);
        files_[{host_of(url), path_of(url)}] = std::make_shared<const std::string>(std::move(bytes));
    }
    std::shared_ptr<const std::string> get(const std::string& host, const std::string& path) const {
        std::lock_guard lock(mutex_);
        auto it = files_.find({host, path});
        return it == files_.end() ? nullptr : it->second;
    }
    // Distinct hosts in sorted order. run registers one catch-all GET route per host from this
    // list, so a host must have at least one file by then to be served.
    std::vector<std::string> hosts() const {
        std::lock_guard lock(mutex_);
        std::set<std::string> out;
        for (const auto& [k, v] : files_) out.insert(k.first);
        return {out.begin(), out.end()};
    }

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<const std::string>> files_;
};

// URL, sha1 hex and byte size of a published file, in the form the descriptions embed.
struct Built {
    std::string url;
    std::string sha1;
    std::uint64_t size;
};

// The digest and size are taken before bytes is moved into files, after which bytes is left
// moved-from.
Built publish(Files& files, const std::string& url, std::string bytes) {
    Built b{url, sha1_hex(bytes), bytes.size()};
    files.put(url, std::move(bytes));
    return b;
}

// The Java runtimes: a real Linux runtime made from this machine's JDK with jlink. jlink takes
// a while, so the image is kept in a cache folder shared by every run; concurrent first runs
// each build into their own folder and the first rename wins.
fs::path build_runtime(const fs::path& cache) {
    // A finished image is recognised by bin/java under runtime-image. Otherwise jlink writes to a
    // runtime-image.<pid> folder, which is cleared first in case an earlier process with the same
    // pid left one behind.
    const auto out = cache / "runtime-image";
    if (fs::exists(out / "bin" / "java")) return out;
    fs::create_directories(cache);
    const auto tmp = cache / ("runtime-image." + std::to_string(::getpid()));
    fs::remove_all(tmp);
    const char* home = std::getenv("JAVA_HOME");
    // With JAVA_HOME unset, jlink is found through PATH. Both paths are single-quoted for the
    // shell. jlink's output is redirected to stderr, keeping stdout for the ready and served-bytes
    // lines.
    std::string jlink = home ? std::string(home) + "/bin/jlink" : "jlink";
    const std::string cmd = "'" + jlink + "' --add-modules java.base --strip-debug --no-header-files --no-man-pages --output '" +
                            tmp.string() + "' >&2";
    // Fails if jlink exits non-zero or produces no bin/java. Either way the process ends with
    // status 1 before any route exists.
    if (std::system(cmd.c_str()) != 0 || !fs::exists(tmp / "bin" / "java")) {
        std::fprintf(stderr, "devnet: jlink failed; install openjdk-17-jdk-headless\n");
        std::exit(1);
    }
    std::error_code ec;
    // On POSIX, renaming a folder onto a non-empty folder fails, so an error here means out
    // already holds an image, and that image is returned.
    fs::rename(tmp, out, ec);
    if (ec) fs::remove_all(tmp);  // another run got there first
    return out;
}

// One entry of a version's libraries list. path is the repository-relative Maven path, and url,
// sha1 and size come from the published file.
json library(const std::string& name, const Built& b, const std::string& path) {
    return {{"name", name},
            {"downloads", {{"artifact", {{"path", path}, {"sha1", b.sha1}, {"size", b.size}, {"url", b.url}}}}}};
}

// Version descriptions modelled on the real 1.21.1: its arguments and layout, our own small
// libraries, the demo game as client jar and main class, our asset index.
void build_versions(Files& files, const qs::site::Network& net, const fs::path& data_dir, const Options& opt,
                    json& version_manifest) {
    const auto demo = read_file(opt.demo_jar);
    const auto base = json::parse(read_file(data_dir / "1.21.1.json"));
    const std::string meta = net.mojang_meta;

    // Asset index: a few hundred small objects.
    json objects = json::object();
    // 320 objects by default, or 4000 with --big-pack. Each body differs by index and carries i %
    // 37 trailing stars. Each is stored under the first two hex characters of its sha1, so a hash
    // "ab12…" lives at <assets>/ab/ab12….
    const int objects_count = opt.big_pack ? 4000 : 320;
    for (int i = 0; i < objects_count; ++i) {
        const std::string bytes = "asset " + std::to_string(i) + " " + std::string(static_cast<size_t>(i % 37), '*');
        const auto h = sha1_hex(bytes);
        files.put(net.mojang_assets + "/" + h.substr(0, 2) + "/" + h, bytes);
        objects["minecraft/lang/demo_" + std::to_string(i) + ".json"] = {{"hash", h}, {"size", bytes.size()}};
    }
    // Published after the objects and before the versions, because each version's assetIndex
    // embeds this file's sha1 and size.
    const auto index = publish(files, meta + "/v1/packages/assets/17.json", json{{"objects", objects}}.dump());

    // Both ids start from the same base description. majorVersion is 25 for 26.2 and 21 otherwise,
    // and the demo jar is published again as each id's client.jar.
    for (const std::string id : {"1.21.1", "26.2"}) {
        json v = base;
        v["id"] = id;
        v["mainClass"] = kDemoMain;
        v["javaVersion"] = {{"component", "java-runtime"}, {"majorVersion", id == "26.2" ? 25 : 21}};
        v["assetIndex"] = {{"id", "17"}, {"sha1", index.sha1}, {"size", index.size}, {"totalSize", 0}, {"url", index.url}};
        const auto jar = publish(files, meta + "/v1/objects/" + id + "/client.jar", demo);
        v["downloads"] = {{"client", {{"sha1", jar.sha1}, {"size", jar.size}, {"url", jar.url}}}};
        json libs = json::array();
        for (const std::string lib : {"com.mojang:brigadier:1.3.10", "com.google.code.gson:gson:2.11.0",
                                      "io.netty:netty-common:4.1.97.Final", "org.lwjgl:lwjgl:3.3.3",
                                      "org.ow2.asm:asm:9.6"}) {
            // A Maven coordinate group:artifact:version becomes a repository path, with the
            // group's dots turned into slashes: "org.ow2.asm:asm:9.6" gives
            // org/ow2/asm/asm/9.6/asm-9.6.jar. The coordinate itself seeds the jar, so each
            // library has its own sha1.
            const auto first = lib.find(':'), second = lib.find(':', first + 1);
            std::string group = lib.substr(0, first);
            std::replace(group.begin(), group.end(), '.', '/');
            const auto artifact = lib.substr(first + 1, second - first - 1);
            const auto version = lib.substr(second + 1);
            const auto path = group + "/" + artifact + "/" + version + "/" + artifact + "-" + version + ".jar";
            const auto b = publish(files, meta + "/maven/" + path, make_jar("readme.txt", lib));
            libs.push_back(library(lib, b, path));
        }
        // A library for another system, which the launcher must skip.
        const auto mac = publish(files, meta + "/maven/ca/weblite/java-objc-bridge/1.1/java-objc-bridge-1.1.jar",
                                 make_jar("readme.txt", "mac"));
        json maclib = library("ca.weblite:java-objc-bridge:1.1", mac, "ca/weblite/java-objc-bridge/1.1/java-objc-bridge-1.1.jar");
        // A single allow rule naming osx. No rule covers any other system.
        maclib["rules"] = {{{"action", "allow"}, {"os", {{"name", "osx"}}}}};
        libs.push_back(maclib);
        v["libraries"] = libs;
        // Removed from each copy of the base description; no logging file is published on this
        // network.
        v.erase("logging");
        const auto doc = publish(files, meta + "/v1/packages/" + id + ".json", v.dump());
        // Each entry points at the published description and its sha1, in build order: 1.21.1,
        // then 26.2.
        version_manifest["versions"].push_back(
            {{"id", id}, {"type", "release"}, {"url", doc.url}, {"sha1", doc.sha1}, {"releaseTime", "2026-06-01T00:00:00+00:00"}});
    }
    version_manifest["latest"] = {{"release", "26.2"}, {"snapshot", "26.2"}};
    // Written only after both versions are appended, since put stores the dump's bytes at this
    // moment.
    files.put(meta + "/mc/game/version_manifest.json", version_manifest.dump());

    // Fabric loader profiles, modelled on the installer's: libraries by Maven name and repository.
    const auto profile_base = json::parse(read_file(data_dir / "fabric-profile.json"));
    // One profile per loader version, each at its own URL under fabric_meta. Its libraries carry
    // only a name and a repository URL, with no sha1. The same coordinate-to-path mapping as above
    // decides where each jar is published.
    for (const std::string loader : {"0.19.2", "0.18.4"}) {
        json p = profile_base;
        p["id"] = "fabric-loader-" + loader + "-1.21.1";
        p["inheritsFrom"] = "1.21.1";
        p["mainClass"] = kDemoMain;
        json libs = json::array();
        for (const std::string& lib : std::vector<std::string>{"org.ow2.asm:asm:9.7.1", "net.fabricmc:intermediary:1.21.1",
                                                               "net.fabricmc:fabric-loader:" + loader}) {
            const auto first = lib.find(':'), second = lib.find(':', first + 1);
            std::string group = lib.substr(0, first);
            std::replace(group.begin(), group.end(), '.', '/');
            const auto artifact = lib.substr(first + 1, second - first - 1);
            const auto version = lib.substr(second + 1);
            const auto path = group + "/" + artifact + "/" + version + "/" + artifact + "-" + version + ".jar";
            publish(files, net.fabric_meta + "/maven/" + path, make_jar("readme.txt", lib));
            libs.push_back({{"name", lib}, {"url", net.fabric_meta + "/maven/"}});
        }
        p["libraries"] = libs;
        files.put(net.fabric_meta + "/v2/versions/loader/1.21.1/" + loader + "/profile/json", p.dump());
    }
}

// A pack for each instance: mods, configs, player settings, resource packs, optional mods.
json build_pack(Files& files, const qs::site::Network& net, const qs::manifest::Instance& inst, bool low,
               bool big) {
    // All files of one instance sit under /files/pack/<id>, or <id>-low for the low configuration,
    // so the two variants never share a URL.
    const std::string base = net.files_server + "/files/pack/" + std::string(inst.id) + (low ? "-low" : "");
    json list = json::array();
    // Publishes the bytes, then lists them with path, url, sha1 as hash, and size. Keys in extra,
    // such as type and name, are merged over these.
    auto add = [&](const std::string& path, std::string bytes, json extra = json::object()) {
        const auto b = publish(files, base + "/" + path, std::move(bytes));
        json e = {{"path", path}, {"url", b.url}, {"hash", b.sha1}, {"size", b.size}};
        for (auto& [k, v] : extra.items()) e[k] = v;
        list.push_back(e);
    };
    const std::string id(inst.id);
    // Vanilla instances get no mods, configs or fabricVersion: only options.txt, the two
    // defaultoptions files, and the resource pack when not low.
    if (!inst.vanilla) {
        add("mods/fabric-api-0.116.0+1.21.1.jar", make_jar("fabric.mod.json", id + " fabric api"));
        // Team packs name the Cobblemon file as the studio's tool sometimes does, in mixed case.
        add(inst.team ? "mods/CobbleMon-Fabric-1.8.4+1.21.1.jar" : "mods/cobblemon-fabric-1.8.4+1.21.1.jar",
            make_jar("fabric.mod.json", id + " cobblemon"));
        add("ULTRA/mods/sodium-fabric-0.6.0+mc1.21.1.jar", make_jar("fabric.mod.json", id + " sodium"));
        // The two optional mods carry a display name and a type. Unlike the other mods, their
        // seeds do not include id.
        add("mods_optional_on/xaeros-minimap-24.5.jar", make_jar("fabric.mod.json", "minimap"),
            {{"type", "OPTIONAL_ON"}, {"name", "Xaero's Minimap"}});
        add("mods_optional_off/iris-1.8.0.jar", make_jar("fabric.mod.json", "iris"),
            {{"type", "OPTIONAL_OFF"}, {"name", "Iris Shaders"}});
        add("config/sodium-options.json", R"({"quality":{"weather_quality":"FAST"}})" "\n");
        add("config/emotes/wave.json", R"({"name":"wave"})" "\n");
        add("cobblemon/starter.json", R"({"starters":["bulbasaur","charmander","squirtle"]})" "\n");
    }
    add("options.txt", "version:3955\nrenderDistance:" + std::string(low ? "6" : "12") + "\nkey_key.jump:key.keyboard.space\n");
    // A plain text marker naming the instance and its game host.
    std::string servers = "servers.dat of " + id + ": " + std::string(inst.nom) + " at " + qs::manifest::game_host(inst, net);
    add("config/defaultoptions/servers.dat", servers);
    add("config/defaultoptions/keybindings.txt", "key_key.jump:key.keyboard.space\nkey_key.sprint:key.keyboard.left.control\n");
    if (!low) add("resourcepacks/brambleton-ui.zip", make_jar("pack.mcmeta", id + " resource pack"));
    // A pack the size of the real one, for measurements: several hundred mods and configs.
    for (int i = 0; big && list.size() < 600; ++i) {
        if (i % 2 == 0) {
            add("mods/bulk-mod-" + std::to_string(i) + ".jar", make_jar("fabric.mod.json", id + std::to_string(i)));
        } else {
            add("config/bulk/setting-" + std::to_string(i) + ".json", "{\"value\":" + std::to_string(i) + "}\n");
        }
    }
    json journal = {{{"texte", "Pack publié par la démo"}, {"ms", 1765600000000LL}}};
    if (inst.team) {
        // A team pack's publication journal is longer than what the team tab shows.
        journal = json::array();
        // Twelve entries, newest first. i = 12 gets the base time and each lower i is one hour
        // (3600000 ms) earlier, so i = 1 is 11 hours before it.
        for (int i = 12; i >= 1; --i) {
            journal.push_back({{"ms", 1765600000000LL - (12 - i) * 3600000LL},
                               {"texte", "Publication " + std::to_string(i) + " : réglages de la pré-version"}});
        }
    }
    json m = {{"files", list}, {"generatedAtMs", 1765600000000LL}, {"journal", journal}};
    // A loader profile set on the instance wins; otherwise the catalogue's default profile is
    // used.
    if (!inst.vanilla) m["fabricVersion"] = std::string(inst.loader_profile.value_or(qs::manifest::kDefaultLoaderProfile));
    return m;
}

// title is inserted unescaped into both title and h1; every caller passes a fixed string.
std::string news_page(const std::string& title) {
    return "<!doctype html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>" + title +
           "</title></head><body><h1>" + title + "</h1><p>Article du réseau Brambleton.</p></body></html>";
}

// Serves the release description (latest.json) and the signed archive of the newer launcher made at build time.
// Faults: update-unreachable (the description's connection is reset), update-same-version,
// update-bad-signature (one byte of the archive changed), update-no-length (no total length),
// update-other-version (the description offers 9.0.0 beside the same signed archive).
// Returns the public key in the form the launcher is configured with.
std::string publish_update(FakeNetwork& server, const qs::site::Network& net, const fs::path& dir,
                           const std::set<std::string>& faults, const fs::path& windows_update) {
    // QS_DEVNET_UPDATE_VERSION is fixed at build time and the archive name embeds it, so dir must
    // hold the matching archive, its .minisig and update.pub.
    const std::string version = QS_DEVNET_UPDATE_VERSION;
    const std::string name = "quillstone-launcher-" + version + "-linux-x86_64.tar.gz";
    std::string archive = read_file(dir / name);
    const std::string signature = read_file(dir / (name + ".minisig"));
    const std::string public_key = read_file(dir / "update.pub");
    // read_file already throws when a file cannot be opened. This check catches files that exist
    // but are empty, ending with status 1.
    if (archive.empty() || signature.empty() || public_key.empty()) {
        std::fprintf(stderr, "devnet: archive de mise à jour absente (%s)\n", dir.c_str());
        std::exit(1);
    }
    // Flipping the low bit of the middle byte keeps the length and the published signature
    // unchanged, so only signature verification can reject the archive.
    if (faults.count("update-bad-signature")) archive[archive.size() / 2] ^= 0x01;
    const std::string url = net.files_server + std::string(qs::update::kUpdateFolder) + name;
    std::string offered = version;
    // If both version faults are given, update-other-version wins because it is applied last.
    if (faults.count("update-same-version")) offered = QS_APP_VERSION;
    if (faults.count("update-other-version")) offered = "9.0.0";
    json latest = {{"version", offered},
                   {"notes", "Corrections et améliorations du launcher."},
                   {"pub_date", "2026-12-10T09:00:00Z"},
                   {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", qs::update::base64_encode(signature)}}}}}};
    // The Windows entry: an installer of the same version, signed with the same key by whoever
    // built it (the Windows tests).
    if (!windows_update.empty()) {
        const std::string installer = read_file(windows_update);
        const std::string installer_sig = read_file(fs::path(windows_update.string() + ".minisig"));
        if (installer.empty() || installer_sig.empty()) {
            std::fprintf(stderr, "devnet: installateur Windows ou signature absents (%s)\n",
                         windows_update.c_str());
            std::exit(1);
        }
        const std::string win_url = net.files_server + std::string(qs::update::kUpdateFolder) +
                                    windows_update.filename().string();
        latest["platforms"]["windows-x86_64"] = {
            {"url", win_url}, {"signature", qs::update::base64_encode(installer_sig)}};
        auto win_body = std::make_shared<const std::string>(installer);
        // The installer reply sets only a shared body, so file_handler's ranges, validators and
        // faults do not apply to it.
        server.route("GET", host_of(net.files_server), path_of(win_url), [win_body](const LoggedRequest&) {
            Reply r;
            r.shared_body = win_body;
            return r;
        });
    }
    auto body = std::make_shared<const std::string>(std::move(archive));
    const bool no_length = faults.count("update-no-length") > 0;
    const std::string files_host = host_of(net.files_server);
    // faults refers to run's opt.faults, which lives until the process exits. slow-update is
    // therefore checked on each request rather than once.
    server.route("GET", files_host, path_of(url), [body, no_length, &faults](const LoggedRequest&) {
        Reply r;
        r.shared_body = body;
        r.no_length = no_length;
        // Trickles in when asked, so a test can stop the launcher in the middle of the update.
        if (faults.count("slow-update")) {
            r.drip = std::chrono::milliseconds(2);
            r.drip_bytes = 64 * 1024;
        }
        return r;
    });
    server.route("GET", files_host, std::string(qs::update::kEndpointPath), [latest, &faults](const LoggedRequest&) {
        Reply r = Reply::json(latest.dump());
        // A reset offset of 0 cuts the connection before any byte of the description is sent.
        if (faults.count("update-unreachable")) r.reset_at = 0;
        return r;
    });
    // The whole key file is base64-encoded, as the signatures are.
    return qs::update::base64_encode(public_key);
}

// Set only by the SIGTERM and SIGINT handlers. volatile std::sig_atomic_t makes that write and the
// main loop's read well defined across a signal.
volatile std::sig_atomic_t g_stop = 0;

}  // namespace

// Parses options, builds every file and description, registers the routes, writes devnet.json,
// prints "ready <path>", and sleeps until a signal arrives. Exit status is 64 for usage errors, 1
// when the jlink image, Windows archives or update files cannot be produced, and 0 otherwise.
int run(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that takes a value but is given last, without one, falls through to the
        // unknown-option branch and returns 64.
        if (a == "--dir" && i + 1 < argc) {
            opt.dir = argv[++i];
        } else if (a == "--fault" && i + 1 < argc) {
            opt.faults.insert(argv[++i]);
        } else if (a == "--posts-data") {
            opt.posts_data = true;
        } else if (a == "--big-pack") {
            opt.big_pack = true;
        } else if (a == "--cache" && i + 1 < argc) {
            opt.cache = argv[++i];
        } else if (a == "--demo-jar" && i + 1 < argc) {
            opt.demo_jar = argv[++i];
        } else if (a == "--windows-java" && i + 1 < argc) {
            opt.windows_java = argv[++i];
        } else if (a == "--windows-update" && i + 1 < argc) {
            opt.windows_update = argv[++i];
        } else if (a == "--cut-every" && i + 1 < argc) {
            // Bytes, or with a K or M suffix (KiB, MiB).
            const std::string v = argv[++i];
            char* end = nullptr;
            // strtoull stops at the first non-digit, and what follows must be exactly "K", "M" or
            // nothing, else scale is 0. "512K" gives 524288 and "2M" gives 2097152. "0", "1.5M",
            // "12k" and "-5" are rejected; the '-' test is needed because strtoull accepts a
            // leading minus and wraps the value.
            const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
            const std::string unit = end != nullptr ? end : "";
            const std::size_t scale = unit == "K" ? 1024 : unit == "M" ? 1024 * 1024 : unit.empty() ? 1 : 0;
            if (n == 0 || scale == 0 || v.empty() || v[0] == '-') {
                std::fprintf(stderr, "--cut-every : taille invalide : %s\n", v.c_str());
                return 64;
            }
            opt.cut_every = std::size_t(n) * scale;
        } else if (a == "--update-version") {
            // Prints the build-time update version and returns before anything is built or served.
            std::puts(QS_DEVNET_UPDATE_VERSION);
            return 0;
        } else if (a == "--help") {
            std::puts("quillstone-devnet --dir <dossier> [--cache <dossier>] [--big-pack] [--posts-data] [--fault <nom>]...\n"
                      "        [--windows-java <javaw.exe>] [--windows-update <installateur signé>]\n"
                      "        [--update-version] [--cut-every <octets>[K|M]]\n"
                      "Pannes : manifest-503, files-reset, java-corrupt, site-down, slow-files, update-unreachable,\n"
                      "        update-same-version, update-bad-signature, update-no-length, update-other-version,\n"
                      "        slow-update, testeurs-250, team-reset, servers-silent");
            return 0;
        } else {
            std::fprintf(stderr, "option inconnue : %s\n", a.c_str());
            return 64;
        }
    }
    if (opt.dir.empty()) {
        std::fprintf(stderr, "--dir est obligatoire\n");
        return 64;
    }
    // The folder must exist before it is made absolute, and the absolute form is what devnet.json
    // later records for ca.pem.
    fs::create_directories(opt.dir);
    opt.dir = fs::absolute(opt.dir);
    // /proc/self/exe resolves to the running binary on Linux. demo-game.jar, devnet-data, update
    // and the default jlink-cache are therefore found beside it, whatever the working directory.
    const fs::path exe_dir = fs::canonical("/proc/self/exe").parent_path();
    if (opt.demo_jar.empty()) opt.demo_jar = (exe_dir / "demo-game.jar").string();
    const fs::path data_dir = exe_dir / "devnet-data";

    const auto& net = qs::site::compiled_network();
    auto& server = FakeNetwork::instance();
    Files files;
    Site site;

    // Java runtimes.
    const auto image = build_runtime(opt.cache.empty() ? exe_dir / "jlink-cache" : opt.cache);
    // Both Linux archives come from one image: java21 has its entries at the top, java25 under a
    // release-named folder. The digests are taken before java-corrupt alters a byte, so the
    // published checksum no longer matches the served archive.
    std::string java21 = make_tar_gz(image, "");
    std::string java25 = make_tar_gz(image, "jdk-25.0.4.1+1-jre");
    const std::string java25_sha = sha256_hex(java25);
    const std::string java21_sha = sha256_hex(java21);
    if (opt.faults.count("java-corrupt")) java21[java21.size() / 2] ^= 0x55;
    const std::string java21_url = net.files_server + "/files/java-curseforge-linux.tar.gz";
    // Checksum files use the sha256sum layout: digest, two spaces, file name.
    files.put(java21_url + ".sha256", java21_sha + "  java-curseforge-linux.tar.gz\n");
    files.put(java21_url, std::move(java21));
    // path_of decodes %2B, so this file is stored under a path containing '+'.
    const std::string java25_url = net.adoptium +
                                   "/adoptium/temurin25-binaries/releases/download/jdk-25.0.4.1%2B1/"
                                   "OpenJDK25U-jre_x64_linux_hotspot_25.0.4.1_1.tar.gz";
    files.put(java25_url + ".sha256.txt", java25_sha + "  OpenJDK25U-jre_x64_linux_hotspot_25.0.4.1_1.tar.gz\n");
    files.put(java25_url, std::move(java25));
    // The Windows archives beside them, their digests published the same way.
    std::string java25_windows_sha;
    if (!opt.windows_java.empty()) {
        // An exception from windows_java_archives ends run with status 1. java-corrupt damages the
        // Windows Java 21 archive after its digest, just as it does the Linux one.
        WindowsJava w;
        try {
            w = windows_java_archives(opt.windows_java, net);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "devnet: --windows-java : %s\n", e.what());
            return 1;
        }
        if (opt.faults.count("java-corrupt")) w.java21.bytes[w.java21.bytes.size() / 2] ^= 0x55;
        files.put(w.java21.url + ".sha256", w.java21.sha256 + "  java-curseforge-win.zip\n");
        files.put(w.java21.url, std::move(w.java21.bytes));
        files.put(w.java25.url + ".sha256.txt", w.java25.sha256 + "  OpenJDK25U-jre_x64_windows_hotspot_25.0.4.1_1.zip\n");
        files.put(w.java25.url, std::move(w.java25.bytes));
        java25_windows_sha = w.java25.sha256;
    }

    json version_manifest = {{"versions", json::array()}};
    build_versions(files, net, data_dir, opt, version_manifest);

    // Keyed by manifest path, plus "<path>?config=low" for non-team instances only; team instances
    // have no low variant.
    std::map<std::string, json> manifests;
    for (const auto& inst : qs::manifest::catalogue()) {
        manifests[std::string(inst.manifest_path)] = build_pack(files, net, inst, false, opt.big_pack);
        if (!inst.team) manifests[std::string(inst.manifest_path) + "?config=low"] = build_pack(files, net, inst, true, opt.big_pack);
    }
    // Invited testers, with the entries the launcher must ignore: 33 characters, a tab, a number.
    json dev_users = {"  TesTeur ", "abcdefghijklmnopqrstuvwxyzabcdefg", "avec\ttabulation", 42};
    // testeurs-250 replaces the list with 250 valid names: testeur, then testeur1 to testeur249.
    if (opt.faults.count("testeurs-250")) {
        dev_users = {"testeur"};
        for (int i = 1; i < 250; ++i) dev_users.push_back("testeur" + std::to_string(i));
    }
    files.put(net.files_server + "/launcher/config.json",
              json{{"apiUrl", net.default_site}, {"devUsers", dev_users}}.dump());
    files.put(net.head_images + "/helm/*", make_png(64, 64, 0x3b82f6));

    // Game servers.
    json games = json::object();
    std::set<std::string> seen_servers;
    // games maps each distinct host:port from the catalogue to the local address answering it.
    // Instances sharing an address get a single server, chosen by the first of them.
    for (const auto& inst : qs::manifest::catalogue()) {
        const std::string addr = qs::manifest::game_host(inst, net) + ":" + std::to_string(inst.port);
        if (!seen_servers.insert(addr).second) continue;
        const std::string name(inst.nom);
        // With "servers-silent", every game server accepts and never answers.
        if (opt.faults.count("servers-silent")) {
            games[addr] = "127.0.0.1:" + std::to_string(start_silent_server());
            continue;
        }
        // The 1.8.4 test bench is down: its address leads to a closed port.
        if (inst.id == "dev-summit184") {
            games[addr] = "127.0.0.1:1";
            continue;
        }
        const int online = inst.id == "summit" ? 7 : inst.id == "cadence" ? 4 : inst.id == "skyreach" ? 12 : 3;
        // name and online are captured by value, because the loop variables end with each
        // iteration while the status server keeps the lambda.
        const int port = start_status_server([name, online] {
            return json{{"version", {{"name", "1.21.1"}, {"protocol", 767}}},
                        {"players", {{"max", 100}, {"online", online}, {"sample", json::array()}}},
                        {"description", {{"text", name + " (réseau local)"}}}}
                .dump();
        });
        games[addr] = "127.0.0.1:" + std::to_string(port);
    }

    // Catch-all handler for every stored host. It enables ranges, sets an ETag from the body's
    // hash and size (a 12288-byte body ends in "-3000"), a fixed Last-Modified, and JSON or PNG
    // content types by suffix. slow-files drips only bodies over 64 KiB. files-reset sets the
    // reset point at half of any body over 4 KiB.
    const auto file_handler = [&files, &opt](const LoggedRequest& req) {
        auto body = files.get(req.host, req.path);
        // A miss on the head-image host under /helm/ falls back to the shared image, so any player
        // name gets the same head.
        if (!body && req.host == host_of(qs::site::compiled_network().head_images) && req.path.starts_with("/helm/")) {
            body = files.get(req.host, "/helm/*");
        }
        if (!body) return Reply::status_only(404);
        Reply r;
        r.shared_body = body;
        // Ranges against a validator, as a real files server answers them.
        r.ranges = true;
        char etag[40];
        // The ETag is built from a hash of the content, so bytes replaced within a run get a new
        // validator.
        std::snprintf(etag, sizeof etag, "\"%zx-%zx\"", std::hash<std::string_view>{}(*body), body->size());
        r.etag = etag;
        r.last_modified = "Mon, 14 Dec 2026 09:00:00 GMT";
        if (opt.cut_every > 0) r.cut_every = opt.cut_every;
        if (req.path.ends_with(".json") || req.path.ends_with("/json")) r.content_type = "application/json";
        if (req.path.ends_with(".png")) r.content_type = "image/png";
        // Large files (the Java archives) trickle in, so a test has time to interrupt them.
        if (opt.faults.count("slow-files") && body->size() > 65536) {
            r.drip = std::chrono::milliseconds(1);
            r.drip_bytes = 16384;
        }
        if (opt.faults.count("files-reset") && body->size() > 4096) r.reset_at = body->size() / 2;
        return r;
    };
    for (const std::string& host : files.hosts()) server.route("GET", host, "/*", file_handler);

    const std::string files_host = host_of(net.files_server);
    // Looks up path plus query first, then the path alone, so an unlisted query gets the normal
    // pack. manifest-503 answers before any lookup or token check.
    server.route("GET", files_host, "/files/manifest_*", [&](const LoggedRequest& req) {
        if (opt.faults.count("manifest-503")) return Reply::status_only(503);
        const auto key = req.path + (req.query.empty() ? "" : "?" + req.query);
        auto it = manifests.find(key);
        if (it == manifests.end()) it = manifests.find(req.path);
        if (it == manifests.end()) return Reply::status_only(404);
        // Matched on the path without its query, so a team pack requested with ?config=low still
        // goes through the token checks.
        const auto* inst = [&]() -> const qs::manifest::Instance* {
            for (const auto& i : qs::manifest::catalogue()) {
                if (i.manifest_path == req.path) return &i;
            }
            return nullptr;
        }();
        if (inst && inst->team) {
            const auto token = req.header("X-Quillstone-Token");
            // A missing or unknown token gives 401; a known token of a non-team account gives 403.
            if (!token || !site.known_token(*token)) return Reply::status_only(401);
            if (!site.team_token(*token)) return Reply::status_only(403);
            // dev-skyreach needs no pack (404 is "none"); dev-summit184's is not published yet.
            if (inst->id == "dev-skyreach" || inst->id == "dev-summit184") return Reply::status_only(404);
            // The manifest is sent with reset_at at 16 bytes, so the client receives a truncated
            // body.
            if (opt.faults.count("team-reset")) {
                Reply r = Reply::json(it->second.dump());
                r.reset_at = 16;
                return r;
            }
        }
        return Reply::json(it->second.dump());
    });

    const std::string site_host = host_of(net.default_site);
    for (const auto& d : net.domains) {
        for (const std::string& host : std::vector<std::string>{d, "www." + d}) {
            server.route("POST", host, "/api/auth/authenticate", [&](const LoggedRequest& r) {
                if (opt.faults.count("site-down")) return Reply::status_only(502);
                return site.authenticate(r);
            });
            server.route("POST", host, "/api/auth/verify", [&](const LoggedRequest& r) {
                if (opt.faults.count("site-down")) return Reply::status_only(502);
                return site.verify(r);
            });
        }
    }
    add_site_content(server, net, opt.dir, {.site_down = opt.faults.count("site-down") > 0, .posts_data = opt.posts_data});
    server.route("GET", site_host, "/user/register", Reply::text(news_page("Créer un compte"), "text/html; charset=utf-8"));
    server.route("GET", site_host, "/user/password/reset",
                 Reply::text(news_page("Mot de passe oublié"), "text/html; charset=utf-8"));
    server.route("GET", site_host, "/", Reply::text(news_page("Quillstone Studios"), "text/html; charset=utf-8"));

    // The address after /v2/status/java/ counts as known if it is a games key as given, or with
    // :25565 appended, so "host" and "host:25565" both match an instance on that port. The reply
    // always reports port 25565 and 7 players, whatever the status servers say.
    server.route("GET", host_of(net.status_service), "/v2/status/java/*", [&](const LoggedRequest& req) {
        const auto addr = req.path.substr(std::string("/v2/status/java/").size());
        const bool known = games.contains(addr) || games.contains(addr + ":25565");
        json reply = {{"online", known}, {"host", addr}, {"port", 25565}};
        if (known) reply["players"] = {{"online", 7}, {"max", 100}};
        Reply r = Reply::json(reply.dump());
        // Both public services answer pages of any origin, as the real ones do.
        r.headers.emplace_back("Access-Control-Allow-Origin", "*");
        return r;
    });
    const auto discord_host = host_of(net.discord_api);
    // Built once and registered as a fixed reply, so every request gets the same counts.
    Reply invite = Reply::json(json{{"code", net.discord_invite},
                                    {"guild", {{"id", "1"}, {"name", "Brambleton"}}},
                                    {"approximate_member_count", 12840},
                                    {"approximate_presence_count", 1532}}
                                   .dump());
    invite.headers.emplace_back("Access-Control-Allow-Origin", "*");
    server.route("GET", discord_host, path_of(net.discord_api) + "/invites/" + net.discord_invite, invite);

    // The launcher's self-update: the release description and the archive signed at build time.
    const auto update_key = publish_update(server, net, exe_dir / "update", opt.faults, opt.windows_update);

    // start_connect_proxy is given the fake server's port. The port it returns goes into
    // devnet.json beside the direct address.
    const int proxy = start_connect_proxy(server.port());
    json devnet = {{"connect", "127.0.0.1:" + std::to_string(server.port())},
                   {"ca", fs::absolute(opt.dir / "ca.pem").string()},
                   {"proxy", "127.0.0.1:" + std::to_string(proxy)},
                   {"games", games},
                   {"config", {{"java25_sha256", java25_sha}, {"update_public_key", update_key}}}};
    if (!java25_windows_sha.empty()) devnet["config"]["java25_sha256_windows"] = java25_windows_sha;
    // Copied beside devnet.json, overwriting a copy from an earlier run.
    fs::copy_file(server.ca_file(), opt.dir / "ca.pem", fs::copy_options::overwrite_existing);
    const auto devnet_file = opt.dir / "devnet.json";
    {
        // Written to a .part file inside a block that closes the stream, then renamed. A reader
        // waiting for devnet.json sees either no file or the complete one.
        std::ofstream out(opt.dir / "devnet.json.part");
        out << devnet.dump(2) << "\n";
    }
    fs::rename(opt.dir / "devnet.json.part", devnet_file);
    // A Windows launcher under Wine reads its own copy: the Windows archive's digest under the
    // usual name, the authority's file by its drive path.
    if (!java25_windows_sha.empty()) {
        json windows = devnet;
        windows["ca"] = wine_path(fs::absolute(opt.dir / "ca.pem"));
        windows["config"]["java25_sha256"] = java25_windows_sha;
        windows["config"].erase("java25_sha256_windows");
        {
            std::ofstream out(opt.dir / "devnet-windows.json.part");
            out << windows.dump(2) << "\n";
        }
        // Renamed after devnet.json, so devnet.json can appear slightly before this file does.
        fs::rename(opt.dir / "devnet-windows.json.part", opt.dir / "devnet-windows.json");
    }

    // The handlers are installed only after both files are in place; until then a signal takes its
    // default action. Captureless lambdas convert to the plain function pointers std::signal
    // takes.
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    std::signal(SIGINT, [](int) { g_stop = 1; });
    // Flushed at once, so a reader of the pipe sees the line without waiting for the buffer to
    // fill. Diagnostics all go to stderr.
    std::printf("ready %s\n", devnet_file.c_str());
    std::fflush(stdout);
    // Polls g_stop every 100 ms (0 s plus 100,000,000 ns), so a stop is noticed within about that
    // time.
    while (!g_stop) {
        timespec ts{0, 100 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    // What went out, for the benchmarks that compare a cut link with a whole one.
    std::printf("served-bytes %llu\n", static_cast<unsigned long long>(server.body_bytes_served()));
    std::fflush(stdout);
    // std::_Exit skips destructors and atexit handlers. The server singleton and the route lambdas
    // holding references into run's locals are never torn down while still in use.
    std::_Exit(0);
}

}  // namespace qs::devnet

int main(int argc, char** argv) { return qs::devnet::run(argc, argv); }
