/*
 * Unit tests for the developer-access code. They cover role normalisation, the tester list read
 * from the site configuration, and the access check with its grant cache. They also cover the
 * summary and status of team packs, and the bytes of the server status ping with the parsing of
 * its reply. FakeSite stands in for the site: services() returns a verification callback and a
 * configuration callback, each counting its calls so tests can check when the site was asked.
 * Clocks are injected wherever time matters, so expiry is tested by moving a time_point instead of
 * sleeping.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "dev/dev.hpp"
#include "support/files.hpp"
#include "support/recording_host.hpp"

namespace {

using qs::dev::Access;
using qs::dev::Json;

TEST(DevRole, Normalisation) {
    // Normalisation trims, turns any run of whitespace (no-break and em spaces included) into one
    // space and upper-cases, accented letters included; hyphens are kept, and an all-blank role
    // becomes empty.
    const std::pair<const char*, const char*> cases[] = {
        {"ADMIN DEV", "ADMIN DEV"},
        {" admin   Dev ", "ADMIN DEV"},
        {"\tAdmin\u00a0\u2003dev\n", "ADMIN DEV"},
        {"fondateur", "FONDATEUR"},
        {"admin-dev", "ADMIN-DEV"},
        {"Admin", "ADMIN"},
        {"modératrice", "MODÉRATRICE"},
        {"   ", ""},
    };
    for (auto [in, want] : cases) EXPECT_EQ(qs::dev::normalise_role(in), want) << in;
}

TEST(DevTesters, ListValidation) {
    // Names are trimmed and keep their case. The 32-character name stays and the 33-character one
    // is dropped. Non-strings, empty or blank names, and names holding a tab, DEL or a C1 control
    // are dropped too, while accented names pass.
    const auto config = nlohmann::json::parse(R"({"devUsers": [
        "  TesteuR  ", "abcdefghijklmnopqrstuvwxyzabcdefg", "abcdefghijklmnopqrstuvwxyzabcdef",
        "tab\there", 42, null, "", "   ", "del\u007fx", "c1\u0085x", "\u00e9l\u00e8ve", ["x"]]})");
    EXPECT_EQ(qs::dev::tester_list(&config),
              (std::vector<std::string>{"TesteuR", "abcdefghijklmnopqrstuvwxyzabcdef", "élève"}));

    nlohmann::json many = {{"devUsers", nlohmann::json::array()}};
    // Of 250 valid names, only the first 200 are kept, in their order.
    for (int i = 0; i < 250; ++i) many["devUsers"].push_back("t" + std::to_string(i));
    const auto list = qs::dev::tester_list(&many);
    ASSERT_EQ(list.size(), 200u);
    EXPECT_EQ(list.back(), "t199");

    // A missing devUsers, a string devUsers and a null configuration pointer all give an empty
    // list.
    const nlohmann::json none = {{"apiUrl", "x"}}, wrong = {{"devUsers", "testeur"}};
    EXPECT_TRUE(qs::dev::tester_list(&none).empty());
    EXPECT_TRUE(qs::dev::tester_list(&wrong).empty());
    EXPECT_TRUE(qs::dev::tester_list(nullptr).empty());
}

// The access check against scripted site answers, with an injected clock.
struct FakeSite {
    Json verify_reply;
    // The default list has spaces around the one name, so matching must trim.
    std::optional<nlohmann::json> config = nlohmann::json{{"devUsers", {" Testeur "}}};
    int verifies = 0, configs = 0;
    qs::dev::AccessServices services() {
        // The token is ignored: every verification returns verify_reply, so a test scripts the
        // next answer by changing that member.
        return {[this](const std::string&) {
                    ++verifies;
                    return verify_reply;
                },
                [this] {
                    ++configs;
                    return config;
                }};
    }
};

Json profile(const std::string& name, const std::string& role) {
    return Json{{"success", true}, {"username", name}, {"role", role}};
}

TEST(DevAccess, OutcomesOfTheCheck) {
    struct Case {
        const char* what;
        std::string token;
        Json verify;
        std::optional<nlohmann::json> config;
        std::expected<Access, std::string> want;
        int configs;
    };
    const nlohmann::json testers = {{"devUsers", {" TESTEUR ", "autre"}}};
    // The configs column shows when the tester list is fetched: never for an empty token or a
    // staff role (ADMIN DEV or FONDATEUR once normalised), and once in every other case. A refused
    // token and a site that is down give different messages. Tester names match regardless of case
    // and surrounding spaces. An invited tester keeps the name as received and has no staff role.
    // An unreachable configuration or a blank name means refusal.
    const Case cases[] = {
        {"empty token", "", Json(), testers, std::unexpected("Session expirée : reconnecte-toi."),
         0},
        {"token refused", "t", Json{{"success", false}, {"invalid", true}}, testers,
         std::unexpected("Session expirée : reconnecte-toi."), 1},
        {"site down", "t", Json{{"success", false}}, testers,
         std::unexpected("Site inaccessible, vérifie ta connexion."), 1},
        {"staff by role", "t", profile("admindev", " admin   Dev "), testers,
         Access{"admindev", "ADMIN DEV", "ADMIN DEV"}, 0},
        {"founder", "t", profile("fondateur", "Fondateur"), testers,
         Access{"fondateur", "FONDATEUR", "FONDATEUR"}, 0},
        {"hyphenated role is not staff", "t", profile("x", "admin-dev"), testers,
         std::unexpected("Accès réservé à l'équipe."), 1},
        {"invited tester", "t", profile("  Testeur", "Joueur"), testers,
         Access{"  Testeur", "JOUEUR", std::nullopt}, 1},
        {"plain player", "t", profile("joueur", "Joueur"), testers,
         std::unexpected("Accès réservé à l'équipe."), 1},
        {"config unreachable", "t", profile("testeur", "Joueur"), std::nullopt,
         std::unexpected("Accès réservé à l'équipe."), 1},
        {"empty name matches nothing", "t", profile("  ", "Joueur"),
         nlohmann::json{{"devUsers", {"x"}}}, std::unexpected("Accès réservé à l'équipe."), 1},
    };
    // Each case gets a fresh cache: afterwards it holds the token exactly when access was granted,
    // and verification is skipped only for the empty token.
    for (const auto& c : cases) {
        FakeSite site{c.verify, c.config};
        qs::dev::GrantCache cache;
        EXPECT_EQ(qs::dev::check_access(c.token, cache, site.services()), c.want) << c.what;
        EXPECT_EQ(site.configs, c.configs) << c.what;
        EXPECT_EQ(site.verifies, c.token.empty() ? 0 : 1) << c.what;
        EXPECT_EQ(cache.holds(c.token), c.want.has_value()) << c.what;
    }
}

TEST(DevAccess, GrantsAreKeptSixtySecondsAndRefusalsForgetThem) {
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    qs::dev::GrantCache cache([&] { return now; });
    FakeSite site{profile("admindev", "ADMIN DEV")};
    ASSERT_TRUE(qs::dev::check_access("tok", cache, site.services()));
    // At 10 s the cached grant answers without asking the site; after 50 more seconds, 60 in all,
    // the grant has expired and the site is asked again.
    now += std::chrono::seconds(10);
    ASSERT_TRUE(qs::dev::check_access("tok", cache, site.services()));
    EXPECT_EQ(site.verifies, 1) << "a grant ten seconds old is used as is";
    now += std::chrono::seconds(50);
    ASSERT_TRUE(qs::dev::check_access("tok", cache, site.services()));
    EXPECT_EQ(site.verifies, 2) << "at 60 seconds the site is asked again";

    // A refusal removes the entry: once the account is fixed, the next check asks at once.
    site.verify_reply = Json{{"success", false}, {"invalid", true}};
    now += std::chrono::seconds(61);
    EXPECT_FALSE(qs::dev::check_access("tok", cache, site.services()));
    EXPECT_FALSE(cache.holds("tok"));
    site.verify_reply = profile("admindev", "ADMIN DEV");
    EXPECT_TRUE(qs::dev::check_access("tok", cache, site.services()));
    // Four verifications: the first grant, its renewal at 60 s, the refusal, and the new grant.
    EXPECT_EQ(site.verifies, 4);
}

TEST(DevPack, Summary) {
    auto manifest = qs::manifest::Manifest::parse(R"({
      "fabricVersion": "0.19.2", "generatedAtMs": 1700000000000,
      "files": [
        {"path": "mods/fabric-api.jar", "size": 100},
        {"path": "ULTRA/mods/CobbleMon-Fabric-1.8.4+1.21.1.jar", "size": 2.9},
        {"path": "mods/cobblemon-fabric-9.9.jar", "size": 5},
        {"path": "OPTIONAL_OFF/mods/extra.jar", "type": "OPTIONAL_OFF", "size": 1000},
        {"path": "config/a.json", "size": -4},
        {"path": "mods/", "size": "12"},
        {"path": 7, "size": 18446744073709551615},
        {"size": 1}
      ],
      "journal": [
        {"ms": 1, "texte": "  un  "}, {"ms": 2, "texte": "   "}, {"ms": -1, "texte": "négatif"},
        {"ms": 1.5, "texte": "fraction"}, {"ms": 3, "texte": 12}, {"ms": 4, "texte": "quatre"},
        {"ms": 5, "texte": "cinq"}, {"ms": 6, "texte": "six"}, {"ms": 7, "texte": "sept"},
        {"ms": 8, "texte": "huit"}, {"ms": 9, "texte": "neuf"}, {"ms": 10, "texte": "dix"},
        {"ms": 11, "texte": "onze"}, {"ms": 12, "texte": "douze"}]
    })");
    // The counts expected below are four mods, the bare "mods/" entry included, and all eight file
    // entries. The size total saturates at the maximum because of the 2^64−1 entry. The cobblemon
    // version comes from the ULTRA file name, not from the 9.9 file. Journal texts are trimmed.
    // Entries with blank or non-string text or with negative or fractional ms are dropped, and the
    // first eight left are kept: un, then quatre to dix.
    const Json s = qs::dev::pack_summary(manifest);
    EXPECT_EQ(s["mods"], 4) << "\"mods/\" itself is five bytes and counts";
    EXPECT_EQ(s["fichiers"], 8);
    EXPECT_EQ(s["tailleOctets"], std::numeric_limits<std::uint64_t>::max()) << "saturates";
    EXPECT_EQ(s["cobblemon"], "1.8.4");
    EXPECT_EQ(s["fabric"], "0.19.2");
    EXPECT_EQ(s["publieLe"], 1700000000000);
    ASSERT_EQ(s["journal"].size(), 8u);
    EXPECT_EQ(s["journal"][0], (Json{{"ms", 1}, {"texte", "un"}}));
    EXPECT_EQ(s["journal"][7]["texte"], "dix");

    // A fractional generatedAtMs and a numeric fabricVersion become null, no cobblemon file gives
    // no version, sizes add to 10 + 5 = 15, and a 130-character text is cut to 120.
    auto other = qs::manifest::Manifest::parse(
        R"({"generatedAtMs": 1.5e12, "fabricVersion": 3, "journal": [{"ms": 1, "texte": ")" +
        std::string(130, 'x') +
        R"("}], "files": [{"path": "mods/a.jar", "size": 10}, {"path": "mods/b.jar", "size": 5}]})");
    const Json t = qs::dev::pack_summary(other);
    EXPECT_EQ(t["publieLe"], nullptr);
    EXPECT_EQ(t["fabric"], nullptr);
    EXPECT_EQ(t["cobblemon"], nullptr);
    EXPECT_EQ(t["tailleOctets"], 15);
    EXPECT_EQ(t["journal"][0]["texte"].get<std::string>().size(), 120u);
}

TEST(DevPack, StatusOfEachOutcome) {
    using qs::manifest::TeamFetchError;
    using K = TeamFetchError::Kind;
    const auto dir = qs::test::temp_dir("dev");
    const auto* required = qs::manifest::find_instance("dev-summit");
    const auto* optional = qs::manifest::find_instance("dev-skyreach");
    ASSERT_TRUE(required && optional && required->pack_required && !optional->pack_required);
    struct Row {
        const qs::manifest::Instance* inst;
        std::optional<K> error;  // none: the manifest
        bool installed;
        const char* pack;
        Json message;
        bool jouable;
    };
    // A manifest means publie and playable, and a refusal is never playable. An unpublished pack
    // blocks a required instance, but reads aucun for an optional one. An unreachable file server
    // is playable only when the game is already installed.
    const Row rows[] = {
        {required, std::nullopt, false, "publie", nullptr, true},
        {required, K::Refuse, true, "refuse", "Le serveur de fichiers refuse ton compte.", false},
        {required, K::NonPublie, false, "non-publie",
         "Pack non publié : demande à l'équipe de l'envoyer sur le serveur de fichiers.", false},
        {optional, K::NonPublie, false, "aucun", nullptr, true},
        {required, K::Autre, true, "injoignable", "Serveur de fichiers injoignable.", true},
        {required, K::Autre, false, "injoignable", "Serveur de fichiers injoignable.", false},
    };
    for (const auto& r : rows) {
        // Each row starts from a clean game folder; creating versions/ is enough for pack_status
        // to report installe as true.
        const auto game = qs::manifest::game_folder(*r.inst, dir);
        std::filesystem::remove_all(game);
        if (r.installed) std::filesystem::create_directories(game / "versions");
        std::string seen_token;
        const Json status = qs::dev::pack_status(
            *r.inst, dir, "jeton", qs::site::network(),
            [&](const std::string&,
                const std::string& token) -> std::expected<qs::manifest::Manifest, TeamFetchError> {
                seen_token = token;
                // The fetch callback records the token it receives, so the test can check that
                // pack_status passes the session token on.
                if (!r.error) return qs::manifest::Manifest::parse(R"({"files": []})");
                return std::unexpected(TeamFetchError{*r.error, "x"});
            });
        EXPECT_EQ(seen_token, "jeton");
        EXPECT_EQ(status["pack"], r.pack);
        EXPECT_EQ(status["message"], r.message) << r.pack;
        EXPECT_EQ(status["jouable"], r.jouable) << r.pack;
        EXPECT_EQ(status["installe"], r.installed);
        EXPECT_EQ(status["resume"].is_null(), r.error.has_value());
        EXPECT_EQ(status["id"], std::string(r.inst->id));
        EXPECT_EQ(status["derniereSynchroMs"], nullptr);
    }
}

TEST(DevPack, InstalledAndLastSynchronisation) {
    const auto dir = qs::test::temp_dir("dev");
    const auto game = dir / "g";
    std::filesystem::create_directories(game);
    EXPECT_FALSE(qs::dev::is_installed(game));
    const auto state = game / ".launcher-state.json";
    // Only a state file whose hashes member is a non-empty object counts as installed; an empty
    // object, unparsable text or an array do not.
    const std::pair<const char*, bool> states[] = {{R"({"hashes": {}})", false},
                                                   {R"({"hashes": {"mods/a.jar": "x"}})", true},
                                                   {"{oops", false},
                                                   {R"({"hashes": []})", false}};
    for (auto [text, want] : states) {
        std::ofstream(state) << text;
        EXPECT_EQ(qs::dev::is_installed(game), want) << text;
    }
    // Backdating the file by two hours checks that last_sync_ms turns the file clock into Unix
    // milliseconds, with 5 s of slack for the time between the calls.
    const auto when = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
    std::filesystem::last_write_time(state, when);
    const auto ms = qs::dev::last_sync_ms(game);
    ASSERT_TRUE(ms);
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    EXPECT_NEAR(static_cast<double>(now_ms - *ms), 2 * 3600 * 1000.0, 5000.0);
    std::filesystem::remove(state);
    EXPECT_FALSE(qs::dev::last_sync_ms(game));
}

TEST(DevPing, RequestBytes) {
    // The expected request is compared as a whole; the length 27 is passed because the literal
    // contains NUL bytes that would otherwise end it.
    const std::string want(
        "\x18\x00\xff\xff\xff\xff\x0f\x0e"
        "dev.test.local"
        "\x1b\xbc\x01"
        "\x01\x00",
        27);
    EXPECT_EQ(qs::dev::status_request_bytes("dev.test.local", 7100), want);
    // An address literal goes in unchanged.
    EXPECT_NE(qs::dev::status_request_bytes("127.0.0.1", 25565).find("127.0.0.1\x63\xdd"),
              std::string::npos);
}

TEST(DevPing, StatusPacketTable) {
    // Builds an id byte, a two-byte length and the JSON. For example, declared 400 gives 0x90 (400
    // & 0x7F = 16, plus the continuation bit) and then 3 (400 >> 7), promising more bytes than
    // follow.
    auto packet = [](int id, const std::string& json, std::optional<int> declared = std::nullopt) {
        std::string p;
        p += static_cast<char>(id);
        const int n = declared.value_or(static_cast<int>(json.size()));
        // two-byte VarInt keeps the table simple for lengths up to 16383
        p += static_cast<char>(0x80 | (n & 0x7F));
        p += static_cast<char>(n >> 7);
        return p + json;
    };
    using Want = std::optional<std::optional<std::int64_t>>;  // outer empty: refused
    // The outer optional is empty when the packet is refused: wrong id, length mismatch, truncated
    // or deeply nested JSON, or a missing or overlong length. An inner empty optional means a
    // readable reply with no usable online count, such as a missing, negative, fractional or
    // string value.
    const std::pair<std::string, Want> cases[] = {
        {packet(0, R"({"players":{"online":12,"max":20}})"), std::optional<std::int64_t>(12)},
        {packet(0, R"({"players":{"online":0}})"), std::optional<std::int64_t>(0)},
        {packet(0, R"({"version":{"name":"x"}})"), std::optional<std::int64_t>()},
        {packet(0, R"({"players":{"online":-1}})"), std::optional<std::int64_t>()},
        {packet(0, R"({"players":{"online":2.5}})"), std::optional<std::int64_t>()},
        {packet(0, R"({"players":{"online":"3"}})"), std::optional<std::int64_t>()},
        {packet(0, R"({"players":null})"), std::optional<std::int64_t>()},
        {packet(1, R"({"players":{"online":1}})"), std::nullopt},
        {packet(0, R"({"players":{"online":1}})", 400), std::nullopt},
        {packet(0, R"({"players":)"), std::nullopt},
        {packet(0, std::string(5000, '[') + std::string(5000, ']')), std::nullopt},
        {std::string("\x00", 1), std::nullopt},
        {std::string("\x00\xff\xff\xff\xff\xff", 6), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [bytes, want] : cases) {
        const auto got = qs::dev::parse_status_packet(bytes);
        // Refusal must match before any value is compared, so got is dereferenced only when a
        // value is expected.
        ASSERT_EQ(got.has_value(), want.has_value()) << bytes;
        if (want) {
            EXPECT_EQ(*got, *want) << bytes;
        }
    }
}

}  // namespace
