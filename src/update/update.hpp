#pragma once
// The launcher's self-update: the release description on the files server, Semantic Versioning
// order, minisign signatures, the update task and the installer that swaps the launcher's own
// folder.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/target.hpp"

namespace qs::commands {
class AppState;
class Host;
}  // namespace qs::commands

namespace qs::update {

// ---- Base64 (standard alphabet, padded), strict: no blanks, no stray characters.
std::optional<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

// ---- minisign keys and signatures.
inline constexpr std::size_t kKeyIdBytes = 8;

struct PublicKey {
    std::array<std::uint8_t, kKeyIdBytes> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 of the file
    std::array<std::uint8_t, kKeyIdBytes> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};  // over signature + trusted comment
};

// The two-line public-key text ("untrusted comment: ..." then the key).
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);
// The configured form: Base64 of that two-line text.
std::expected<PublicKey, std::string> parse_configured_key(std::string_view base64_text);
// The four-line signature file.
std::expected<Signature, std::string> parse_signature(std::string_view text);
// Checks the key id, the file's signature and the trusted comment's signature.
std::expected<void, std::string> verify(std::string_view bytes, const Signature& signature,
                                        const PublicKey& key);

// "XXXXXXXXXXXXXXXX": the key id as minisign prints it.
std::string key_id_text(const std::array<std::uint8_t, kKeyIdBytes>& id);

// ---- Semantic Versioning 2.0.
struct SemVer {
    std::string major, minor, patch;  // digits, no leading zero
    std::vector<std::string> pre;     // pre-release identifiers
};
std::optional<SemVer> parse_semver(std::string_view text);
// Precedence: negative, zero or positive (build metadata ignored).
int compare(const SemVer& a, const SemVer& b);

// ---- Release description (latest.json).
struct Release {
    std::string version;
    std::string notes;
    std::string pub_date;
    std::string url;        // of the per-user archive for the target; empty when not offered
    std::string signature;  // Base64 of its minisign signature file
};
inline constexpr std::string_view kTarget = platform::target::kUpdateTarget;
std::expected<Release, std::string> parse_release(std::string_view json_text,
                                                  std::string_view target = kTarget);

// ---- The updater.
// Where the release description lives on the files server: /update/, a folder named for the
// update format (minisign-signed archives), and latest.json.
inline constexpr std::string_view kUpdateFolder = "/update/minisign/";
inline constexpr std::string_view kEndpointPath = "/update/minisign/latest.json";

struct Settings {
    std::string endpoint;    // https address ending in latest.json
    std::string public_key;  // Base64 of the two-line minisign public-key text
    std::string running_version;
    std::string target = std::string(kTarget);
    // The archive's download ends in failure past this time, or when fewer than `min_rate`
    // bytes a second arrived over a whole `rate_window`: a server that trickles must not keep
    // Play refused for hours.
    std::chrono::milliseconds download_deadline = std::chrono::minutes(15);
    std::uint64_t min_rate = 16 * 1024;
    std::chrono::milliseconds rate_window = std::chrono::seconds(30);
    // Once a launch under way has ended, the page gets this long to take in its end (the
    // play time it records) before the launcher restarts.
    std::chrono::milliseconds after_launch = std::chrono::seconds(3);
    std::chrono::milliseconds launch_poll = std::chrono::milliseconds(500);
    // Where a version that failed after its download is remembered (empty: nowhere), and for
    // how long it is not downloaded again unless a newer one is offered.
    std::filesystem::path failure_record;
    std::chrono::milliseconds retry_after = std::chrono::hours(24);
};

// The configuration of this build: the files server's latest.json, the configured key (the
// local network's in developer builds), the running version.
Settings configured_settings();

// The version this program reports. Developer builds take the version a per-user tree's
// contents list names, so a tree made for the local network can be updated end to end; release
// builds always report the compiled version.
const std::string& running_version();

struct Offer {
    Release release;
    std::string current;
    std::filesystem::path failure_record;  // the settings' own
};

// The failure record: the version that failed after its download, and when.
inline constexpr std::string_view kFailureRecord = "update-failed.json";
void remember_failure(const std::filesystem::path& record, std::string_view version);
// Whether `version` failed less than `within` ago according to `record`.
bool failed_recently(const std::filesystem::path& record, std::string_view version,
                     std::chrono::milliseconds within);

