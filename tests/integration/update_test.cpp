// The update task against real HTTPS: the release description and a minisign-signed archive
// served by the fake network, the journal lines, the progress events and the interlock with
// launch_game.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "commands/app_state.hpp"
#include "commands/table.hpp"
#include "play/play.hpp"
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

// A key pair made by the real minisign tool, an archive and its signatures by it.
struct Signed {
    fs::path dir;
    std::string public_key;  // configured form
    std::string archive;
    std::string other_signature;  // of another file
};

std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

const Signed& signed_release() {
    static const Signed s = [] {
        Signed out;
        out.dir = qs::test::temp_dir("update-keys");
        const auto q = [&](const char* name) { return quoted(out.dir / name); };
        out.archive = std::string(300 * 1024, '\0');
        for (std::size_t i = 0; i < out.archive.size(); ++i) out.archive[i] = char(i * 31 / 7);
        qs::test::write_file(out.dir / "archive", out.archive);
        qs::test::write_file(out.dir / "other", out.archive + "!");
        const std::string quiet = " >/dev/null 2>&1";
        EXPECT_EQ(
            std::system(("minisign -G -W -p " + q("k.pub") + " -s " + q("k.sec") + quiet).c_str()),
            0);
        EXPECT_EQ(std::system(("minisign -S -s " + q("k.sec") + " -m " + q("other") +
                               " -t 'quillstone-launcher 3.0.0 linux-x86_64'" + quiet)
                                  .c_str()),
                  0);
        out.public_key = qs::update::base64_encode(qs::test::read_file(out.dir / "k.pub"));
        out.other_signature =
            qs::update::base64_encode(qs::test::read_file(out.dir / "other.minisig"));
        return out;
    }();
    return s;
}

