#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "main/startup.hpp"
#include "platform/file.hpp"
#include "platform/paths.hpp"
#include "support/recording_host.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Run {
    int code;
    std::string out;
};

// Runs the launcher binary with a shell command line; returns its exit code and standard output.
Run launcher(const std::string& env, const std::string& args) {
    const std::string cmd = env + " '" QS_LAUNCHER_BIN "' " + args;
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    return {WEXITSTATUS(status), out};
}

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1); else unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1); else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DataDir, Rules) {
    ScopedEnv xdg("XDG_DATA_HOME", "/srv/xdg");
    {
        ScopedEnv d("QUILLSTONE_DATA_DIR", "/srv/x");
        EXPECT_EQ(qs::platform::data_dir(), fs::path("/srv/x"));
    }
    {
        ScopedEnv d("QUILLSTONE_DATA_DIR", "");
        EXPECT_EQ(qs::platform::data_dir(), fs::path("."));
    }
    {
        ScopedEnv d("QUILLSTONE_DATA_DIR", "/srv/\xff\xfe");  // not UTF-8: ignored
        EXPECT_EQ(qs::platform::data_dir(), fs::path("/srv/xdg/brambleton-launcher"));
    }
    ScopedEnv d("QUILLSTONE_DATA_DIR", nullptr);
    EXPECT_EQ(qs::platform::data_dir(), fs::path("/srv/xdg/brambleton-launcher"));
    {
        ScopedEnv rel("XDG_DATA_HOME", "relative");
        ScopedEnv home("HOME", "/home/joueur");
        EXPECT_EQ(qs::platform::data_dir(), fs::path("/home/joueur/.local/share/brambleton-launcher"));
    }
}

TEST(Rotation, OnlyAboveOneMebibyte) {
    const auto dir = qs::test::temp_dir("rotation");
    const auto log = dir / "launcher.log";
    const auto old = dir / "launcher.old.log";
    std::ofstream(old) << "ancien";
    std::ofstream(log) << std::string(1048576, 'x');
    qs::app::rotate_journal(dir);
    EXPECT_EQ(fs::file_size(log), 1048576u);
    EXPECT_EQ(read_all(old), "ancien");
    std::ofstream(log, std::ios::app) << "y";
    qs::app::rotate_journal(dir);
    EXPECT_FALSE(fs::exists(log));
    EXPECT_EQ(fs::file_size(old), 1048577u);
}

// A launcher process started beside one that writes the journal (a `run` command while the
// window runs) appends to that journal and never moves it; once the journal is free again, the
// next start rotates it.
TEST(Rotation, OnlyInTheProcessThatHasTheJournalToItself) {
    const auto dir = qs::test::temp_dir("rotation-owner");
    const auto logs = dir / "logs";
    fs::create_directories(logs);
    const auto log = logs / "launcher.log";
    const auto old = logs / "launcher.old.log";
    std::ofstream(log) << std::string(qs::app::kRotateAbove + 1, 'x');
    const std::string env = "QUILLSTONE_NO_DISCORD= QUILLSTONE_DATA_DIR='" + dir.string() + "'";
    const std::string start = "] [INFO] Quillstone Studios ";
    {
        // This test stands for the running launcher: it holds the journal as every launcher does.
        auto running = qs::platform::SharedUse::join(logs / qs::app::kJournalLockName, {});
        ASSERT_TRUE(running.ran_alone());
        EXPECT_EQ(launcher(env, "run get_launch_state").code, 0);
        EXPECT_FALSE(fs::exists(old));
        const auto kept = read_all(log);
        EXPECT_EQ(kept.find_first_not_of('x'), qs::app::kRotateAbove + 1);
        EXPECT_NE(kept.find(start), std::string::npos);
    }
    EXPECT_EQ(launcher(env, "run get_launch_state").code, 0);
    ASSERT_TRUE(fs::exists(old));
    EXPECT_EQ(read_all(old).find_first_not_of('x'), qs::app::kRotateAbove + 1);
    EXPECT_EQ(read_all(log).find(start), 0u + std::string("[YYYY-MM-DDTHH:MM:SSZ").size());
}

TEST(CommandLine, RunWritesStartLineAndReplies) {
    const auto dir = qs::test::temp_dir("cli");
    const std::string env = "QUILLSTONE_NO_DISCORD= QUILLSTONE_DATA_DIR='" + dir.string() + "'";
    auto r = launcher(env, "run get_launch_state");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "{\"reply\":{\"launching\":false,\"last\":null}}\n");
    const auto journal = read_all(dir / "logs" / "launcher.log");
    EXPECT_NE(journal.find("] [INFO] Quillstone Studios 3.0.0-beta.3 démarré (linux x86_64)\n"),
              std::string::npos);
    EXPECT_NE(journal.find("] [INFO] Discord : désactivé (QUILLSTONE_NO_DISCORD)\n"),
              std::string::npos);

    r = launcher(env, "run get_system_ram");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("\"min\":3"), std::string::npos) << r.out;

    r = launcher(env, "run change_instance '{\"arg\":5}'");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.out.find("change_instance"), std::string::npos);

    r = launcher(env, "--version");
    EXPECT_EQ(r.out, "3.0.0-beta.3\n");
}

}  // namespace
