// The update task against real HTTPS: the release description and a minisign-signed archive
// served by the fake network, the journal lines, the progress events and the interlock with
// launch_game.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "commands/app_state.hpp"
#include "commands/table.hpp"
#include "runtime/executor.hpp"
#include "support/fake_network.hpp"
#include "support/files.hpp"
#include "support/journal_capture.hpp"
#include "support/recording_host.hpp"
#include "update/update.hpp"

namespace {

using namespace std::chrono_literals;
using qs::test::FakeNetwork;
using qs::test::JournalCapture;
using qs::test::Reply;
namespace fs = std::filesystem;
namespace up = qs::update;
using Json = qs::commands::Json;

constexpr const char* kFiles = "files.brambleton.example";
constexpr const char* kRefusal =
    "Mise à jour du launcher en cours : patiente quelques instants, il va redémarrer.";

// A key pair made by the real minisign tool, an archive and its signature by it.
struct Signed {
    std::string public_key;  // configured form
    std::string archive;
    std::string signature;  // Base64 of the signature file
    std::string other_signature;
};

const Signed& signed_release() {
    static const Signed s = [] {
        const auto dir = qs::test::temp_dir("update-keys");
        const auto q = [&](const char* name) { return "'" + (dir / name).string() + "'"; };
        Signed out;
        out.archive = std::string(300 * 1024, '\0');
        for (std::size_t i = 0; i < out.archive.size(); ++i) out.archive[i] = char(i * 31 / 7);
        qs::test::write_file(dir / "archive", out.archive);
        qs::test::write_file(dir / "other", out.archive + "!");
        const std::string quiet = " >/dev/null 2>&1";
        EXPECT_EQ(
            std::system(("minisign -G -W -p " + q("k.pub") + " -s " + q("k.sec") + quiet).c_str()),
            0);
        EXPECT_EQ(
            std::system(("minisign -S -s " + q("k.sec") + " -m " + q("archive") + quiet).c_str()),
            0);
        EXPECT_EQ(
            std::system(("minisign -S -s " + q("k.sec") + " -m " + q("other") + quiet).c_str()), 0);
        out.public_key = qs::update::base64_encode(qs::test::read_file(dir / "k.pub"));
        out.signature = qs::update::base64_encode(qs::test::read_file(dir / "archive.minisig"));
        out.other_signature = qs::update::base64_encode(qs::test::read_file(dir / "other.minisig"));
        return out;
    }();
    return s;
}

Json description(const std::string& version, const std::string& signature) {
    return {{"version", version},
            {"notes", "Corrections"},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms",
             {{"linux-x86_64",
               {{"url",
                 std::string("https://") + kFiles + "/update/minisign/quillstone-launcher.tar.gz"},
                {"signature", signature}}}}}};
}

class UpdateTask : public ::testing::Test {
  protected:
    void SetUp() override {
        FakeNetwork::instance().reset();
        JournalCapture::instance();
        from_line_ = JournalCapture::instance().lines().size();
    }

    void serve(const Json& doc, Reply archive) {
        auto& net = FakeNetwork::instance();
        net.route("GET", kFiles, std::string(up::kEndpointPath), Reply::json(doc.dump()));
        archive.body = signed_release().archive;
        net.route("GET", kFiles, "/update/minisign/quillstone-launcher.tar.gz", archive);
    }

    // Runs the task to its end with an installer that records what it was given.
    void run(up::Installer::Kind kind = up::Installer::Kind::per_user,
             std::string key = signed_release().public_key) {
        up::Installer installer;
        installer.kind = kind;
        installer.install = [this](const std::string& bytes, const up::Offer& offer) {
            installed_ = bytes;
            offered_ = offer.release.version;
            return std::string("redémarrage simulé");
        };
        up::run_task(up::TaskEnv{&state, host,
                                 up::Settings{.endpoint = std::string("https://") + kFiles +
                                                          std::string(up::kEndpointPath),
                                              .public_key = std::move(key),
                                              .running_version = "3.0.0-beta.3"},
                                 installer});
    }