// The signature of `file` (default: the test archive) by the real minisign tool, its trusted
// comment `comment` (default: the one a release of `version` for this system carries).
std::string signature_for(const std::string& version, std::string comment = {},
                          const fs::path& file = {}) {
    const auto& keys = signed_release();
    if (comment.empty()) comment = "quillstone-launcher " + version + " linux-x86_64";
    const auto signed_file = file.empty() ? keys.dir / "archive" : file;
    const auto sig = keys.dir / "last.minisig";
    fs::remove(sig);
    const auto command = "minisign -S -s " + quoted(keys.dir / "k.sec") + " -m " +
                         quoted(signed_file) + " -x " + quoted(sig) + " -t '" + comment +
                         "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return qs::update::base64_encode(qs::test::read_file(sig));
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

    void serve(const Json& doc, Reply archive, const std::string& body = signed_release().archive) {
        auto& net = FakeNetwork::instance();
        net.route("GET", kFiles, std::string(up::kEndpointPath), Reply::json(doc.dump()));
        archive.body = body;
        net.route("GET", kFiles, "/update/minisign/quillstone-launcher.tar.gz", archive);
    }

    // Runs the task to its end with an installer that records what it was given, and what
    // stood when it was called.
    void run(up::Installer::Kind kind = up::Installer::Kind::per_user,
             std::string key = signed_release().public_key, std::string why = {}) {
        up::Installer installer;
        installer.kind = kind;
        installer.why = std::move(why);
        installer.foreign = foreign_;
        installer.probe = [this] { return probe_answer_; };
        installer.install = [this](const std::string& bytes, const up::Offer& offer) {
            installed_ = bytes;
            offered_ = offer.release.version;
            launching_at_install_ = state.launching();
            events_at_install_ = host.events();
            return std::optional<std::string>("redémarrage simulé");
        };
        settings_.endpoint = std::string("https://") + kFiles + std::string(up::kEndpointPath);
        settings_.public_key = std::move(key);
        settings_.running_version = "3.0.0-beta.3";
        up::run_task(up::TaskEnv{&state, host, settings_, installer});
    }
    // The same with the installer of a real tree.
    void run_with(up::Installer installer) {
        settings_.endpoint = std::string("https://") + kFiles + std::string(up::kEndpointPath);
        settings_.public_key = signed_release().public_key;
        settings_.running_version = "3.0.0-beta.3";
        up::run_task(up::TaskEnv{&state, host, settings_, std::move(installer)});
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
    // The events from the `from`-th on.
    std::vector<std::pair<std::string, Json>> events_from(std::size_t from) const {
        auto all = host.events();
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(from));
        return all;
    }
    qs::commands::Reply command(const char* name) {
        std::promise<qs::commands::Reply> p;
        qs::commands::command_table().dispatch(
            name, Json::object(),
            qs::commands::Context{state, host, qs::runtime::shared(), data_dir},
            [&](qs::commands::Reply r) { p.set_value(std::move(r)); });
        return p.get_future().get();
    }
    // A launch that is not refused for the update (it may fail later for other reasons).
    void expect_play_allowed() {
        EXPECT_EQ(launch()->dump(), "null");
        for (int i = 0; i < 1000 && state.launching(); ++i) std::this_thread::sleep_for(10ms);
        qs::runtime::shared().wait_idle();
        const auto st = state.launch_status();
        ASSERT_TRUE(st.last);
        EXPECT_NE(st.last->error.value_or(""), kRefusal);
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
    up::Settings settings_;
    std::optional<std::string> probe_answer_;
    std::string foreign_;
    std::string installed_;
    std::string offered_;
    bool launching_at_install_ = false;
    std::vector<std::pair<std::string, Json>> events_at_install_;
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
        serve(description(version, signature_for(version)), Reply{});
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
    serve(description("3.0.0-beta.10", signature_for("3.0.0-beta.10")), Reply{});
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
    expect_play_allowed();
}

// A server that trickles the archive: past the overall deadline, or below the minimum rate over
// a window, the download fails, the flag goes back and Play is allowed again.
TEST_F(UpdateTask, TrickledDownloadEndsInFailureAndPlayIsAllowedAgain) {
    struct Case {
        const char* name;
        std::chrono::milliseconds drip;
        std::size_t drip_bytes;
        std::chrono::milliseconds deadline, rate_window;
        std::uint64_t min_rate;
        const char* why;
    };
    for (const auto& c : {
             Case{"below the minimum rate", 20ms, 1, 10min, 200ms, 64 * 1024,
                  "échec (téléchargement trop lent (moins de 64 Kio/s))"},
             Case{"past the deadline", 100ms, 8 * 1024, 1s, 10min, 0,
                  "échec (téléchargement trop long (plus de 1 s))"},
         }) {
        SCOPED_TRACE(c.name);
        from_line_ = JournalCapture::instance().lines().size();
        Reply trickle;
        trickle.drip = c.drip;
        trickle.drip_bytes = c.drip_bytes;
        serve(description("3.0.1", signature_for("3.0.1")), trickle);
        settings_.download_deadline = c.deadline;
        settings_.rate_window = c.rate_window;
        settings_.min_rate = c.min_rate;
        run();
        const auto lines = journal();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(ends_with(lines[1], std::string("[ERROR] Mise à jour : ") + c.why)) << lines[1];
        EXPECT_TRUE(installed_.empty());
        EXPECT_FALSE(state.update_running);
        expect_play_allowed();
    }
}

// A launch under way when the update is ready is not cut: the install waits for its end, which
// the page has been told of (game-closed) by then; Play stays refused until the restart.
TEST_F(UpdateTask, LaunchUnderWayIsWaitedForBeforeInstalling) {
    serve(description("3.0.1", signature_for("3.0.1")), Reply{});
    settings_.launch_poll = 10ms;
    settings_.after_launch = 50ms;
    ASSERT_TRUE(state.try_begin_launch());  // a game being prepared or played
    auto task = std::async(std::launch::async, [this] { run(); });
    const auto waiting = [&] {
        const auto lines = journal();
        return !lines.empty() &&
               ends_with(lines.back(),
                         "[INFO] Mise à jour : installation à la fin du lancement en cours");
    };
    for (int i = 0; i < 6000 && !waiting(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(waiting()) << (journal().empty() ? "" : journal().back());
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(installed_.empty());
    EXPECT_TRUE(state.update_running);
    EXPECT_TRUE(state.launching());

    qs::play::end_launch(state, host, std::nullopt);  // the game ends normally
    task.get();
    EXPECT_EQ(installed_, signed_release().archive);
    EXPECT_FALSE(launching_at_install_);
    bool closed = false;
    for (const auto& [name, payload] : events_at_install_) closed |= name == "game-closed";
    EXPECT_TRUE(closed) << "installed before the page was told the game ended";
}

TEST_F(UpdateTask, LaunchDuringTheDownloadEndsAtOnceWithTheRefusal) {
    Reply slow;
    // About 2 s for the whole archive: the launch below must come while it is still arriving,
    // even when this thread is kept waiting on a loaded machine.
    slow.drip = 100ms;
    slow.drip_bytes = 16 * 1024;
    serve(description("3.0.1", signature_for("3.0.1")), slow);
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
    serve(description("3.0.1", signature_for("3.0.1")), chunked);
    run();
    EXPECT_EQ(progress(), std::vector<double>{0});
    EXPECT_EQ(installed_, signed_release().archive);
}

// What the launcher cannot install itself is journalled and told to the page (as an event, and
// to a page that asks later); nothing is downloaded and Play is never refused.
TEST_F(UpdateTask, AnInstallLeftToThePlayerIsToldToThePage) {
    EXPECT_EQ(command("get_update_notice")->dump(), "null");
    struct Case {
        const char* name;
        up::Installer::Kind kind;
        std::optional<std::string> probe;
        const char* line;
        bool packaged;
        const char* foreign = "";
    };
    for (const auto& c : {
             Case{"package manager", up::Installer::Kind::package_manager, std::nullopt,
                  "[INFO] Mise à jour : installation confiée au gestionnaire de paquets", true},
             // The launcher's own tree with one stray entry: never replaced, so the player is
             // told, with the entry.
             Case{"stray entry in the launcher's own tree", up::Installer::Kind::not_installed,
                  std::nullopt,
                  "[INFO] Mise à jour : installation ignorée, le launcher ne tourne pas depuis son "
                  "propre dossier d'installation (bin/other-tool n'a pas été posé par l'archive du "
                  "launcher)",
                  false, "bin/other-tool"},
             Case{"file system without the exchange", up::Installer::Kind::per_user,
                  "échange atomique non pris en charge par ce système de fichiers (Invalid "
                  "argument)",
                  "[WARN] Mise à jour : installation impossible dans ce dossier (échange atomique "
                  "non pris en charge par ce système de fichiers (Invalid argument))",
                  false},
         }) {
        SCOPED_TRACE(c.name);
        from_line_ = JournalCapture::instance().lines().size();
        const auto from_event = host.events().size();
        serve(description("3.1.0", signature_for("3.1.0")), Reply{});
        probe_answer_ = c.probe;
        foreign_ = c.foreign;
        run(c.kind, signed_release().public_key,
            *c.foreign != '\0' ? "bin/other-tool n'a pas été posé par l'archive du launcher" : "");
        const auto lines = journal();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(ends_with(
            lines[0], "[INFO] Mise à jour : 3.1.0 disponible (version actuelle 3.0.0-beta.3)"));
        EXPECT_TRUE(ends_with(lines[1], c.line)) << lines[1];
        EXPECT_EQ(
            FakeNetwork::instance().count(kFiles, "/update/minisign/quillstone-launcher.tar.gz"),
            0u);
        Json notice = {{"version", "3.1.0"}, {"packaged", c.packaged}};
        if (*c.foreign != '\0') notice["entry"] = c.foreign;
        const auto events = events_from(from_event);  // no progress, only the notice
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].first, up::kNoticeEvent);
        EXPECT_EQ(events[0].second, notice);
        EXPECT_EQ(*command("get_update_notice"), notice);
        EXPECT_FALSE(state.update_running);
        EXPECT_TRUE(installed_.empty());
    }
}

TEST_F(UpdateTask, AReleaseWithoutThisSystemIsOnlyAProblemWhenNewer) {
    Json doc = description("3.0.0-beta.3", signature_for("3.0.0-beta.3"));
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

// The signed comment binds the file to the version and the system it was signed for: the same
// valid signature offered as another version, for another system, or without that comment at
// all, is refused before anything is installed.
TEST_F(UpdateTask, SignedCommentMustNameTheOfferedVersionAndSystem) {
    for (const auto& [name, comment] : std::vector<std::pair<std::string, std::string>>{
             {"another version", "quillstone-launcher 3.0.1 linux-x86_64"},
             {"build metadata", "quillstone-launcher 3.0.2+glibc2.41 linux-x86_64"},
             {"another system", "quillstone-launcher 3.0.2 windows-x86_64"},
             {"the tool's own comment", "timestamp:1765700000\tfile:archive\thashed"},
         }) {
        SCOPED_TRACE(name);
        from_line_ = JournalCapture::instance().lines().size();
        serve(description("3.0.2", signature_for("3.0.2", comment)), Reply{});
        run();
        const auto lines = journal();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[1].find("[ERROR] Mise à jour : échec (le fichier signé n'est pas celui de "
                                "la version 3.0.2 pour linux-x86_64 (commentaire signé : « " +
                                comment + " »))"),
                  std::string::npos)
            << lines[1];
        EXPECT_TRUE(installed_.empty());
        EXPECT_FALSE(state.update_running);
    }
}

// A failure once the archive is here (here: the installer refuses it) is remembered: the next
// starts do not download that version again for a day, and Play is not refused meanwhile; a
// newer version is downloaded at once.
TEST_F(UpdateTask, AVersionThatFailedAfterItsDownloadIsNotDownloadedAgainForADay) {
    settings_.failure_record = data_dir / "update-failed.json";
    const std::string archive_path = "/update/minisign/quillstone-launcher.tar.gz";
    const auto downloads = [&] { return FakeNetwork::instance().count(kFiles, archive_path); };
    serve(description("3.0.1", signature_for("3.0.1")), Reply{});
    run();
    ASSERT_EQ(downloads(), 1u);
    ASSERT_EQ(installed_, signed_release().archive);
    EXPECT_TRUE(fs::exists(settings_.failure_record));

    installed_.clear();
    from_line_ = JournalCapture::instance().lines().size();
    const auto events = host.events().size();
    run();
    EXPECT_EQ(downloads(), 1u);
    EXPECT_TRUE(installed_.empty());
    const auto lines = journal();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(ends_with(lines[1], "[INFO] Mise à jour : 3.0.1 a échoué il y a moins d'un jour, "
                                    "nouvel essai plus tard"))
        << lines[1];
    EXPECT_EQ(host.events().size(), events) << "no progress for a download that does not happen";
    EXPECT_FALSE(state.update_running);

    serve(description("3.0.2", signature_for("3.0.2")), Reply{});
    run();
    EXPECT_EQ(downloads(), 2u);
    EXPECT_EQ(offered_, "3.0.2");
    // A failure before the whole archive arrived (the network's) is not remembered.
    fs::remove(settings_.failure_record);
    Reply cut;
    cut.reset_at = 1000;
    serve(description("3.0.3", signature_for("3.0.3")), cut);
    run();
    EXPECT_FALSE(fs::exists(settings_.failure_record));
}

// The minimum rate holds from the start of the request: a server that takes its time before the
// body (its headers trickled, or nothing at all) fails like one that trickles the body, instead
// of holding Play refused until the idle limit or the deadline.
TEST_F(UpdateTask, MinimumRateHoldsBeforeTheFirstByteOfTheBody) {
    Reply late;
    late.delay = std::chrono::minutes(10);  // ends early when the test resets the network
    serve(description("3.0.1", signature_for("3.0.1")), late);
    settings_.rate_window = 300ms;
    settings_.min_rate = 1024;
    auto task = std::async(std::launch::async, [this] { run(); });
    // Generous: this only catches a hang (the idle limit alone would take 30 s).
    const bool ended = task.wait_for(20s) == std::future_status::ready;
    FakeNetwork::instance().reset();
    task.get();
    ASSERT_TRUE(ended);
    const auto lines = journal();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(
        ends_with(lines[1], "[ERROR] Mise à jour : échec (téléchargement trop lent (moins de 1 Kio/s))"))
        << lines[1];
    EXPECT_FALSE(state.update_running);
}

namespace {

// "quillstone-launcher archive-contents 1", the version, then every path under `tree`.
void write_contents(const fs::path& tree, const std::string& version) {
    fs::create_directories((tree / up::kContentsFile).parent_path());
    std::vector<std::string> paths{std::string(up::kContentsFile)};
    for (const auto& e : fs::recursive_directory_iterator(tree)) {
        auto rel = e.path().lexically_relative(tree).generic_string();
        paths.push_back(e.is_directory() ? rel + "/" : rel);
    }
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    std::string text = "quillstone-launcher archive-contents 1\nversion " + version + "\n";
    for (const auto& p : paths) text += p + "\n";
    qs::test::write_file(tree / up::kContentsFile, text);
}

// The launcher's --version as a player's start would see it: its output and exit code.
std::pair<std::string, int> version_of(const fs::path& program) {
    std::string out;
    FILE* pipe = popen((quoted(program) + " --version 2>&1").c_str(), "r");
    if (pipe == nullptr) return {"", -1};
    char buf[256];
    while (const auto n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    const int status = pclose(pipe);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

// A release built on a newer system than the player's: validly signed, complete, of the offered
// version, but its program needs a library this system does not have (here, the launcher itself
// with libarchive's soname raised), so it starts as a file and dies in the dynamic loader. The
// installed launcher is not replaced: it still starts, and the journal says why the update
// failed.
TEST_F(UpdateTask, ANewProgramThatCannotRunHereNeverReplacesTheInstalledOne) {
    const auto root = qs::test::temp_dir("update-tree");
    const auto tree = root / "apps" / "quillstone-launcher";
    const auto launcher = qs::test::read_file(QS_LAUNCHER_BIN);
    qs::test::write_file(tree / "bin" / "quillstone-launcher", launcher);
    fs::permissions(tree / "bin" / "quillstone-launcher", fs::perms(0755));
    write_contents(tree, "3.0.0-beta.3");
    ASSERT_TRUE(up::check_tree(tree)) << up::check_tree(tree).error();

    auto newer = launcher;
    std::size_t renamed = 0;
    for (auto at = newer.find("libarchive.so.13"); at != std::string::npos;
         at = newer.find("libarchive.so.13", at)) {
        newer.replace(at, 16, "libarchive.so.99");
        ++renamed;
    }
    ASSERT_GT(renamed, 0u) << "the launcher does not name libarchive.so.13";
    const auto top = root / "src" / "quillstone-launcher-3.0.1";
    qs::test::write_file(top / "bin" / "quillstone-launcher", newer);
    fs::permissions(top / "bin" / "quillstone-launcher", fs::perms(0755));
    write_contents(top, "3.0.1");
    const auto archive = root / "release.tar.gz";
    ASSERT_EQ(std::system(("tar -czf " + quoted(archive) + " -C " + quoted(root / "src") +
                           " quillstone-launcher-3.0.1")
                              .c_str()),
              0);
    serve(description("3.0.1", signature_for("3.0.1", "", archive)), Reply{},
          qs::test::read_file(archive));

    std::vector<fs::path> restarts;
    auto installer = up::installer_for(tree / "bin" / "quillstone-launcher", [&](const fs::path& p) {
        restarts.push_back(p);
        return std::optional<std::string>();
    });
    ASSERT_EQ(installer.kind, up::Installer::Kind::per_user) << installer.why;
    run_with(std::move(installer));

    const auto lines = journal();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find("[ERROR] Mise à jour : échec (le nouveau programme ne démarre pas "
                            "(code 127 : "),
              std::string::npos)
        << lines[2];
    EXPECT_NE(lines[2].find("libarchive.so.99"), std::string::npos) << lines[2];
    EXPECT_TRUE(restarts.empty());
    EXPECT_FALSE(state.update_running);
    EXPECT_EQ(qs::test::read_file(tree / "bin" / "quillstone-launcher"), launcher);
    const auto [said, status] = version_of(tree / "bin" / "quillstone-launcher");
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, "3.0.0-beta.3\n");
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(tree.parent_path())) {
        beside.push_back(e.path().filename());
    }
    EXPECT_EQ(beside, std::vector<std::string>{"quillstone-launcher"});
}

}  // namespace
