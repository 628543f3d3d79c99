#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#ifndef _WIN32
#include <pthread.h>
#endif
#include <sstream>
#include <thread>

#include "commands/table.hpp"
#include "platform/process.hpp"
#include "play/play.hpp"
#include "runtime/executor.hpp"
#include "support/recording_host.hpp"

namespace {

namespace fs = std::filesystem;
using qs::commands::Json;

TEST(Ram, Parsing) {
    const std::pair<Json, std::optional<std::uint32_t>> cases[] = {
        {Json(6), 6u},           {Json("8"), 8u},          {Json("+12"), 12u},
        {Json(0), 0u},           {Json(-1), std::nullopt}, {Json(4.5), std::nullopt},
        {Json("4.5"), std::nullopt}, {Json(""), std::nullopt}, {Json("+"), std::nullopt},
        {Json("-3"), std::nullopt},  {Json(true), std::nullopt}, {Json(nullptr), std::nullopt},
        {Json("99999999999"), std::nullopt}, {Json(" 6"), std::nullopt},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(qs::play::parse_ram(in), out) << in.dump();
}

#ifndef _WIN32
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A POSIX shell child (platform_windows_test.cpp has the Windows form).
TEST(Process, ExitCodeOutputAndCleanedEnvironment) {
    const auto dir = qs::test::temp_dir("proc");
    setenv("JAVA_TOOL_OPTIONS", "-Dsecret=1", 1);
    qs::platform::SpawnRequest req{"/bin/sh",
                                   {"-c", "pwd; echo \"tool=${JAVA_TOOL_OPTIONS:-none}\"; echo err >&2; exit 3"},
                                   dir,
                                   qs::platform::environment_without({"JAVA_TOOL_OPTIONS"}),
                                   dir / "launcher-java.log"};
    auto p = qs::platform::spawn(req);
    unsetenv("JAVA_TOOL_OPTIONS");
    ASSERT_TRUE(p) << p.error().text;
    EXPECT_EQ(p->wait(), 3);
    EXPECT_EQ(read(dir / "launcher-java.log"), dir.string() + "\ntool=none\nerr\n");

    req.args = {"-c", "kill -9 $$"};
    EXPECT_EQ(qs::platform::spawn(req)->wait(), 128 + 9);
    // Each failure says which step failed: the pipeline words them differently.
    using Stage = qs::platform::SpawnError::Stage;
    req.program = dir / "missing";
    EXPECT_EQ(qs::platform::spawn(req).error().stage, Stage::start);
    req.program = "/bin/sh";
    fs::create_directory(dir / "log-is-a-folder");
    req.output = dir / "log-is-a-folder";
    const auto no_log = qs::platform::spawn(req);
    ASSERT_FALSE(no_log);
    EXPECT_EQ(no_log.error().stage, Stage::output);
    EXPECT_EQ(no_log.error().text, std::strerror(EISDIR));
}
#endif

struct LaunchTest : ::testing::Test {
    qs::commands::AppState state;
    qs::test::RecordingHost host;
    fs::path dir = qs::test::temp_dir("launch");

    qs::commands::Reply call(Json args) {
        std::promise<qs::commands::Reply> p;
        qs::commands::command_table().dispatch(
            "launch_game", std::move(args), qs::commands::Context{state, host, qs::runtime::shared(), dir},
            [&](qs::commands::Reply r) { p.set_value(std::move(r)); });
        return p.get_future().get();
    }
    static Json args(const char* id) {
        return {{"instanceId", id}, {"username", "Alex"}, {"ram", "6"}, {"lowSpec", false},
                {"optionalMods", Json::object()}};
    }
};

TEST_F(LaunchTest, RefusalsEndOnceWithTheirText) {
    state.update_running = true;
    EXPECT_EQ(call(args("summit"))->dump(), "null");
    state.update_running = false;
    state.select_instance("perdu");
    EXPECT_EQ(call(args("inconnu"))->dump(), "null");
    const auto events = host.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "game-closed");
    EXPECT_EQ(events[0].second["error"],
              "Mise à jour du launcher en cours : patiente quelques instants, il va redémarrer.");
    EXPECT_EQ(events[1].second["error"], "Jeu inconnu.");
    const auto st = state.launch_status();
    EXPECT_FALSE(st.launching);
    ASSERT_TRUE(st.last);
    EXPECT_EQ(st.last->error, "Jeu inconnu.");
    EXPECT_EQ(host.window_calls(), (std::vector<std::string>{"show", "show"}));
}

// A host whose page cannot be told of progress: sending throws, and not a std::exception.
class ThrowingProgressHost : public qs::test::RecordingHost {
  public:
    void emit(std::string_view event, const Json& payload) override {
        if (event == "download-progress") throw 7;
        RecordingHost::emit(event, payload);
    }
};

TEST(LaunchEnds, AnyExceptionInThePipelineStillEndsTheLaunchOnce) {
    qs::commands::AppState state;
    ThrowingProgressHost host;
    const auto dir = qs::test::temp_dir("launch-throw");
    std::promise<qs::commands::Reply> replied;
    qs::commands::command_table().dispatch(
        "launch_game", LaunchTest::args("summit"),
        qs::commands::Context{state, host, qs::runtime::shared(), dir},
        [&](qs::commands::Reply r) { replied.set_value(std::move(r)); });
    EXPECT_EQ(replied.get_future().get()->dump(), "null");
    // The first progress line ("Java") throws inside the pipeline task.
    for (int i = 0; i < 500 && state.launching(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    qs::runtime::shared().wait_idle();
    const auto st = state.launch_status();
    EXPECT_FALSE(st.launching);
    ASSERT_TRUE(st.last);
    ASSERT_TRUE(st.last->error);
    EXPECT_EQ(*st.last->error, "Erreur interne du lancement : exception d'un type inconnu");
    const auto events = host.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "game-closed");
    EXPECT_EQ(events[0].second["error"], *st.last->error);
}

#ifndef _WIN32
// Makes every new thread of the process fail to start while it lives: a stack larger than the
// address space cannot be mapped, so pthread_create, and with it std::thread, fails for real.
class NoNewThreads {
  public:
    NoNewThreads() {
        pthread_getattr_default_np(&saved_);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, std::size_t{1} << 50);
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    ~NoNewThreads() {
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }
    NoNewThreads(const NoNewThreads&) = delete;
    NoNewThreads& operator=(const NoNewThreads&) = delete;

    static bool in_effect() {
        try {
            std::thread([] {}).join();
            return false;
        } catch (const std::system_error&) {
            return true;
        }
    }

  private:
    pthread_attr_t saved_;
};

TEST(LaunchEnds, ALaunchWhoseTaskCannotStartStillEndsAndPlayWorksAgain) {
    qs::commands::AppState state;
    qs::test::RecordingHost host;
    const auto dir = qs::test::temp_dir("launch-no-thread");
    // One warm worker takes the command; the pipeline's task then needs a second thread.
    qs::runtime::Executor executor(1);
    executor.submit([] {}).get();
    const auto dispatch = [&] {
        std::promise<qs::commands::Reply> replied;
        qs::commands::command_table().dispatch(
            "launch_game", LaunchTest::args("summit"),
            qs::commands::Context{state, host, executor, dir},
            [&](qs::commands::Reply r) { replied.set_value(std::move(r)); });
        return replied.get_future().get();
    };
    {
        NoNewThreads no_threads;
        if (!NoNewThreads::in_effect()) GTEST_SKIP() << "thread creation cannot be made to fail here";
        // The warm worker may not be waiting yet; until it is, the command itself cannot start
        // and the launch is not even accepted.
        std::optional<qs::commands::Reply> reply;
        for (int i = 0; i < 500 && !reply; ++i) {
            try {
                reply = dispatch();
            } catch (const std::system_error&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        ASSERT_TRUE(reply);
        ASSERT_TRUE(reply->has_value()) << reply->error();
        EXPECT_EQ((*reply)->dump(), "null");
    }
    const auto st = state.launch_status();
    EXPECT_FALSE(st.launching);
    ASSERT_TRUE(st.last);
    ASSERT_TRUE(st.last->error);
    EXPECT_TRUE(st.last->error->starts_with("Erreur interne du lancement : ")) << *st.last->error;
    auto events = host.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "game-closed");
    EXPECT_EQ(events[0].second["error"], *st.last->error);
    EXPECT_EQ(host.window_calls(), (std::vector<std::string>{"show"}));

    // Threads are back: the next Play is taken, not ignored as if a launch still ran.
    state.update_running = true;
    EXPECT_EQ(dispatch()->dump(), "null");
    events = host.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].second["error"],
              "Mise à jour du launcher en cours : patiente quelques instants, il va redémarrer.");
}
#endif

TEST_F(LaunchTest, SecondLaunchWhileRunningIsIgnoredSilently) {
    ASSERT_TRUE(state.try_begin_launch());
    EXPECT_EQ(call(args("summit"))->dump(), "null");
    EXPECT_TRUE(host.events().empty());
    EXPECT_TRUE(state.launching());
    EXPECT_FALSE(call({{"instanceId", "summit"}, {"username", "Alex"}, {"lowSpec", false},
                       {"optionalMods", {{"x", "oui"}}}}));
}

}  // namespace
