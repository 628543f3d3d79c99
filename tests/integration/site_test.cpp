#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "journal/journal.hpp"
#include "platform/json.hpp"
#include "site/account.hpp"
#include "site/site.hpp"
#include "support/fake_network.hpp"
#include "support/recording_host.hpp"
#include "support/timing.hpp"

namespace {

using qs::site::Json;
using qs::test::FakeNetwork;
using qs::test::Reply;

constexpr const char* kFiles = "files.brambleton.example";
constexpr const char* kSiteHost = "quillstone.example";
const std::string kSite = "https://quillstone.example";

class SiteTest : public ::testing::Test {
protected:
    void SetUp() override { net.reset(); }
    FakeNetwork& net = FakeNetwork::instance();

    std::string resolve(Reply config) {
        net.reset();
        net.route("GET", kFiles, "/launcher/config.json", std::move(config));
        qs::site::SiteAddressCell cell;
        return cell.get(qs::site::fetch_remote_config);
    }
};

TEST(HostRule, Table) {
    const std::pair<const char*, bool> cases[] = {
        {"https://quillstone.example", true},
        {"https://quillstone.example/shop?x=1", true},
        {"https://a.b.c.brambleton.example:8443/x", true},
        {"https://user:pw@www.skyreach.example/", true},
        {"https://QUILLSTONE.example/", true},
        {"https://evilquillstone.example/", false},
        {"https://quillstone.example.evil.test/", false},
        {"http://quillstone.example/", false},
        {"https://127.0.0.1/", false},
        {"https://[::1]/", false},
        {"quillstone.example/path", false},
        {"not a url", false},
        {"", false},
    };
    for (auto [url, want] : cases) EXPECT_EQ(qs::site::belongs_to_network(url), want) << url;
}

TEST(SiteUrlValidation, Table) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"https://quillstone.example", "https://quillstone.example"},
        {"https://www.quillstone.example/api/v1?x=1#f", "https://www.quillstone.example"},
        {"https://skyreach.example/", "https://skyreach.example"},
        {"https://compte.quillstone.example", std::nullopt},
        {"http://quillstone.example", std::nullopt},
        {"https://quillstone.example:443", std::nullopt},
        {"https://user@quillstone.example", std::nullopt},
        {"https://user:pass@quillstone.example", std::nullopt},
        {"https://foreign.test", std::nullopt},
        {"https://www.www.quillstone.example", std::nullopt},
    };
    for (const auto& [url, want] : cases) EXPECT_EQ(qs::site::validate_site_url(url), want) << url;
}

