#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/local_socket.hpp"
#include "platform/process.hpp"
#include "presence/presence.hpp"
#include "support/fake_discord.hpp"
#include "support/files.hpp"
#include "support/journal_capture.hpp"
#include "support/recording_host.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qs::test::FakeDiscord;
using Json = nlohmann::json;

constexpr std::int64_t kStart = 1'750'000'000'000;

// A clock the test moves by hand. It also keeps the length of every wait the worker began, and
// lets the test wait (in real time, bounded) until the worker has begun its n-th wait, that is,
// until everything before it is done.
class ManualClock final : public qs::presence::Clock {
  public:
    std::int64_t now_ms() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  std::chrono::milliseconds timeout, const std::function<bool()>& ready) override {
        const auto deadline = now_ms() + timeout.count();
        {
            std::lock_guard own(mutex_);
            waiter_ = {lock.mutex(), &cv};
            waits_.push_back(timeout);
        }
        changed_.notify_all();
        while (!ready() && now_ms() < deadline) cv.wait(lock);
    }
    void advance(std::chrono::milliseconds by) {
        std::pair<std::mutex*, std::condition_variable*> waiter;
        {
            std::lock_guard lock(mutex_);
            now_ += by.count();
            waiter = waiter_;
        }
        if (waiter.first != nullptr) {
            std::lock_guard lock(*waiter.first);
            waiter.second->notify_all();
        }
    }
    // True once the worker has begun its n-th wait.
    bool await_wait(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return waits_.size() >= n; });
    }
    std::vector<std::chrono::milliseconds> waits() {
        std::lock_guard lock(mutex_);
        return waits_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t now_ = kStart;
    std::pair<std::mutex*, std::condition_variable*> waiter_{nullptr, nullptr};
    std::vector<std::chrono::milliseconds> waits_;
};

struct Presence : ::testing::Test {
    fs::path dir = qs::test::temp_dir("presence");
    ManualClock clock;
    std::atomic<int> lookups{0};
    std::size_t journal_from = qs::test::JournalCapture::instance().lines().size();

#ifdef _WIN32
    // Named pipes share one name space: each test has names of its own.
    fs::path endpoint(int n) const {
        return fs::path(L"\\\\?\\pipe\\" + dir.filename().wstring() + L"-discord-ipc-" +
                        std::to_wstring(n));
    }
#else
    fs::path endpoint(int n) const { return dir / ("discord-ipc-" + std::to_string(n)); }
#endif

    std::unique_ptr<qs::presence::Worker> worker(std::chrono::milliseconds io = 5s) {
        qs::presence::Settings s;
        s.client_id = "1388471295504216104";
        s.image_key = "logo_large";
        s.endpoints = [this] {
            ++lookups;
            return std::vector<fs::path>{endpoint(0), endpoint(1)};
        };
        s.clock = &clock;
        s.io_timeout = io;
        s.pid = 4242;
        return std::make_unique<qs::presence::Worker>(std::move(s));
    }

    std::vector<std::string> journal(const std::string& text) const {
        std::vector<std::string> out;
        const auto all = qs::test::JournalCapture::instance().lines();
        for (auto i = journal_from; i < all.size(); ++i) {
            if (all[i].find(text) != std::string::npos) out.push_back(all[i]);
        }
        return out;
    }
};

TEST_F(Presence, AbsentDiscordForAnHourOneLineAndTheRetrySchedule) {
    auto w = worker();
    ASSERT_TRUE(clock.await_wait(1));
    w->send(qs::presence::in_launcher());
    ASSERT_TRUE(clock.await_wait(2));
    EXPECT_EQ(lookups, 1);
    // One hour: the clock moves to the end of each wait the worker begins.
    std::chrono::milliseconds elapsed{0};
    for (std::size_t n = 2;; ++n) {
        const auto next = clock.waits()[n - 1];
        if (elapsed + next > 3600s) break;
        clock.advance(next);
        elapsed += next;
        ASSERT_TRUE(clock.await_wait(n + 1));
    }
    const auto waits = clock.waits();
    ASSERT_GE(waits.size(), 5u);
    // The first wait is the idle one before any activity; then 30 s, 30 s, and 300 s on.
    EXPECT_EQ(waits[1], 30s);
    EXPECT_EQ(waits[2], 30s);
    EXPECT_EQ(waits[3], 300s);
    for (std::size_t i = 4; i < waits.size(); ++i) EXPECT_EQ(waits[i], 300s);
    // Attempts at 0, 30 s, 60 s, then every 300 s up to one hour: 0..3600 s.
    EXPECT_EQ(lookups, 3 + (3600 - 60) / 300);
    EXPECT_EQ(journal("Discord :").size(), 1u);
    EXPECT_EQ(journal("[INFO] Discord : introuvable (nouvel essai plus tard)").size(), 1u);
}

