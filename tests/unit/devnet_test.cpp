/*
 * Tests the local network override in three parts. parse_devnet turns a JSON text into connect,
 * ca, proxy, games and config. load_devnet reads that text from a file only when enabled and given
 * a readable path. with_overrides replaces members of the compiled network by name, keeping a
 * compiled value wherever the override does not fit.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "http/devnet.hpp"
#include "site/network.hpp"
#include "support/recording_host.hpp"

namespace {

TEST(Devnet, ParsesTheOverrideFile) {
    // Only game entries whose value is a string are kept, so "bad": 3 is dropped and games holds
    // one entry, while unknown keys such as "other" are ignored.
    const auto d = qs::http::parse_devnet(R"({
        "connect": "127.0.0.1:4443", "ca": "/x/ca.pem", "proxy": "127.0.0.1:3128",
        "games": {"dev.brambleton.example:7100": "127.0.0.1:7100", "bad": 3},
        "config": {"files_server": "https://files.test"}, "other": true})");
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(d->connect, "127.0.0.1:4443");
    EXPECT_EQ(d->ca, "/x/ca.pem");
    EXPECT_EQ(d->proxy, "127.0.0.1:3128");
    ASSERT_EQ(d->games.size(), 1u);
    EXPECT_EQ(d->games.at("dev.brambleton.example:7100"), "127.0.0.1:7100");
    EXPECT_EQ(d->config["files_server"], "https://files.test");

    // Each text is refused: empty text, an array, an object without connect, an empty or
    // non-string connect, and JSON cut off mid-value.
    for (const char* bad :
         {"", "[]", R"({"ca":"x"})", R"({"connect":""})", R"({"connect":1})", "{\"connect\":"}) {
        EXPECT_FALSE(qs::http::parse_devnet(bad).has_value()) << bad;
    }
}

TEST(Devnet, LoadsOnlyWhenEnabledAndReadable) {
    const auto dir = qs::test::temp_dir("devnet");
    const auto file = dir / "devnet.json";
    // The smallest accepted override, with connect only.
    std::ofstream(file) << R"({"connect":"127.0.0.1:1"})";
    EXPECT_TRUE(qs::http::load_devnet(true, file.string().c_str()).has_value());
    // Disabled, a null path, an empty path and a file that does not exist each give no value.
    EXPECT_FALSE(qs::http::load_devnet(false, file.string().c_str()).has_value());
    EXPECT_FALSE(qs::http::load_devnet(true, nullptr).has_value());
    EXPECT_FALSE(qs::http::load_devnet(true, "").has_value());
    EXPECT_FALSE(qs::http::load_devnet(true, (dir / "absent.json").string().c_str()).has_value());
    std::filesystem::remove_all(dir);
}

TEST(Devnet, ConfigReplacesNetworkMembersByName) {
    const auto& compiled = qs::site::compiled_network();
    const auto net = qs::site::with_overrides(compiled, nlohmann::json::parse(R"({
        "files_server": "https://files.local.test", "host_dev": "dev.local.test",
        "domains": ["a.test", "b.test", "c.test"], "fabric_meta": 42, "unknown": "x"})"));
    EXPECT_EQ(net.files_server, "https://files.local.test");
    EXPECT_EQ(net.host_dev, "dev.local.test");
    EXPECT_EQ(net.domains[1], "b.test");
    EXPECT_EQ(net.fabric_meta, compiled.fabric_meta);  // wrong type: kept
    // A member the override does not name keeps its compiled value.
    EXPECT_EQ(net.default_site, compiled.default_site);

    // Here a one-entry domains array is not applied, while the three-entry array above was.
    const auto partial = qs::site::with_overrides(
        compiled, nlohmann::json::parse(R"({"domains": ["only-one.test"]})"));
    EXPECT_EQ(partial.domains, compiled.domains);
}

}  // namespace