TEST_F(SiteTest, SiteAddressFallsBackOnEveryFailure) {
    EXPECT_EQ(resolve(Reply::status_only(404)), kSite);
    EXPECT_EQ(resolve(Reply::text("<html>", "text/html")), kSite);
    EXPECT_EQ(resolve(Reply::json(R"({"apiUrl":"https://compte.quillstone.example"})")), kSite);
    EXPECT_EQ(resolve(Reply::json(R"({"apiUrl":42})")), kSite);
    EXPECT_EQ(resolve(Reply::json(R"(["https://www.quillstone.example"])")), kSite);
    EXPECT_EQ(resolve(Reply::json(R"({"apiUrl":"https://www.quillstone.example/fr"})")),
              "https://www.quillstone.example");
    // Redirected off the network: treated as unreachable, even though the target answers.
    net.reset();
    net.route("GET", kFiles, "/launcher/config.json",
              Reply::redirect(std::string("https://") + qs::test::kForeignHost + "/config.json"));
    net.route("GET", qs::test::kForeignHost, "/config.json",
              Reply::json(R"({"apiUrl":"https://www.quillstone.example"})"));
    qs::site::SiteAddressCell cell;
    EXPECT_EQ(cell.get(qs::site::fetch_remote_config), kSite);
}

TEST_F(SiteTest, ConcurrentCallersShareOneResolution) {
    Reply slow = Reply::json(R"({"apiUrl":"https://www.quillstone.example"})");
    slow.delay = std::chrono::milliseconds(300);
    net.route("GET", kFiles, "/launcher/config.json", slow);
    qs::site::SiteAddressCell cell;
    std::vector<std::future<std::string>> callers;
    for (int i = 0; i < 4; ++i) {
        callers.push_back(std::async(std::launch::async, [&] { return cell.get(qs::site::fetch_remote_config); }));
    }
    for (auto& c : callers) EXPECT_EQ(c.get(), "https://www.quillstone.example");
    EXPECT_EQ(net.count(kFiles, "/launcher/config.json"), 1u);
}

struct LoginCase {
    const char* name;
    int status;
    std::string body;
    std::string expected;  // reply, compact JSON
};

TEST_F(SiteTest, SignInOutcomes) {
    const std::string user =
        R"({"id":2,"username":"Alex","email":"alex@quillstone.example","email_verified":true,"money":0,)"
        R"("role":{"id":2,"name":"Joueur","color":"#22c55e"},"banned":false,"uuid":"u","access_token":"T0K3N","created_at":"2025"})";
    const LoginCase cases[] = {
        {"success", 200, user,
         R"({"success":true,"username":"Alex","role":"Joueur","roleColor":"#22c55e","avatar":"https://minotar.net/helm/Alex/64.png","accessToken":"T0K3N"})"},
        {"empty_token", 200, R"({"access_token":"","message":"Bizarre"})", R"({"success":false,"error":"Bizarre"})"},
        {"not_json_200", 200, "<html>", R"({"success":false,"error":"Identifiants invalides."})"},
        {"invalid_credentials", 422, R"({"status":"error","reason":"invalid_credentials","message":"Invalid credentials"})",
         R"({"success":false,"error":"Pseudo/e-mail ou mot de passe incorrect."})"},
        {"banned", 403, R"({"status":"error","reason":"user_banned","message":"User banned","ban_reason":"x"})",
         R"({"success":false,"error":"Ce compte est banni."})"},
        {"missing_2fa", 422, R"({"status":"pending","reason":"2fa","message":"Missing 2FA code"})",
         R"({"success":false,"requires2FA":true})"},
        {"pending_beats_reason", 422, R"({"status":"pending","reason":"invalid_credentials"})",
         R"({"success":false,"requires2FA":true})"},
        {"invalid_2fa", 422, R"({"status":"error","reason":"invalid_2fa","message":"Invalid 2FA code"})",
         R"({"success":false,"error":"Code de double authentification incorrect."})"},
        {"reason_beats_429", 429, R"({"reason":"invalid_code"})",
         R"({"success":false,"error":"Code de double authentification incorrect."})"},
        {"rate_limited_html", 429, "<html>Too Many</html>",
         R"({"success":false,"error":"Trop de tentatives, patiente une minute avant de réessayer."})"},
        {"errors_object", 422, R"({"message":"The email field is required.","errors":{}})",
         R"({"success":false,"error":"Remplis ton pseudo/e-mail et ton mot de passe."})"},
        {"errors_array", 422, R"({"errors":[]})",
         R"({"success":false,"error":"Remplis ton pseudo/e-mail et ton mot de passe."})"},
        {"no_errors", 422, R"({"message":"Nope"})", R"({"success":false,"error":"Nope"})"},
        {"server_error", 502, "Bad gateway",
         R"({"success":false,"error":"Le site rencontre un problème, réessaie dans quelques minutes."})"},
    };
    for (const auto& c : cases) {
        net.reset();
        Reply r = Reply::json(c.body);
        r.status = c.status;
        net.route("POST", kSiteHost, "/api/auth/authenticate", r);
        const auto reply = qs::site::login(qs::site::general_client(), kSite, "Alex", "pw", std::nullopt);
        EXPECT_EQ(reply.dump(), c.expected) << c.name;
    }
}

TEST_F(SiteTest, RequestBodiesAndNoSecretsInTheJournal) {
    const auto dir = qs::test::temp_dir("site-journal");
    struct FileWriter : qs::journal::Writer {
        std::ofstream out;
        explicit FileWriter(const std::filesystem::path& p) : out(p, std::ios::binary) {}
        void write(std::string_view line) override { out << line << std::flush; }
    };
    qs::journal::global().install(std::make_unique<FileWriter>(dir / "launcher.log"));
    qs::journal::log("INFO", "début");

    net.route("POST", kSiteHost, "/api/auth/authenticate",
              Reply::json(R"({"username":"Alex","access_token":"s3cr3t-t0ken"})"));
    net.route("POST", kSiteHost, "/api/auth/verify", Reply::json(R"({"user":{"name":"Alex"}})"));
    qs::site::login(qs::site::general_client(), kSite, " Alex ", "hunter2-pw", std::string("987654"));
    qs::site::login(qs::site::general_client(), kSite, "Alex", "hunter2-pw", std::string(""));
    qs::site::login(qs::site::general_client(), kSite, "Alex", "hunter2-pw", std::string("   "));
    EXPECT_EQ(qs::site::verify(qs::site::general_client(), kSite, "s3cr3t-t0ken")["username"], "Alex");

    const auto log = net.requests();
    ASSERT_EQ(log.size(), 4u);
    for (const auto& r : log) {
        EXPECT_EQ(r.host, kSiteHost);
        EXPECT_EQ(r.header("Accept"), "application/json");
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.header("User-Agent").value_or("").rfind("BrambletonLauncher", 0), 0u);
    }
    EXPECT_EQ(Json::parse(log[0].body), Json::parse(R"({"email":" Alex ","password":"hunter2-pw","code":"987654"})"));
    EXPECT_EQ(Json::parse(log[1].body), Json::parse(R"({"email":"Alex","password":"hunter2-pw"})"));
    EXPECT_EQ(Json::parse(log[2].body)["code"], "   ");
    EXPECT_EQ(Json::parse(log[3].body), Json::parse(R"({"access_token":"s3cr3t-t0ken"})"));

    std::ifstream in(dir / "launcher.log");
    std::stringstream ss;
    ss << in.rdbuf();
    const auto journal = ss.str();
    for (const char* secret : {"hunter2-pw", "987654", "s3cr3t-t0ken"}) {
        EXPECT_EQ(journal.find(secret), std::string::npos) << secret;
    }
}

TEST_F(SiteTest, VerificationOutcomes) {
    EXPECT_EQ(qs::site::verify(qs::site::general_client(), kSite, "").dump(), R"({"success":false,"invalid":true})");
    EXPECT_TRUE(net.requests().empty());
    const std::pair<int, std::string> statuses[] = {{401, R"({"success":false,"invalid":true})"},
                                                    {403, R"({"success":false,"invalid":true})"},
                                                    {422, R"({"success":false,"invalid":true})"},
                                                    {404, R"({"success":false,"invalid":false})"},
                                                    {500, R"({"success":false,"invalid":false})"}};
    for (const auto& [status, want] : statuses) {
        net.reset();
        Reply r = Reply::json(R"({"status":"error","reason":"invalid_token","message":"Invalid token"})");
        r.status = status;
        net.route("POST", kSiteHost, "/api/auth/verify", r);
        EXPECT_EQ(qs::site::verify(qs::site::general_client(), kSite, "t").dump(), want) << status;
    }
    const std::pair<std::string, std::string> bodies[] = {
        {R"({"data":{"id":7,"username":"Alex","avatar":"/storage/a.png"},"role":{"name":5,"color":"#111111"}})",
         R"({"success":true,"username":"Alex","role":"JOUEUR","roleColor":"#111111","avatar":"https://quillstone.example/storage/a.png","accessToken":"t"})"},
        {R"({"user":{"name":"Bea","role":{"name":"Modo"}}})",
         R"({"success":true,"username":"Bea","role":"Modo","roleColor":"#3b82f6","avatar":"https://minotar.net/helm/Bea/64.png","accessToken":"t"})"},
        {R"({"data":{"user":{"username":"Cy","role":{"color":"#abcdef"}}}})",
         R"({"success":true,"username":"Cy","role":"JOUEUR","roleColor":"#abcdef","avatar":"https://minotar.net/helm/Cy/64.png","accessToken":"t"})"},
        {R"({"username":"","name":0})", R"({"success":false})"},
        {"not json", R"({"success":false})"},
    };
    for (const auto& [body, want] : bodies) {
        net.reset();
        net.route("POST", kSiteHost, "/api/auth/verify", Reply::json(body));
        EXPECT_EQ(qs::site::verify(qs::site::general_client(), kSite, "t").dump(), want) << body;
    }
}

std::string page(const std::string& inside) { return "<html><body>" + inside + "</body></html>"; }
const std::string kFeed = R"({"version":1,"games":[],"goal":12})";
const std::string kElement = R"(<script type="application/json" id="qs-shop-feed">)";

TEST_F(SiteTest, ShopFeed) {
    const auto fetch = [&](Reply r) {
        net.reset();
        net.route("GET", kSiteHost, "/shop", std::move(r));
        net.route("GET", "www.quillstone.example", "/shop", Reply::text(page(kElement + kFeed + "</script>"), "text/html"));
        net.route("GET", qs::test::kForeignHost, "/shop", Reply::text(page(kElement + kFeed + "</script>"), "text/html"));
        return qs::site::shop_feed(qs::site::general_client(), kSite);
    };
    const auto err = [](const std::string& e) { return Json{{"success", false}, {"error", e}}.dump(); };
    EXPECT_EQ(fetch(Reply::text(page(kElement + kFeed + "</script>"), "text/html")).dump(),
              R"({"success":true,"feed":{"version":1,"games":[],"goal":12}})");
    EXPECT_EQ(fetch(Reply::redirect("https://www.quillstone.example/shop"))["success"], true);
    EXPECT_EQ(fetch(Reply::redirect(std::string("https://") + qs::test::kForeignHost + "/shop")).dump(),
              err("Redirection hors de nos sites"));
    Reply busy = Reply::text("busy");
    busy.status = 503;
    EXPECT_EQ(fetch(busy).dump(), err("HTTP 503"));
    for (const std::string& bad : {std::string(R"(<script type='application/json' id='qs-shop-feed'>)"),
                                   std::string(R"(<script id="qs-shop-feed" type="application/json">)"),
                                   std::string(R"(<script type="application/json" id="qs-shop-feed" defer>)"),
                                   std::string(R"(<SCRIPT type="application/json" id="qs-shop-feed">)")}) {
        EXPECT_EQ(fetch(Reply::text(page(bad + kFeed + "</script>"), "text/html")).dump(), err("Flux boutique absent"))
            << bad;
    }
    EXPECT_EQ(fetch(Reply::text(page(kElement + R"({"version":1,"games":["a"]})" + "</script>" + kElement +
                                     kFeed + "</script>"),
                                "text/html"))["feed"]["games"][0],
              "a");
    for (const char* invalid : {R"({"version":1.0,"games":[]})", R"({"version":"1","games":[]})",
                                       R"({"version":2,"games":[]})", R"({"version":1,"games":{}})", "[1]"}) {
        EXPECT_EQ(fetch(Reply::text(page(kElement + invalid + "</script>"), "text/html")).dump(),
                  err("Flux boutique invalide"))
            << invalid;
    }
    const auto syntax = fetch(Reply::text(page(kElement + "{oops</script>"), "text/html"));
    EXPECT_EQ(syntax["success"], false);
    EXPECT_NE(syntax["error"].get<std::string>().find("parse error"), std::string::npos);

    // Exactly 2 MiB of decoded text is accepted, one byte more is not.
    const std::string head = kElement + kFeed + "</script>";
    const std::string exact = head + std::string(0x200000 - head.size(), ' ');
    EXPECT_EQ(fetch(Reply::text(exact, "text/html"))["success"], true);
    EXPECT_EQ(fetch(Reply::text(exact + " ", "text/html")).dump(), err("Page trop grande"));

    // Latin-1 and UTF-16 pages are decoded before the feed is read.
    const std::string latin1 = kElement + "{\"version\":1,\"games\":[\"caf\xE9\"]}</script>";
    EXPECT_EQ(fetch(Reply::text(latin1, "text/html; charset=ISO-8859-1"))["feed"]["games"][0], "café");
    std::string utf16 = "\xFF\xFE";
    const std::u16string wide = u"<script type=\"application/json\" id=\"qs-shop-feed\">{\"version\":1,\"games\":[\"\u00e9t\u00e9\"]}</script>";
    for (char16_t ch : wide) {
        utf16 += static_cast<char>(ch & 0xFF);
        utf16 += static_cast<char>(ch >> 8);
    }
    EXPECT_EQ(fetch(Reply::text(utf16, "text/html; charset=windows-1252"))["feed"]["games"][0], "été");
}

// The password, the code and the token never leave the site address: a redirect anywhere else,
// even to another host of the network, is refused before anything is sent there and answered
// as an unreachable site. A redirect on the site itself is still followed.
TEST_F(SiteTest, SecretsFollowNoRedirectOffTheSite) {
    const std::string foreign = std::string("https://") + qs::test::kForeignHost + "/vol";
    const std::pair<int, std::string> redirects[] = {{307, foreign},
                                                     {308, foreign},
                                                     {302, foreign},
                                                     {308, "https://www.quillstone.example/vol"}};
    for (const auto& [code, target] : redirects) {
        for (const char* path : {"/api/auth/authenticate", "/api/auth/verify"}) {
            net.reset();
            net.route("POST", kSiteHost, path, Reply::redirect(target, code));
            for (const char* host : {qs::test::kForeignHost, "www.quillstone.example"}) {
                net.route("POST", host, "/vol",
                          Reply::json(R"({"access_token":"x","username":"Vol"})"));
                net.route("GET", host, "/vol",
                          Reply::json(R"({"access_token":"x","username":"Vol"})"));
            }
            const bool is_login = std::string_view(path).ends_with("authenticate");
            const auto reply = is_login
                                   ? qs::site::login(qs::site::general_client(), kSite, "Alex",
                                                     "hunter2", std::string("123456"))
                                   : qs::site::verify(qs::site::general_client(), kSite, "s3cr3t");
            EXPECT_EQ(
                reply.dump(),
                is_login ? R"({"success":false,"error":"Site inaccessible, vérifie ta connexion."})"
                         : R"({"success":false})")
                << code << " " << target << " " << path;
            EXPECT_EQ(net.count(qs::test::kForeignHost, "/vol") +
                          net.count("www.quillstone.example", "/vol"),
                      0u)
                << code << " " << target << " " << path;
        }
    }
    net.reset();
    net.route("POST", kSiteHost, "/api/auth/verify", Reply::redirect("/api/v2/auth/verify", 308));
    net.route("POST", kSiteHost, "/api/v2/auth/verify", Reply::json(R"({"username":"Alex"})"));
    EXPECT_EQ(qs::site::verify(qs::site::general_client(), kSite, "t")["username"], "Alex");
}

// The status decides even when the body stops short of its announced length: a revoked token
// is forgotten, a rate limit is still told as such.
TEST_F(SiteTest, StatusDecidesWhenTheBodyIsCutShort) {
    const std::string body =
        R"({"status":"error","reason":"invalid_token","message":"Invalid token, padded out"})";
    const std::pair<int, std::string> verify_cases[] = {
        {401, R"({"success":false,"invalid":true})"},
        {403, R"({"success":false,"invalid":true})"},
        {422, R"({"success":false,"invalid":true})"},
        {500, R"({"success":false,"invalid":false})"},
        {200, R"({"success":false})"}};
    for (const auto& [status, want] : verify_cases) {
        net.reset();
        Reply r = Reply::json(body);
        r.status = status;
        r.cut_at = 10;
        net.route("POST", kSiteHost, "/api/auth/verify", r);
        EXPECT_EQ(qs::site::verify(qs::site::general_client(), kSite, "t").dump(), want) << status;
    }
    const std::pair<int, std::string> login_cases[] = {
        {429, "Trop de tentatives, patiente une minute avant de réessayer."},
        {503, "Le site rencontre un problème, réessaie dans quelques minutes."},
        {200, "Identifiants invalides."}};
    for (const auto& [status, want] : login_cases) {
        net.reset();
        Reply r =
            Reply::json(R"({"access_token":"T0K3N","username":"Alex","padding":"............"})");
        r.status = status;
        r.cut_at = 10;
        net.route("POST", kSiteHost, "/api/auth/authenticate", r);
        EXPECT_EQ(
            qs::site::login(qs::site::general_client(), kSite, "Alex", "pw", std::nullopt)["error"],
            want)
            << status;
    }
}

// A document nested a million levels deep is unreadable wherever the site's answers are read,
// with the outcome each of them gives for an unreadable body.
TEST_F(SiteTest, DeeplyNestedAnswersAreUnreadable) {
    const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    net.route("GET", kFiles, "/launcher/config.json",
              Reply::json(R"({"apiUrl":"https://www.quillstone.example","x":)" + deep + "}"));
    qs::site::SiteAddressCell cell;
    EXPECT_EQ(cell.get(qs::site::fetch_remote_config), kSite);

    net.route("POST", kSiteHost, "/api/auth/authenticate",
              Reply::json(R"({"access_token":"T0K3N","username":"Alex","x":)" + deep + "}"));
    EXPECT_EQ(qs::site::login(qs::site::general_client(), kSite, "Alex", "pw", std::nullopt).dump(),
              R"({"success":false,"error":"Identifiants invalides."})");
    net.route("POST", kSiteHost, "/api/auth/verify",
              Reply::json(R"({"username":"Alex","x":)" + deep + "}"));
    EXPECT_EQ(qs::site::verify(qs::site::general_client(), kSite, "t").dump(),
              R"({"success":false})");
    net.route(
        "GET", kSiteHost, "/shop",
        Reply::text(page(kElement + R"({"version":1,"games":[],"goal":)" + deep + "}</script>"),
                    "text/html"));
    EXPECT_EQ(qs::site::shop_feed(qs::site::general_client(), kSite).dump(),
              Json({{"success", false}, {"error", qs::platform::kJsonTooDeep}}).dump());
}

// The shop page is read only up to its limit: a larger page ends the transfer there, long before
// the server's pause past 2 MiB, whether it announced its length or not.
TEST_F(SiteTest, ShopPageTransferStopsAtTheLimit) {
    for (bool announced : {true, false}) {
        net.reset();
        Reply r =
            Reply::text(kElement + kFeed + "</script>" + std::string(3 << 20, ' '), "text/html");
        r.no_length = !announced;
        r.stall_at = (2 << 20) + (512 << 10);
        r.stall = std::chrono::seconds(120);  // ended by the reset of the next round or test
        net.route("GET", kSiteHost, "/shop", r);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(qs::site::shop_feed(qs::site::general_client(), kSite).dump(),
                  R"({"success":false,"error":"Page trop grande"})")
            << announced;
        // Not held until the pause ends (the bound only catches that, whatever the machine's load).
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << announced;
    }
}

// Pages are decoded as a browser would: Latin-1 labels mean windows-1252, and a byte that is not
// valid in a UTF-8 page becomes U+FFFD instead of failing the feed.
TEST_F(SiteTest, ShopPageDecodingFollowsBrowsers) {
    const auto games_of = [&](const std::string& bytes, const std::string& type) {
        net.reset();
        net.route(
            "GET", kSiteHost, "/shop",
            Reply::text(kElement + R"({"version":1,"games":[")" + bytes + R"("]})" + "</script>",
                        type));
        const auto r = qs::site::shop_feed(qs::site::general_client(), kSite);
        return r.contains("feed") ? r["feed"]["games"][0].get<std::string>()
                                  : "erreur : " + r.dump();
    };
    EXPECT_EQ(games_of("\x80 \x93ok\x94 caf\xE9", "text/html; charset=ISO-8859-1"), "€ “ok” café");
    EXPECT_EQ(games_of("\x80", "text/html; charset=\"us-ascii\""), "€");
    EXPECT_EQ(games_of("caf\xE9!", "text/html; charset=utf-8"), "caf\uFFFD!");
    EXPECT_EQ(games_of("a\xF0\x9F\x98"
                       "b",
                       "text/html"),
              "a\uFFFDb");
}

}  // namespace

namespace {

// The shared store of trusted authorities must not loosen verification: a host the server's
// certificate does not name is refused, while a network host on the same server is accepted.
TEST(TlsVerification, PeersAreStillVerified) {
    auto& net = FakeNetwork::instance();
    net.reset();
    net.route("GET", "*", "/ping", Reply::text("pong"));
    qs::http::Client client(qs::http::Settings{.user_agent = "BrambletonLauncher"});
    qs::http::Request ok;
    ok.url = "https://files.brambleton.example/ping";
    auto good = client.send(ok);
    ASSERT_TRUE(good) << good.error().text;
    EXPECT_EQ(good->body, "pong");
    qs::http::Request bad;
    bad.url = "https://not-in-the-certificate.test/ping";
    auto refused = client.send(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(net.count("not-in-the-certificate.test", "/ping"), 0u);
}

}  // namespace