TEST_F(Presence, DiscordStartedLaterShowsOnlyTheLatestActivityWithoutConnectedLine) {
    auto w = worker();
    ASSERT_TRUE(clock.await_wait(1));
    w->send(qs::presence::in_launcher());
    ASSERT_TRUE(clock.await_wait(2));
    // A game starts and ends within the retry period: each message is tried at once, in vain.
    clock.advance(5s);
    w->send(qs::presence::in_game("Cobblemon The Summit"));
    ASSERT_TRUE(clock.await_wait(3));
    clock.advance(5s);
    w->send(qs::presence::in_launcher());
    ASSERT_TRUE(clock.await_wait(4));
    const auto received_at = clock.now_ms();
    EXPECT_EQ(lookups, 3);

    FakeDiscord discord(endpoint(1), FakeDiscord::Mode::ready);
    clock.advance(clock.waits().back());
    ASSERT_TRUE(clock.await_wait(5));
    const auto shown = discord.activities();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(
        shown[0],
        (Json{{"state", "Prêt à l'aventure"},
              {"details", "Sur le Launcher"},
              {"timestamps", {{"start", received_at}}},
              {"assets", {{"large_image", "logo_large"}, {"large_text", "Quillstone Studios"}}}}));
    EXPECT_EQ(discord.handshakes(),
              (std::vector<Json>{{{"v", 1}, {"client_id", "1388471295504216104"}}}));
    EXPECT_EQ(discord.pids(), std::vector<int>{4242});
    EXPECT_EQ(discord.pongs(), 1);
    EXPECT_TRUE(journal("Discord : connecté").empty());
    EXPECT_EQ(journal("[INFO] Discord : « Prêt à l'aventure » · Sur le Launcher").size(), 1u);

    // Connected and reset: the next game shows at once on the same connection.
    w->send(qs::presence::in_game("Pré-version (équipe)"));
    ASSERT_TRUE(clock.await_wait(6));
    ASSERT_EQ(discord.activities().size(), 2u);
    EXPECT_EQ(discord.activities()[1]["state"], "En jeu");
    EXPECT_EQ(discord.connections(), 1);
    EXPECT_EQ(journal("[INFO] Discord : « En jeu » · Pré-version (équipe)").size(), 1u);
}

TEST_F(Presence, ConnectedAtOnceSaysSo) {
    FakeDiscord discord(endpoint(0), FakeDiscord::Mode::ready);
    auto w = worker();
    w->send(qs::presence::in_launcher());
    ASSERT_TRUE(clock.await_wait(2));
    EXPECT_EQ(journal("Discord : connecté").size(), 1u);
    EXPECT_EQ(discord.activities().size(), 1u);
}

TEST_F(Presence, RefusalsAndBrokenExchangesWriteOneWarningAndRetryGoesOn) {
    struct Case {
        FakeDiscord::Mode mode;
        const char* reason;
    };
    const Case cases[] = {
        // The real client's answer to an unknown application id, byte for byte.
        {FakeDiscord::Mode::unknown_app, "Discord répond 4000 : Invalid Client ID"},
        {FakeDiscord::Mode::refuse_activity, "Discord répond 4000 : Invalid Client ID"},
        {FakeDiscord::Mode::close_mid, "échange interrompu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        journal_from = qs::test::JournalCapture::instance().lines().size();
        ManualClock fresh;
        qs::presence::Settings s;
        s.client_id = "1";
        s.image_key = "logo_large";
        s.endpoints = [this] { return std::vector<fs::path>{endpoint(0)}; };
        s.clock = &fresh;
        s.io_timeout = 5s;
        FakeDiscord discord(endpoint(0), c.mode);
        qs::presence::Worker w(std::move(s));
        ASSERT_TRUE(fresh.await_wait(1));
        w.send(qs::presence::in_launcher());
        ASSERT_TRUE(fresh.await_wait(2));
        fresh.advance(30s);
        ASSERT_TRUE(fresh.await_wait(3));
        fresh.advance(30s);
        ASSERT_TRUE(fresh.await_wait(4));
        EXPECT_TRUE(discord.wait_until([&] { return discord.connections() == 3; }));
        const auto warnings = journal("[WARN] Discord : activité refusée");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(std::string("Discord : activité refusée (") + c.reason +
                                   "). Si c'est « Invalid Client ID », l'identifiant "
                                   "d'application n'existe pas ; nouvel essai plus tard\n"),
                  std::string::npos)
            << warnings[0];
        EXPECT_TRUE(journal("introuvable").empty());
        if (c.mode == FakeDiscord::Mode::refuse_activity) {
            // A refused connection is closed with a close frame before it is dropped.
            EXPECT_TRUE(discord.wait_until([&] { return discord.closes() == 3; }));
        }
    }
}

