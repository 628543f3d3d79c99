/*
 * Unit tests for the command table, the launch state, progress reporting and the runtime executor.
 * Fixture dispatches a command by name with JSON arguments through the shared command table and
 * turns the callback reply into a blocking call. Each test then checks the reply, the AppState it
 * changed, or what RecordingHost captured: opened URLs and folders, events, journal lines.
 * Standalone tests drive ProgressReporter with a clock moved by hand, and check Executor under
 * nested waits and timers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "commands/core_commands.hpp"
#include "commands/progress.hpp"
#include "commands/table.hpp"
#include "support/journal_capture.hpp"
#include "support/recording_host.hpp"

namespace {

using qs::commands::Json;

struct Fixture : ::testing::Test {
    qs::commands::AppState state;
    qs::test::RecordingHost host;
    std::filesystem::path dir = qs::test::temp_dir("commands");

    // Blocks on the promise until dispatch calls the reply callback, whichever thread runs it; the
    // callback must be called exactly once.
    qs::commands::Reply call(const std::string& name, Json args = Json::object()) {
        std::promise<qs::commands::Reply> p;
        qs::commands::command_table().dispatch(
            name, std::move(args),
            qs::commands::Context{state, host, qs::runtime::shared(), dir},
            [&](qs::commands::Reply r) { p.set_value(std::move(r)); });
        return p.get_future().get();
    }
};

TEST(SystemRam, Table) {
    struct Case {
        double gib;
        int total, max;
    };
    for (auto c : {Case{16, 16, 14}, Case{7.9, 7, 5}, Case{6, 6, 4}, Case{5, 5, 3}, Case{4, 4, 3},
                   Case{2, 2, 3}, Case{1.5, 1, 3}, Case{0, 0, 3}}) {
        // GiB is converted to bytes: 7.9 GiB gives a total of 7, truncated, with max 5. From 2 GiB
        // down, max stays at 3, the same as min.
        const auto bytes = static_cast<std::uint64_t>(c.gib * (1ull << 30));
        const auto r = qs::commands::system_ram_reply(bytes);
        EXPECT_EQ(r.dump(), Json({{"total", c.total}, {"max", c.max}, {"min", 3}}).dump())
            << c.gib;
    }
}

TEST_F(Fixture, MalformedArgumentsAreRejectedNamingCommandAndArgument) {
    // An empty object lacks the required "arg" member, and the error must name both the command
    // and the argument. Unknown commands and array arguments are refused too.
    auto r = call("change_instance", Json::object());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("change_instance"), std::string::npos);
    EXPECT_NE(r.error().find("arg"), std::string::npos);
    r = call("open_external", Json{{"url", 3}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("url"), std::string::npos);
    EXPECT_FALSE(call("no_such_command"));
    EXPECT_FALSE(call("get_launch_state", Json::array()));
}

TEST_F(Fixture, ChangeInstanceIgnoresUnknownIdsAndRunningLaunches) {
    EXPECT_EQ(call("change_instance", {{"arg", "cadence"}})->dump(), "null");
    EXPECT_EQ(state.selected_instance(), "cadence");
    // "Summit" is not accepted as an id, so the selection stays put; once a launch has begun, even
    // a valid id is ignored.
    call("change_instance", {{"arg", "Summit"}});
    EXPECT_EQ(state.selected_instance(), "cadence");
    ASSERT_TRUE(state.try_begin_launch());
    call("change_instance", {{"arg", "skyreach"}});
    EXPECT_EQ(state.selected_instance(), "cadence");
}

TEST_F(Fixture, OpenExternalOnlyWebAddressesAsReceived) {
    // Only http and https addresses reach the host, with the scheme matched regardless of case and
    // the URL passed on exactly as received; other schemes and the empty string are dropped.
    call("open_external", {{"url", "HTTPS://Quillstone.example/Boutique"}});
    call("open_external", {{"url", "ftp://x.example/"}});
    call("open_external", {{"url", "javascript:alert(1)"}});
    call("open_external", {{"url", ""}});
    call("open_external", {{"url", "http://a.example"}});
    EXPECT_EQ(host.opened_urls(),
              (std::vector<std::string>{"HTTPS://Quillstone.example/Boutique", "http://a.example"}));
}

TEST_F(Fixture, OpenGameFolderCreatesTheSelectedOrGivenFolder) {
    call("open_game_folder");
    EXPECT_TRUE(std::filesystem::is_directory(dir / ".summit"));
    call("open_game_folder", {{"instanceId", "dev-summit184"}});
    // An unknown id falls back to the selected instance, which is why the third opened folder is
    // .summit again.
    call("open_game_folder", {{"instanceId", "inconnu"}});
    EXPECT_TRUE(std::filesystem::is_directory(dir / ".dev-summit-184"));
    EXPECT_EQ(host.opened_folders(),
              (std::vector<std::string>{(dir / ".summit").string(), (dir / ".dev-summit-184").string(),
                                        (dir / ".summit").string()}));
}

TEST_F(Fixture, RefusedFolderOpeningIsJournaled) {
    auto& journal = qs::test::JournalCapture::instance();
    host.refuse_folders = true;
    // A refused folder still replies null; the failure shows only as exactly one WARN line in the
    // journal naming the folder.
    EXPECT_EQ(call("open_game_folder", {{"instanceId", "cadence"}})->dump(), "null");
    EXPECT_EQ(journal
                  .matching("] [WARN] Ouverture du dossier du jeu impossible : " +
                            (dir / ".minecraft_cadence").string() + "\n")
                  .size(),
              1u);
}

TEST_F(Fixture, LaunchStateKeepsMemberOrder) {
    EXPECT_EQ(call("get_launch_state")->dump(), R"({"launching":false,"last":null})");
    state.try_begin_launch();
    EXPECT_EQ(call("get_launch_state")->dump(), R"({"launching":true,"last":null})");
    // The reply must list "launching" before "last", and "error" before "endedAt".
    state.end_launch("Jeu inconnu.", 1700000000123);
    EXPECT_EQ(call("get_launch_state")->dump(),
              R"({"launching":false,"last":{"error":"Jeu inconnu.","endedAt":1700000000123}})");
    state.try_begin_launch();
    state.end_launch(std::nullopt, 5);
    EXPECT_EQ(call("get_launch_state")->dump(),
              R"({"launching":false,"last":{"error":null,"endedAt":5}})");
}

TEST_F(Fixture, LauncherVersion) { EXPECT_EQ(*call("get_launcher_version"), "3.0.0-beta.3"); }

TEST(Progress, ThrottlesBelowOneHundredAndAlwaysSendsTheEnd) {
    qs::test::RecordingHost host;
    auto now = std::chrono::steady_clock::time_point{};
    qs::commands::ProgressReporter reporter(host, [&] { return now; });
    // Time is moved by hand. The 20% report, 10 ms after the 10% one, is not sent; 100 is. The NaN
    // report is not sent. Infinity, 100 ms later, goes out with a null percent.
    reporter.report("Vérification des fichiers...", 10);
    now += std::chrono::milliseconds(10);
    reporter.report("Vérification des fichiers...", 20);
    now += std::chrono::milliseconds(10);
    reporter.report("Prêt à jouer", 100);
    now += std::chrono::milliseconds(10);
    reporter.report("x", std::nan(""));
    now += std::chrono::milliseconds(100);
    reporter.report("Téléchargement Java", std::numeric_limits<double>::infinity());
    const auto events = host.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].second.dump(), R"({"type":"Vérification des fichiers...","percent":10.0})");
    EXPECT_EQ(events[1].second.dump(), R"({"type":"Prêt à jouer","percent":100.0})");
    EXPECT_EQ(events[2].second.dump(), R"({"type":"Téléchargement Java","percent":null})");
    EXPECT_EQ(events[0].first, "download-progress");
}

TEST(Executor, TasksWaitingOnTasksDoNotStarveThePool) {
    qs::runtime::Executor exec(2);
    // Each outer task blocks until its own inner task has run; with a fixed pool of two threads
    // and four outer tasks this would deadlock.
    std::vector<std::future<int>> outer;
    for (int i = 0; i < 4; ++i) {
        // Each outer task waits on an inner task in the same two-thread pool, so the test passes
        // only if the executor still runs inner tasks while all its threads are blocked.
        outer.push_back(exec.submit([&exec, i] { return exec.submit([i] { return i * 10; }).get(); }));
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(outer[i].get(), i * 10);
}

TEST(Executor, TimersAndWaitIdle) {
    qs::runtime::Executor exec(1);
    std::atomic<int> ran = 0;
    // The count reaches 2 only if wait_idle also waits out the pending 30 ms timer, not just the
    // spawned task.
    exec.after(std::chrono::milliseconds(30), [&] { ++ran; });
    exec.spawn([&] { ++ran; });
    exec.wait_idle();
    EXPECT_EQ(ran.load(), 2);
}

}  // namespace