// Called for each received piece: its length and the total length when the server gave one.
using ChunkCallback = std::function<void(std::size_t, std::optional<std::uint64_t>)>;

class Updater {
  public:
    static std::expected<Updater, std::string> build(Settings settings);
    // An error, nothing (up to date) or the newer release.
    std::expected<std::optional<Offer>, std::string> check() const;
    // Downloads the target's archive and returns its bytes once its signature is verified and
    // its signed comment names the offered version for this system (signed_comment).
    // `received`, when given, is set once the whole archive has arrived.
    std::expected<std::string, std::string> download(const Offer& offer,
                                                     const ChunkCallback& on_chunk,
                                                     bool* received = nullptr) const;

  private:
    Updater(Settings settings, PublicKey key, SemVer running)
        : settings_(std::move(settings)), key_(key), running_(std::move(running)) {}
    Settings settings_;
    PublicKey key_;
    SemVer running_;
};

// ---- The per-user tree.
// Every per-user archive holds this file: a header line, "version <version>", then each path
// the archive holds, one a line, folders ending in "/". A tree is the launcher's own only when
// it holds this file and nothing the file does not list.
inline constexpr std::string_view kContentsFile = "share/quillstone-launcher/archive-contents";

struct TreeContents {
    std::string version;
    std::vector<std::string> paths;  // sorted
};
std::expected<TreeContents, std::string> parse_contents(std::string_view text);

// Reads `tree`'s contents list and checks that every entry of the tree is in it (and, with
// `complete`, that everything it lists is there). Stops at the first entry that is not, so a
// large foreign folder is not walked. The error says which entry, or what is wrong; `foreign`,
// when given, receives that entry's path when the list itself was valid.
std::expected<TreeContents, std::string> check_tree(const std::filesystem::path& tree,
                                                    bool complete = false,
                                                    std::string* foreign = nullptr);

// Removes from `folder` what `contents` lists (files, then folders deepest first; a folder that
// is not empty stays), then the folder itself. Returns what is left in it (at most 20 paths;
// "." when only the folder itself is), empty when nothing is.
std::vector<std::string> remove_listed(const std::filesystem::path& folder,
                                       const TreeContents& contents);

// ---- Installing.
struct Installer {
    enum class Kind {
        per_user,         // the launcher's own tree, the player's: swapped in place
        package_manager,  // installed by the system's package manager: left to it
        not_installed,    // a build folder, or a folder that is not provably ours: untouched
    };
    Kind kind = Kind::not_installed;
    std::string why;  // for not_installed: what is not the launcher's own
    // For not_installed: the entry the tree's own contents list does not name, when the tree
    // is otherwise the launcher's (the player is then told to install by hand).
    std::string foreign;
    // Asked once a newer version is offered, before anything is downloaded: nothing when the
    // tree can be swapped, else why not (the install is then left to the player).
    std::function<std::optional<std::string>()> probe;
    // Installs the verified archive and hands over to the new program; the failure text, or
    // nothing once the hand-over is under way (this process then ends).
    std::function<std::optional<std::string>(const std::string& bytes, const Offer& offer)> install;
};

// How a tree is updated: one under /usr, or one the player may not replace, belongs to the
// package manager; any other is the player's own.
Installer::Kind install_kind(const std::filesystem::path& tree);

// Starts the installed program in place of this process: nothing on success (this process
// ends soon after), else the failure text.
using Restart = std::function<std::optional<std::string>(const std::filesystem::path& program)>;

// How the program at `executable` is updated: the package manager's, a tree of ours (checked
// now, before anything is downloaded), or nothing to replace.
Installer installer_for(const std::filesystem::path& executable, Restart restart);
// The same for this program.
Installer self_installer(Restart restart);

// The program's tree: the parent of the bin/ folder holding the executable, when it is one.
std::optional<std::filesystem::path> installed_tree(const std::filesystem::path& executable);

// Whether two folders made beside `tree` can be exchanged in one step: nothing when they can,
// else why not. Leaves nothing behind.
std::optional<std::string> probe_exchange(const std::filesystem::path& tree);