TEST_F(Presence, SendersNeverWaitForAStuckWorkerAndOnlyTheLatestIsKept) {
    auto silent = std::make_unique<FakeDiscord>(endpoint(0), FakeDiscord::Mode::silent);
    auto w = worker(/*io=*/60s);
    ASSERT_TRUE(clock.await_wait(1));
    w->send(qs::presence::in_launcher());
    ASSERT_TRUE(silent->wait_until([&] { return silent->handshakes().size() == 1; }));

    // The worker now waits up to a minute for an answer that never comes.
    for (int i = 0; i < 10000; ++i) w->send(qs::presence::in_game("#" + std::to_string(i)));
    EXPECT_EQ(clock.waits().size(), 1u) << "the senders waited for the worker";

    silent->release();
    // The failed handshake, then at once the latest activity, which fails too; then a wait.
    ASSERT_TRUE(clock.await_wait(3));
    silent.reset();
    EXPECT_EQ(journal("[INFO] Discord : introuvable").size(), 1u);
    EXPECT_EQ(clock.waits()[2], 30s);

    FakeDiscord discord(endpoint(0), FakeDiscord::Mode::ready);
    clock.advance(30s);
    ASSERT_TRUE(clock.await_wait(4));
    const auto shown = discord.activities();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["details"], "#9999");
}

#ifndef _WIN32
// Another local user's uid, for the cases that need a socket or a listener of someone else.
constexpr uid_t kOtherUser = 65534;

// A socket file of this user whose listener runs as another user: the file is bound here, then
// a child process takes the other user's identity and listens on it (a listener's credentials
// are those it had when it began to listen).
class ForeignListener {
  public:
    explicit ForeignListener(const fs::path& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        int ready[2];
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::pipe(ready) != 0) {
            if (fd >= 0) ::close(fd);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls in the child of a threaded process.
            if (::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
                ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0 || ::listen(fd, 8) != 0) {
                ::_exit(1);
            }
            if (::write(ready[1], "r", 1) != 1) ::_exit(1);
            for (;;) ::pause();
        }
        ::close(fd);
        ::close(ready[1]);
        char c = 0;
        listening_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    ~ForeignListener() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool listening() const { return listening_; }

  private:
    pid_t pid_ = -1;
    bool listening_ = false;
};