    std::vector<std::string> journal() const {
        const auto all = JournalCapture::instance().lines();
        std::vector<std::string> out;
        for (std::size_t i = from_line_; i < all.size(); ++i) {
            if (all[i].find("Mise à jour") != std::string::npos) out.push_back(all[i]);
        }
        return out;
    }
    std::vector<double> progress() const {
        std::vector<double> out;
        for (const auto& [name, payload] : host.events()) {
            if (name == "download-progress") {
                EXPECT_EQ(payload["type"], "Mise à jour Launcher");
                out.push_back(payload["percent"].get<double>());
            }
        }
        return out;
    }
    qs::commands::Reply launch() {
        std::promise<qs::commands::Reply> p;
        qs::commands::command_table().dispatch(
            "launch_game",
            Json{{"instanceId", "summit"},
                 {"username", "Alex"},
                 {"ram", "6"},
                 {"lowSpec", false},
                 {"optionalMods", Json::object()}},
            qs::commands::Context{state, host, qs::runtime::shared(), data_dir},
            [&](qs::commands::Reply r) { p.set_value(std::move(r)); });
        return p.get_future().get();
    }

    qs::commands::AppState state;
    qs::test::RecordingHost host;
    fs::path data_dir = qs::test::temp_dir("update-data");
    std::string installed_;
    std::string offered_;
    std::size_t from_line_ = 0;
};

bool ends_with(const std::string& line, const std::string& tail) {
    return line.size() >= tail.size() + 1 &&
           line.compare(line.size() - tail.size() - 1, tail.size(), tail) == 0;
}

TEST_F(UpdateTask, UnreachableServerIsOneWarningAndNothingElse) {
    Reply reset = Reply::json("{}");
    reset.reset_at = 0;
    FakeNetwork::instance().route("GET", kFiles, std::string(up::kEndpointPath), reset);
    run();
    const auto lines = journal();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[WARN] Mise à jour : vérification impossible ("), std::string::npos)
        << lines[0];
    EXPECT_TRUE(host.events().empty());
    EXPECT_FALSE(state.update_running);
}

TEST_F(UpdateTask, SameOrOlderVersionIsUpToDate) {
    for (const char* version : {"3.0.0-beta.3", "3.0.0-beta.2", "3.0.0-alpha.9"}) {
        SCOPED_TRACE(version);
        from_line_ = JournalCapture::instance().lines().size();
        serve(description(version, signed_release().signature), Reply{});
        run();
        const auto lines = journal();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(ends_with(lines[0], "[INFO] Mise à jour : le launcher est à jour")) << lines[0];
        EXPECT_EQ(
            FakeNetwork::instance().count(kFiles, "/update/minisign/quillstone-launcher.tar.gz"),
            0u);
    }
    EXPECT_TRUE(host.events().empty());
}

TEST_F(UpdateTask, NewerVersionIsDownloadedVerifiedAndHandedToTheInstaller) {
    serve(description("3.0.0-beta.10", signed_release().signature), Reply{});
    run();
    const auto lines = journal();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(ends_with(
        lines[0], "[INFO] Mise à jour : 3.0.0-beta.10 disponible (version actuelle 3.0.0-beta.3)"))
        << lines[0];
    EXPECT_TRUE(ends_with(lines[1],
                          "[INFO] Mise à jour : téléchargée et signature vérifiée, installation"));
    EXPECT_TRUE(ends_with(lines[2], "[ERROR] Mise à jour : échec (redémarrage simulé)"))
        << lines[2];
    EXPECT_EQ(installed_, signed_release().archive);
    EXPECT_EQ(offered_, "3.0.0-beta.10");
    const auto percents = progress();
    ASSERT_GE(percents.size(), 2u);
    EXPECT_EQ(percents.front(), 0);
    EXPECT_EQ(percents.back(), 100);
    EXPECT_FALSE(state.update_running);
}

TEST_F(UpdateTask, BadSignatureReportsProgressThenFailsAndLaunchesProceed) {
    serve(description("3.0.0", signed_release().other_signature), Reply{});
    run();
    const auto lines = journal();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("[ERROR] Mise à jour : échec (signature du fichier invalide)"),
              std::string::npos)
        << lines[1];
    EXPECT_TRUE(installed_.empty());
    const auto percents = progress();
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    EXPECT_FALSE(state.update_running);

    EXPECT_EQ(launch()->dump(), "null");
    for (int i = 0; i < 1000 && state.launching(); ++i) std::this_thread::sleep_for(10ms);
    qs::runtime::shared().wait_idle();
    const auto st = state.launch_status();
    ASSERT_TRUE(st.last);
    EXPECT_NE(st.last->error.value_or(""), kRefusal);
}

