/*
 * Integration tests for manifest fetching over the fake network. They cover how public and team
 * fetches turn each server answer into a result, the time-limited manifest cache, and two
 * information commands run through the real command table. Each test registers routes by host and
 * path, then checks both the returned value and the fake network's request log (counts and
 * headers). The cache tests inject a clock, or hold back one route's answer, so that the order of
 * events is fixed and does not depend on machine load.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "commands/app_state.hpp"
#include "commands/table.hpp"
#include "manifest/catalogue.hpp"
#include "manifest/pack.hpp"
#include "runtime/executor.hpp"
#include "site/network.hpp"
#include "support/fake_network.hpp"
#include "support/recording_host.hpp"
#include "support/timing.hpp"

namespace {

using namespace std::chrono_literals;
using qs::manifest::Manifest;
using qs::manifest::TeamFetchError;
using qs::test::FakeNetwork;
using qs::test::Reply;

constexpr const char* kFiles = "files.brambleton.example";

// The fake network is one instance shared by the whole process, so SetUp clears every route and
// the request log before each test.
class ManifestTest : public ::testing::Test {
  protected:
    void SetUp() override { net.reset(); }
    FakeNetwork& net = FakeNetwork::instance();
    static std::string url(const std::string& path) {
        return std::string("https://") + kFiles + path;
    }
};

// Routes for five outcomes: an HTTP error, a files field that is an object instead of an array, a
// non-JSON body, a redirect, and a good manifest.
TEST_F(ManifestTest, PublicFetchOutcomes) {
    Reply busy = Reply::text("non");
    busy.status = 503;
    net.route("GET", kFiles, "/busy.php", busy);
    net.route("GET", kFiles, "/dict.php", Reply::json(R"({"files":{}})"));
    net.route("GET", kFiles, "/html.php", Reply::text("<html></html>", "text/html"));
    net.route("GET", kFiles, "/moved.php", Reply::redirect(url("/ok.php")));
    net.route("GET", kFiles, "/ok.php", Reply::json(R"({"files":[{"path":"a"}],"x":1})"));
    auto& client = qs::manifest::public_manifest_client();

    EXPECT_EQ(qs::manifest::fetch_public(client, url("/busy.php")).error(),
              "Manifest indisponible (HTTP 503)");
    EXPECT_EQ(qs::manifest::fetch_public(client, url("/dict.php")).error(), "Manifest invalide");
    const auto html = qs::manifest::fetch_public(client, url("/html.php"));
    ASSERT_FALSE(html.has_value());
    // An HTML body reaches the JSON parser, so the error carries the parser's own message instead
    // of a fixed text.
    EXPECT_NE(html.error().find("parse error"), std::string::npos) << html.error();
    // The public fetch follows the redirect to /ok.php and returns that manifest.
    const auto moved = qs::manifest::fetch_public(client, url("/moved.php"));
    ASSERT_TRUE(moved.has_value()) << moved.error();
    EXPECT_EQ((*moved)["files"][0]["path"], "a");
    const auto log = net.requests();
    ASSERT_FALSE(log.empty());
    // log[0] is the /busy.php request; the public fetch never sends the team token header.
    EXPECT_FALSE(log[0].header("X-Quillstone-Token").has_value());
}

// Each case replaces the /team.php route before fetching, so one address serves every answer in
// turn.
TEST_F(ManifestTest, TeamFetchOutcomes) {
    using K = TeamFetchError::Kind;
    struct Case {
        Reply reply;
        // An empty value means the fetch must succeed.
        std::optional<TeamFetchError> want;  // nothing: a manifest
    };
    const Case cases[] = {
        {Reply::json(R"({"files":[]})"), std::nullopt},
        {Reply::redirect(url("/ok.php")), TeamFetchError{K::Autre, "redirection refusée"}},
        {Reply::redirect(url("/ok.php"), 307), TeamFetchError{K::Autre, "redirection refusée"}},
        {Reply::status_only(401), TeamFetchError{K::Refuse, {}}},
        {Reply::status_only(403), TeamFetchError{K::Refuse, {}}},
        {Reply::status_only(404), TeamFetchError{K::NonPublie, {}}},
        {Reply::status_only(410), TeamFetchError{K::NonPublie, {}}},
        {Reply::status_only(402), TeamFetchError{K::Autre, "HTTP 402"}},
        {Reply::status_only(500), TeamFetchError{K::Autre, "HTTP 500"}},
        {Reply::json(R"({"files":"x"})"), TeamFetchError{K::Autre, "Manifest invalide"}},
    };
    // /ok.php is routed only so that a followed redirect would be counted; the count check after
    // the loop expects zero.
    net.route("GET", kFiles, "/ok.php", Reply::json(R"({"files":[]})"));
    for (const auto& c : cases) {
        net.route("GET", kFiles, "/team.php", c.reply);
        const auto got = qs::manifest::fetch_team(qs::manifest::team_manifest_client(),
                                                  url("/team.php"), "t0k3n");
        if (c.want) {
            ASSERT_FALSE(got.has_value()) << c.reply.status;
            EXPECT_EQ(got.error(), *c.want) << c.reply.status << " " << got.error().debug();
        } else {
            EXPECT_TRUE(got.has_value()) << got.error().debug();
        }
    }
    EXPECT_EQ(net.count(kFiles, "/ok.php"), 0u);  // redirects are never followed
    const auto log = net.requests();
    // Exactly one request per case shows that there were no retries and no redirect hops.
    ASSERT_EQ(log.size(), std::size(cases));
    EXPECT_EQ(log[0].header("X-Quillstone-Token"), "t0k3n");
    EXPECT_EQ(log[0].header("Accept"), "application/json");

    // A body that is not JSON gives the Autre kind with the parser's message.
    net.route("GET", kFiles, "/team.php", Reply::text("pas du json"));
    const auto bad =
        qs::manifest::fetch_team(qs::manifest::team_manifest_client(), url("/team.php"), "t");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, K::Autre);
    EXPECT_NE(bad.error().text.find("parse error"), std::string::npos);
}

TEST_F(ManifestTest, CacheKeepsAManifestFor300WholeSeconds) {
    auto now = std::chrono::steady_clock::now();
    // The clock is a lambda that reads the local now, so advancing now ages the cache entry
    // without any sleeping.
    qs::manifest::ManifestCache cache([&] { return now; });
    int version = 1;
    net.route("GET", kFiles, "/c.php", [&](const qs::test::LoggedRequest&) {
        return Reply::json(R"({"files":[],"v":)" + std::to_string(version) + "}");
    });
    auto fetch = [&] {
        return cache.fetch(url("/c.php"), [](const std::string& u) {
            return qs::manifest::fetch_public(qs::manifest::public_manifest_client(), u);
        });
    };
    ASSERT_EQ((*fetch())["v"], 1);
    version = 2;
    // 299.999 s after the fetch the entry is still fresh: version 2 is not seen and no second
    // request is made.
    now += 299s + 999ms;
    EXPECT_EQ((*fetch())["v"], 1);
    EXPECT_EQ(net.count(kFiles, "/c.php"), 1u);
    now += 1ms;  // 300 s since the fetch
    // At exactly 300 s the entry has expired, so an entry lives from 0 up to but not including 300
    // s.
    EXPECT_EQ((*fetch())["v"], 2);
    EXPECT_EQ(net.count(kFiles, "/c.php"), 2u);

    // A failed fetch after expiry is returned and leaves nothing stored; once the server is
    // back the next call fetches again.
    now += 300s;
    net.route("GET", kFiles, "/c.php", Reply::status_only(500));
    // The 500 error comes back as is, and the next call fetches again instead of serving a stale
    // or failed entry.
    EXPECT_EQ(fetch().error(), "Manifest indisponible (HTTP 500)");
    net.route("GET", kFiles, "/c.php", Reply::json(R"({"files":[],"v":3})"));
    EXPECT_EQ((*fetch())["v"], 3);
}

TEST_F(ManifestTest, FailedFetchLeavesTheFreshEntry) {
    qs::manifest::ManifestCache cache;
    auto public_fetch = [](const std::string& u) {
        return qs::manifest::fetch_public(qs::manifest::public_manifest_client(), u);
    };
    // Two concurrent misses: the first answer fails, and is held until the second, good one has
    // been stored, whatever the machine's load (a minute at most, so a fault fails, not hangs).
    std::atomic<int> seen = 0;
    // The promise is fulfilled once the good answer is stored. A copy of its shared future is
    // captured by the route, so the first request can wait on it.
    std::promise<void> second_stored;
    auto stored = second_stored.get_future().share();
    net.route("GET", kFiles, "/f.php", [&, stored](const qs::test::LoggedRequest&) {
        // Post-increment makes only the first request to reach the server take this held, failing
        // path.
        if (seen++ == 0) {
            stored.wait_for(std::chrono::seconds(60));
            return Reply::status_only(502);
        }
        return Reply::json(R"({"files":[],"v":2})");
    });
    auto slow =
        std::async(std::launch::async, [&] { return cache.fetch(url("/f.php"), public_fetch); });
    while (seen.load() == 0) std::this_thread::sleep_for(5ms);
    const auto good = cache.fetch(url("/f.php"), public_fetch);
    // Releasing the held answer only now makes the failure arrive after the good entry is stored.
    second_stored.set_value();
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(slow.get().error(), "Manifest indisponible (HTTP 502)");

    // The failure came back after the good store and left it in place.
    net.route("GET", kFiles, "/f.php", Reply::status_only(500));
    // The route now fails, so success here, with a request count still at two, proves the answer
    // came from the cache.
    const auto cached = cache.fetch(url("/f.php"), public_fetch);
    ASSERT_TRUE(cached.has_value()) << cached.error();
    EXPECT_EQ((*cached)["v"], 2);
    EXPECT_EQ(net.count(kFiles, "/f.php"), 2u);
}

// Runs a command through the real table on the shared executor, as the shell does.
qs::commands::Json run(const std::string& name, const qs::commands::Json& args,
                       const std::filesystem::path& data_dir) {
    // A fresh AppState and RecordingHost are made for each call, so anything that carries over
    // between calls, such as the cache the optional-mods check relies on, lives outside them.
    qs::commands::AppState state;
    qs::test::RecordingHost host;
    std::promise<qs::commands::Reply> done;
    qs::commands::command_table().dispatch(
        name, args, {state, host, qs::runtime::shared(), data_dir},
        [&](qs::commands::Reply r) { done.set_value(std::move(r)); });
    // The reply may be produced on the shared executor, so this blocks until the callback has set
    // the promise.
    auto reply = done.get_future().get();
    EXPECT_TRUE(reply.has_value());
    // On an error reply the expectation fails and null is returned, so the caller's comparison
    // fails too.
    return reply.value_or(nullptr);
}

TEST_F(ManifestTest, InstallInfoAndOptionalMods) {
    const auto data = qs::test::temp_dir("installinfo");
    const auto* summit = qs::manifest::find_instance("summit");
    const auto path = qs::manifest::manifest_url(*summit, qs::site::network())
                          .substr(std::string("https://").size() + std::string(kFiles).size());
    net.route("GET", kFiles, path, Reply::json(R"({"files":[
        {"path":"mods/a.jar","size":100,"type":"OPTIONAL_ON","name":"Carte"},
        {"path":"mods/b.jar","size":50,"type":"OPTIONAL_OFF"},
        {"path":"mods/c.jar","size":1000},
        {"path":"mods/d.jar","size":1,"type":"optional_on","name":"pas listé"}]})"));

    // All four files count toward the size: 100 + 50 + 1000 + 1 = 1101.
    EXPECT_EQ(run("get_install_info", {{"arg", "summit"}}, data).dump(),
              R"({"installed":false,"sizeBytes":1101})");
    // Only the upper-case types are listed, so d.jar's lower-case type leaves it out. A file with
    // no name is given a null name.
    EXPECT_EQ(run("get_optional_mods", {{"arg", "summit"}}, data).dump(),
              R"({"success":true,"mods":[{"name":"Carte","type":"OPTIONAL_ON"},)"
              R"({"name":null,"type":"OPTIONAL_OFF"}]})");
    EXPECT_EQ(net.requests().size(), 1u);  // the second command used the cache

    // Installed: answered from the disk, with no request.
    std::filesystem::create_directories(data / ".summit" / "versions");
    EXPECT_EQ(run("get_install_info", {{"arg", "summit"}}, data).dump(),
              R"({"installed":true,"sizeBytes":0})");

    // Team instances and unknown ids are neutral even when installed.
    std::filesystem::create_directories(data / ".dev-summit" / "versions");
    EXPECT_EQ(run("get_install_info", {{"arg", "dev-summit"}}, data).dump(),
              R"({"installed":false,"sizeBytes":0})");
    // "Summit" does not match "summit", so it is treated as an unknown id.
    EXPECT_EQ(run("get_install_info", {{"arg", "Summit"}}, data).dump(),
              R"({"installed":false,"sizeBytes":0})");
    EXPECT_EQ(run("get_optional_mods", {{"arg", "dev-summit"}}, data).dump(),
              R"({"success":true,"mods":[]})");
    EXPECT_EQ(net.requests().size(), 1u);
    std::filesystem::remove_all(data);
}

TEST_F(ManifestTest, InformationCommandsAreNeutralWhenTheManifestFails) {
    const auto data = qs::test::temp_dir("installinfo-fail");
    // cadence's manifest has no route: 404.
    EXPECT_EQ(run("get_install_info", {{"arg", "cadence"}}, data).dump(),
              R"({"installed":false,"sizeBytes":0})");
    EXPECT_EQ(run("get_optional_mods", {{"arg", "cadence"}}, data).dump(),
              R"({"success":true,"mods":[]})");
    // Two requests for two commands show that the failed fetch was not cached.
    EXPECT_EQ(net.requests().size(), 2u);  // failures are not cached
    std::filesystem::remove_all(data);
}

}  // namespace