// Only a socket of this user with a listener of this user is spoken to: Discord's endpoints lie
// in folders every user can write to.
TEST(LocalStreamPeer, OnlyThisUsersSocketsAndListeners) {
    if (::geteuid() != 0) GTEST_SKIP() << "sockets of another user need root to be made";
    const auto dir = qs::test::temp_dir("peer");
    const auto own = dir / "own";
    FakeDiscord ours(own, FakeDiscord::Mode::ready);
    const auto foreign_file = dir / "foreign-file";
    FakeDiscord theirs(foreign_file, FakeDiscord::Mode::ready);
    ASSERT_EQ(::chown(foreign_file.c_str(), kOtherUser, kOtherUser), 0);
    const auto foreign_listener = dir / "foreign-listener";
    ForeignListener listener(foreign_listener);
    ASSERT_TRUE(listener.listening());
    struct stat st {};
    ASSERT_EQ(::stat(foreign_listener.c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, ::geteuid());
    const auto plain = dir / "plain";
    qs::test::write_file(plain, "");

    const std::pair<fs::path, bool> cases[] = {
        {own, true},
        {foreign_file, false},
        {foreign_listener, false},
        {plain, false},
        {dir / "absent", false},
    };
    for (const auto& [endpoint, connects] : cases) {
        EXPECT_EQ(qs::platform::LocalStream::connect(endpoint) != nullptr, connects)
            << endpoint.filename();
    }
    EXPECT_EQ(theirs.connections(), 0);
}

// A client of another user listening at the first endpoint gets nothing, neither the activity
// nor the process id; the user's own client further down the list shows the activity.
TEST_F(Presence, AnotherUsersEndpointIsSkipped) {
    if (::geteuid() != 0) GTEST_SKIP() << "sockets of another user need root to be made";
    FakeDiscord theirs(endpoint(0), FakeDiscord::Mode::ready);
    ASSERT_EQ(::chown(endpoint(0).c_str(), kOtherUser, kOtherUser), 0);
    FakeDiscord ours(endpoint(1), FakeDiscord::Mode::ready);
    auto w = worker();
    w->send(qs::presence::in_launcher());
    ASSERT_TRUE(clock.await_wait(2));
    EXPECT_EQ(ours.activities().size(), 1u);
    EXPECT_EQ(theirs.connections(), 0);
    EXPECT_TRUE(theirs.activities().empty());
}

TEST(PresenceEndpoints, FoldersInOrderWithPackagedClientsAndNoRepeats) {
    const auto list =
        qs::platform::discord_ipc_endpoints([](const char* name) -> std::optional<std::string> {
            if (std::string(name) == "XDG_RUNTIME_DIR") return "/run/user/1000/";
            if (std::string(name) == "TMPDIR") return "/tmp";
            return std::nullopt;
        });
    ASSERT_EQ(list.size(), 60u);  // two folders, three places each, ten names
    EXPECT_EQ(list[0], fs::path("/run/user/1000/discord-ipc-0"));
    EXPECT_EQ(list[9], fs::path("/run/user/1000/discord-ipc-9"));
    EXPECT_EQ(list[10], fs::path("/run/user/1000/app/com.discordapp.Discord/discord-ipc-0"));
    EXPECT_EQ(list[20], fs::path("/run/user/1000/snap.discord/discord-ipc-0"));
    EXPECT_EQ(list[30], fs::path("/tmp/discord-ipc-0"));
    EXPECT_EQ(list[59], fs::path("/tmp/snap.discord/discord-ipc-9"));

    const auto bare = qs::platform::discord_ipc_endpoints(
        [](const char*) { return std::optional<std::string>(""); });
    ASSERT_EQ(bare.size(), 30u);
    EXPECT_EQ(bare[0], fs::path("/tmp/discord-ipc-0"));
}
#endif

// The launcher itself: switched off, it opens nothing; otherwise it finds a client listening
// where Discord does ($XDG_RUNTIME_DIR here, the pipe \\?\pipe\discord-ipc-0 on Windows) and
// shows the launcher activity before a command-line run ends.
TEST_F(Presence, TheLauncherProcessSwitchedOffAndOn) {
#ifdef _WIN32
    FakeDiscord discord(qs::platform::discord_ipc_endpoints().front(), FakeDiscord::Mode::ready);
#else
    FakeDiscord discord(dir / "run" / "discord-ipc-0", FakeDiscord::Mode::ready);
#endif
    const auto utf8 = [](const fs::path& p) {
        const auto s = p.u8string();
        return std::string(s.begin(), s.end());
    };
    // Runs one command in a launcher process; returns its process id, which its activities carry.
    const auto run = [&](bool discord_off) -> int {
        auto env = qs::platform::environment_without(
            {"QUILLSTONE_NO_DISCORD", "QUILLSTONE_DATA_DIR", "XDG_RUNTIME_DIR"});
        env.push_back("XDG_RUNTIME_DIR=" + utf8(dir / "run"));
        env.push_back("QUILLSTONE_DATA_DIR=" + utf8(dir / "data"));
        if (discord_off) env.push_back("QUILLSTONE_NO_DISCORD=");
        auto launcher = qs::platform::spawn(
            {QS_LAUNCHER_BIN, {"run", "get_launcher_version"}, dir, env, dir / "output.txt"});
        if (!launcher) {
            ADD_FAILURE() << launcher.error().text;
            return -1;
        }
        EXPECT_EQ(launcher->wait(), 0) << qs::test::read_file(dir / "output.txt");
        return launcher->pid();
    };
    const auto journal_text = [&] {
        return qs::test::read_file(dir / "data" / "logs" / "launcher.log");
    };
    // What the fake received from that process (another program of this user may find the
    // same pipe meanwhile).
    const auto activities_of = [&](int pid) {
        std::vector<Json> out;
        const auto all = discord.activities();
        const auto pids = discord.pids();
        for (std::size_t i = 0; i < all.size() && i < pids.size(); ++i) {
            if (pids[i] == pid) out.push_back(all[i]);
        }
        return out;
    };

    const int off = run(true);
    EXPECT_TRUE(activities_of(off).empty());
#ifndef _WIN32
    EXPECT_EQ(discord.connections(), 0);
#endif
    auto text = journal_text();
    EXPECT_NE(text.find("[INFO] Discord : désactivé (QUILLSTONE_NO_DISCORD)\n"), std::string::npos);
    EXPECT_EQ(text.find("Discord : désactivé"), text.rfind("Discord :"));

    const int on = run(false);
    const auto shown = activities_of(on);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["state"], "Prêt à l'aventure");
    text = journal_text();
    EXPECT_NE(text.find("[INFO] Discord : connecté\n"), std::string::npos);
    EXPECT_NE(text.find("[INFO] Discord : « Prêt à l'aventure » · Sur le Launcher\n"),
              std::string::npos);
}

}  // namespace