TEST_F(UpdateTask, LaunchDuringTheDownloadEndsAtOnceWithTheRefusal) {
    Reply slow;
    slow.drip = 20ms;
    slow.drip_bytes = 16 * 1024;  // about 0.4 s for the whole archive
    serve(description("3.0.1", signed_release().signature), slow);
    auto task = std::async(std::launch::async, [this] { run(); });
    // The description and the first bytes may take a while on a loaded machine or a sanitizer
    // build.
    for (int i = 0; i < 6000 && progress().empty(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(state.update_running);
    EXPECT_EQ(launch()->dump(), "null");
    const auto st = state.launch_status();
    EXPECT_FALSE(st.launching);
    ASSERT_TRUE(st.last);
    EXPECT_EQ(st.last->error, kRefusal);
    bool closed = false;
    for (const auto& [name, payload] : host.events()) {
        if (name == "game-closed") {
            EXPECT_EQ(payload["error"], kRefusal);
            closed = true;
        }
    }
    EXPECT_TRUE(closed);
    task.get();
    EXPECT_EQ(installed_, signed_release().archive);
}

TEST_F(UpdateTask, WithoutATotalLengthOnlyTheFirstEventIsSent) {
    Reply chunked;
    chunked.no_length = true;
    chunked.drip = 5ms;
    chunked.drip_bytes = 8 * 1024;
    serve(description("3.0.1", signed_release().signature), chunked);
    run();
    EXPECT_EQ(progress(), std::vector<double>{0});
    EXPECT_EQ(installed_, signed_release().archive);
}

TEST_F(UpdateTask, PackageManagerInstallIsOnlyReported) {
    serve(description("3.1.0", signed_release().signature), Reply{});
    run(up::Installer::Kind::package_manager);
    const auto lines = journal();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(ends_with(lines[0],
                          "[INFO] Mise à jour : 3.1.0 disponible (version actuelle 3.0.0-beta.3)"));
    EXPECT_TRUE(ends_with(lines[1],
                          "[INFO] Mise à jour : installation confiée au gestionnaire de paquets"));
    EXPECT_EQ(FakeNetwork::instance().count(kFiles, "/update/minisign/quillstone-launcher.tar.gz"),
              0u);
    EXPECT_TRUE(host.events().empty());
    EXPECT_FALSE(state.update_running);
}

TEST_F(UpdateTask, AReleaseWithoutThisSystemIsOnlyAProblemWhenNewer) {
    Json doc = description("3.0.0-beta.3", signed_release().signature);
    doc["platforms"] = {{"windows-x86_64", doc["platforms"]["linux-x86_64"]}};
    serve(doc, Reply{});
    run();
    doc["version"] = "3.0.0";
    serve(doc, Reply{});
    run();
    const auto lines = journal();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(ends_with(lines[0], "[INFO] Mise à jour : le launcher est à jour")) << lines[0];
    EXPECT_TRUE(ends_with(
        lines[1],
        "[WARN] Mise à jour : vérification impossible (3.0.0 sans version pour linux-x86_64)"))
        << lines[1];
    EXPECT_TRUE(host.events().empty());
}

TEST_F(UpdateTask, InvalidConfigurationOrDescriptionIsAWarning) {
    run(up::Installer::Kind::per_user, "");
    serve(Json{{"version", "3.1.0"}}, Reply{});
    run();
    const auto lines = journal();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(ends_with(
        lines[0], "[WARN] Mise à jour : configuration invalide (aucune clé publique configurée)"))
        << lines[0];
    EXPECT_NE(lines[1].find(
                  "[WARN] Mise à jour : vérification impossible (description sans \"platforms\")"),
              std::string::npos)
        << lines[1];
    EXPECT_EQ(FakeNetwork::instance().count(kFiles, std::string(up::kEndpointPath)), 1u);
}

}  // namespace
