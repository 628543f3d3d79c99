#pragma once
// The launcher's self-update: the release description on the files server, Semantic Versioning
// order, minisign signatures, the update task and the installer that swaps the launcher's own
// folder.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
inline constexpr std::string_view kTarget = "linux-x86_64";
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
};

// The configuration of this build: the files server's latest.json, the configured key (the
// local network's in developer builds), the running version.
Settings configured_settings();

// The version this program reports. Developer builds let a tree made for the local network
// carry its own version (share/quillstone-launcher/dev-version) so an update can be tried end
// to end; release builds always report the compiled version.
const std::string& running_version();

struct Offer {
    Release release;
    std::string current;
};

// Called for each received piece: its length and the total length when the server gave one.
using ChunkCallback = std::function<void(std::size_t, std::optional<std::uint64_t>)>;

class Updater {
  public:
    static std::expected<Updater, std::string> build(Settings settings);
    // An error, nothing (up to date) or the newer release.
    std::expected<std::optional<Offer>, std::string> check() const;
    // Downloads the target's archive and returns its bytes once its signature is verified.
    std::expected<std::string, std::string> download(const Offer& offer,
                                                     const ChunkCallback& on_chunk) const;

  private:
    Updater(Settings settings, PublicKey key, SemVer running)
        : settings_(std::move(settings)), key_(key), running_(std::move(running)) {}
    Settings settings_;
    PublicKey key_;
    SemVer running_;
};

// ---- Installing.
struct Installer {
    enum class Kind {
        per_user,         // a tree the player owns: swapped in place
        package_manager,  // installed by the system's package manager: left to it
        not_installed,    // run from a build folder: nothing to replace
    };
    Kind kind = Kind::not_installed;
    // Installs the verified archive; on success it does not return (the new program replaces
    // this process), so a returned value is always the failure text.
    std::function<std::string(const std::string& bytes, const Offer& offer)> install;
};

// How a tree is updated: one under /usr, or one the player may not replace, belongs to the
// package manager; any other is the player's own.
Installer::Kind install_kind(const std::filesystem::path& tree);

// Where this program lives, and how it is updated.
Installer self_installer();

// The program's tree: the parent of the bin/ folder holding the executable, when it is one.
std::optional<std::filesystem::path> installed_tree(const std::filesystem::path& executable);

// Unpacks a per-user archive (one top folder holding bin/quillstone-launcher and share/) into a
// staging folder beside `tree`, checks it, and exchanges the two folders in one step. The old
// tree is removed afterwards. Returns the error text, or nothing on success.
std::optional<std::string> swap_in_archive(const std::filesystem::path& tree,
                                           std::string_view archive_bytes);

// Removes the staging folders an interrupted update left beside `tree` (those of processes that
// no longer run, and this process's own).
void clean_leftovers(const std::filesystem::path& tree);
// The same for this program's own tree, when it runs from one.
void clean_own_leftovers();

// ---- The update task, run once per start after the window exists.
struct TaskEnv {
    commands::AppState* state = nullptr;
    commands::Host& host;
    Settings settings;
    Installer installer;
};
void run_task(TaskEnv env);

// Starts the task for this process on the background runtime.
void start(commands::AppState& state, commands::Host& host);

}  // namespace qs::update