// Runs `program --version` in a clean environment under `limit`: nothing when it ends well
// saying exactly `version`, else why not.
inline constexpr std::chrono::milliseconds kProgramCheckLimit = std::chrono::seconds(30);
std::optional<std::string> try_program(const std::filesystem::path& program,
                                       std::string_view version,
                                       std::chrono::milliseconds limit = kProgramCheckLimit);

// A tree exchanged in whose new program has not said yet that it runs: the old tree waits
// beside it, under the staging name.
struct Exchange {
    std::filesystem::path tree;      // holds the new version now
    std::filesystem::path old_tree;  // holds the old one
    TreeContents old_contents, new_contents;
    std::string version;
    std::filesystem::path failure_record;
};

// Unpacks a per-user archive (one top folder holding bin/quillstone-launcher and share/) into a
// staging folder beside `tree`, checks it (complete, and of version `version` exactly), runs
// its program (try_program), flushes it to the disk, checks `tree` is still the launcher's own
// and exchanges the two folders in one step. The old tree stays beside until keep_new_tree()
// or put_old_tree_back(). The error text when nothing was exchanged.
std::expected<Exchange, std::string> swap_in_archive(
    const std::filesystem::path& tree, std::string_view archive_bytes, std::string_view version,
    std::chrono::milliseconds program_limit = kProgramCheckLimit);
// The new program runs: the old tree goes (only what its list names; the rest is journalled).
void keep_new_tree(const Exchange& exchange);
// The new program does not: the old tree goes back in place and the new one is removed.
std::optional<std::string> put_old_tree_back(const Exchange& exchange);

// The exchange the installer of this process made, for start_installed(); taken once.
std::optional<Exchange> take_pending_exchange();
// Starts the installed program once this process is done (the window's restart). After an
// exchange it waits up to `limit` for the new program to say it runs: then the old tree is
// removed; else the old tree is put back, « échec » journalled and the failure remembered, and
// the old program is started instead. The error when no program could be started.
inline constexpr std::chrono::milliseconds kNewProgramLimit = std::chrono::seconds(60);
std::expected<void, std::string> start_installed(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args,
                                                 std::chrono::milliseconds limit = kNewProgramLimit);
// In a launcher just started: tells the launcher that started it after an update that it runs.
void report_started();

// Removes the staging folders an interrupted update left beside `tree` (those of processes that
// no longer run, and this process's own).
void clean_leftovers(const std::filesystem::path& tree);
// The same for this program's own tree, when it runs from one.
void clean_own_leftovers();

// ---- The installer hand-over (Windows): the release's platform entry names a signed installer.
// The installer writes this file beside the program: the installed version on its first line.
inline constexpr std::string_view kInstallMarker = "quillstone-launcher.install";
// The trusted comment the installer's signature carries, which binds it to its version.
std::string signed_installer_comment(std::string_view version);
// The trusted comment every update's signature carries, on every system: "quillstone-launcher
// <version> <target>".
std::string signed_comment(std::string_view version, std::string_view target = kTarget);
// The version the marker in `folder` names; nothing when there is no valid marker.
std::optional<std::string> installed_marker_version(const std::filesystem::path& folder);
// How the program at `executable` is updated where an installer put it: only from the folder
// the installer registered (with its marker); the installer is started in passive mode and this
// process must end once install() returns nothing.
Installer handover_installer_for(const std::filesystem::path& executable);

// ---- The update task, run once per start after the window exists.
// An update this launcher cannot install itself (the package manager's, or a file system
// without the exchange) is told to the page: the event `launcher-update-notice` with this
// payload, kept in the state for a page that loads later.
inline constexpr std::string_view kNoticeEvent = "launcher-update-notice";

struct TaskEnv {
    commands::AppState* state = nullptr;
    commands::Host& host;
    Settings settings;
    Installer installer;
};
void run_task(TaskEnv env);

// Starts the task for this process on the background runtime; `restart` hands over to the
// installed program.
void start(commands::AppState& state, commands::Host& host, Restart restart);
// Journals that the installed program could not be started after all.
void report_restart_failure(const std::string& why);

}  // namespace qs::update
