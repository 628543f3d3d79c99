/*
 * Tests the version loader against an in-memory network. Each test lays out a game folder in a
 * temporary directory, calls load_version with the FakeNetwork callbacks, then checks the result,
 * the files left on disk and which addresses were requested. Cached or kept descriptions must
 * spare requests, and a second load of a complete folder must fetch nothing. Refused inputs
 * (legacy assets, paths leaving the folder, oversized documents) must fail before any download.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "launch/load.hpp"
#include "support/files.hpp"
#include "support/recording_host.hpp"

namespace {

using namespace qs::launch;
namespace fs = std::filesystem;


// Metadata served from memory; every request is recorded. Files are "downloaded" by writing the
// address into the destination, so tests can see what was fetched.
struct FakeNetwork {
    // Maps each address to its content, used both as metadata replies and as file bodies; a
    // missing address answers like an HTTP 404.
    std::map<std::string, std::string> docs;
    // Every address passed to the text callback, in call order, so tests can count metadata
    // requests.
    std::vector<std::string> requests;
    // Every address passed to either file callback, including those that failed.
    std::vector<std::string> files;
    // Addresses the batch callback reports as failed with a hash message instead of writing them.
    std::set<std::string> failing;

    // Builds the three callbacks load_version receives; each captures this, so the FakeNetwork
    // must outlive the returned Fetch.
    Fetch fetch() {
        return Fetch{
            [this](const std::string& url) -> std::expected<std::string, std::string> {
                requests.push_back(url);
                auto it = docs.find(url);
                if (it == docs.end()) return std::unexpected(std::string("HTTP 404"));
                return it->second;
            },
            [this](const FileJob& job) -> std::expected<void, std::string> {
                files.push_back(job.url);
                auto it = docs.find(job.url);
                if (it == docs.end()) return std::unexpected(job.url + " : HTTP 404");
                qs::test::write_file(job.dest, it->second);
                return {};
            },
            [this](std::vector<FileJob> jobs) {
                std::vector<FailedJob> failed;
                for (auto& j : jobs) {
                    files.push_back(j.url);
                    if (failing.count(j.url)) {
                        failed.push_back({j, "Empreinte SHA-1 invalide"});
                    } else {
                        // A job with a known size gets that many 'x' bytes, so a size check on the
                        // written file passes; otherwise the address itself is written.
                        qs::test::write_file(j.dest, j.size ? std::string(*j.size, 'x') : j.url);
                    }
                }
                return failed;
            }};
    }
};

const Addresses kAddr{"https://meta.fabricmc.net", "https://launchermeta.mojang.com",
                      "https://resources.download.minecraft.net"};
// Both asset objects in SetUp share this hash, and its first two characters "01" name the object
// subfolder checked below.
const std::string kHash = "0123456789abcdef0123456789abcdef01234567";

// The assets argument lets one test swap in "legacy"; everything else stays the same, including
// one library and a client jar of size 3.
std::string parent_doc(const std::string& assets = "17") {
    return R"({"id":"1.21.1","mainClass":"net.minecraft.client.main.Main","assets":")" + assets +
           R"(","assetIndex":{"id":"17","sha1":"ab","size":10,"url":"https://piston-meta.mojang.com/17.json"},
        "downloads":{"client":{"url":"https://piston-data.mojang.com/client.jar","sha1":"cd","size":3}},
        "libraries":[{"name":"org.ow2.asm:asm:9.6","url":"https://libraries.minecraft.net/"}]})";
}

struct LoadTest : ::testing::Test {
    // A fresh temporary game folder per test; a test that needs a clean slate inside a loop
    // removes it itself.
    fs::path dir = qs::test::temp_dir("load");
    FakeNetwork net;
    RuleContext ctx{"linux", "x86_64", "6.1", {}};
    // The asset index lists two objects with the same hash and size 4, so one download covers
    // both.
    void SetUp() override {
        net.docs["https://piston-meta.mojang.com/17.json"] =
            R"({"objects":{"a.png":{"hash":")" + kHash + R"(","size":4},"b.png":{"hash":")" + kHash +
            R"(","size":4}}})";
    }
};

TEST_F(LoadTest, ParentFromCacheNeedsNoRequestAndProfileIsFetchedOnce) {
    qs::test::write_file(dir / "cache/json/1.21.1.json", parent_doc());
    net.docs["https://meta.fabricmc.net/v2/versions/loader/1.21.1/0.19.2/profile/json"] =
        R"({"id":"fabric-loader-0.19.2-1.21.1","inheritsFrom":"1.21.1","mainClass":"net.fabricmc.loader.impl.launch.knot.KnotClient",
            "libraries":[{"name":"org.ow2.asm:asm:9.7.1","url":"https://maven.fabricmc.net/"}]})";
    // The parent "1.21.1" exists only in cache/json, so the only request expected is the loader
    // profile.
    auto v = load_version(dir, "fabric-loader-0.19.2-1.21.1", "1.21.1", ctx, kAddr, net.fetch());
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(net.requests,
              std::vector<std::string>{"https://meta.fabricmc.net/v2/versions/loader/1.21.1/0.19.2/profile/json"});
    EXPECT_TRUE(fs::exists(dir / "versions/fabric-loader-0.19.2-1.21.1/fabric-loader-0.19.2-1.21.1.json"));
    // Both descriptions name org.ow2.asm:asm, and the merged list keeps a single entry, the
    // profile's 9.7.1.
    ASSERT_EQ(v->libraries.size(), 1u);  // the profile's newer asm wins
    EXPECT_EQ(v->libraries[0].path, "org/ow2/asm/asm/9.7.1/asm-9.7.1.jar");
    EXPECT_EQ(v->game_jar, dir / "versions/1.21.1/1.21.1.jar");
    EXPECT_EQ(v->version_name, "fabric-loader-0.19.2-1.21.1");
    // jar, one library, the index, one object (the duplicate hash is taken once)
    EXPECT_EQ(net.files.size(), 4u);
    EXPECT_TRUE(fs::exists(dir / "assets/objects/01" / kHash));

    net.requests.clear();
    net.files.clear();
    // The first load kept the profile under versions/ and downloaded every file, so the second
    // load finds everything on disk.
    auto again = load_version(dir, "fabric-loader-0.19.2-1.21.1", "1.21.1", ctx, kAddr, net.fetch());
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(net.requests.empty());
    EXPECT_TRUE(net.files.empty());
}

TEST_F(LoadTest, MissingParentIsFetchedFromMojangAndKept) {
    net.docs["https://launchermeta.mojang.com/mc/game/version_manifest.json"] =
        R"({"versions":[{"id":"1.21.1","url":"https://piston-meta.mojang.com/v/1.21.1.json"}]})";
    net.docs["https://piston-meta.mojang.com/v/1.21.1.json"] = parent_doc();
    // With no child name the game version itself is loaded: one request for the version list, one
    // for the description it points to.
    ASSERT_TRUE(load_version(dir, std::nullopt, "1.21.1", ctx, kAddr, net.fetch()));
    EXPECT_EQ(net.requests.size(), 2u);
    EXPECT_TRUE(fs::exists(dir / "versions/1.21.1/1.21.1.json"));
    auto missing = load_version(dir, std::nullopt, "9.9", ctx, kAddr, net.fetch());
    // 9.9 is absent from the version list served above.
    EXPECT_EQ(missing.error(), "Version 9.9 introuvable chez Mojang");
}

TEST_F(LoadTest, LegacyAssetsRefusedBeforeAnyFetch) {
    // The description is kept under versions/ rather than the cache, so it can be read without any
    // request.
    qs::test::write_file(dir / "versions/1.6.4/1.6.4.json", parent_doc("legacy"));
    auto v = load_version(dir, std::nullopt, "1.6.4", ctx, kAddr, net.fetch());
    EXPECT_EQ(v.error(), "Les assets « legacy » (Minecraft avant 1.7) ne sont pas pris en charge.");
    EXPECT_TRUE(net.files.empty());
}

TEST_F(LoadTest, PresentFilesAreKeptAndFailuresSummarised) {
    qs::test::write_file(dir / "versions/1.21.1/1.21.1.json", parent_doc());
    // Existing objects are judged by presence and size, not content: "abcd" is 4 bytes like the
    // index entry, so the object is not downloaded again.
    qs::test::write_file(dir / "assets/objects/01" / kHash, "abcd");  // right size, other content: present
    net.failing.insert("https://libraries.minecraft.net/org/ow2/asm/asm/9.6/asm-9.6.jar");
    auto v = load_version(dir, std::nullopt, "1.21.1", ctx, kAddr, net.fetch());
    // Only the library fails, yet the whole load fails with a summary naming the jar's file name
    // and the batch's reason.
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(),
              "1 fichier(s) n'ont pas pu être téléchargés, par exemple : asm-9.6.jar (Empreinte "
              "SHA-1 invalide)");
    for (const auto& f : net.files) EXPECT_EQ(f.find(kHash), std::string::npos) << f;
}

TEST_F(LoadTest, OutsideNamesCannotLeaveTheGameFolder) {
    qs::test::write_file(dir / "versions/1.21.1/1.21.1.json",
          R"({"id":"1.21.1","assetIndex":{"id":"17","url":"https://piston-meta.mojang.com/17.json"},
              "downloads":{"client":{"url":"https://x/c.jar"}},
              "libraries":[{"name":"a:b:1","downloads":{"artifact":{"path":"../../../etc/evil.jar","url":"https://x/e.jar"}}}]})");
    // The library path climbs out of the game folder and is refused by name before the download
    // step.
    EXPECT_EQ(load_version(dir, std::nullopt, "1.21.1", ctx, kAddr, net.fetch()).error(),
              "Bibliothèque illisible : ../../../etc/evil.jar");
    // A child name containing ".." is refused as well.
    EXPECT_FALSE(load_version(dir, "../../x", "1.21.1", ctx, kAddr, net.fetch()));
    EXPECT_TRUE(net.files.empty());
}

// Documents read whole from the game folder (kept version descriptions, asset indexes) stop at a
// size far above any real one: a huge file is refused before it is read, not held in memory.
TEST_F(LoadTest, OversizedDocumentsAreRefusedUnread) {
    // 32 MiB is 33554432 bytes, and one more crosses the limit the error messages quote;
    // resize_file makes the file this long without writing data.
    const std::uintmax_t too_big = 32u * 1024 * 1024 + 1;  // sparse: nothing is written
    struct Case {
        const char* what;
        fs::path big;
        std::string want;
    };
    const Case cases[] = {
        {"kept version description", "versions/1.21.1/1.21.1.json",
         (dir / "versions" / "1.21.1" / "1.21.1.json").string() +
             " : fichier trop grand (plus de 33554432 octets)"},
        {"asset index", "assets/indexes/17.json",
         "Index d'assets illisible : fichier trop grand (plus de 33554432 octets)"},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty folder with a normal kept description, then oversizes
        // exactly one document.
        fs::remove_all(dir);
        qs::test::write_file(dir / "versions/1.21.1/1.21.1.json", parent_doc());
        qs::test::write_file(dir / c.big, "");
        fs::resize_file(dir / c.big, too_big);
        EXPECT_EQ(load_version(dir, std::nullopt, "1.21.1", ctx, kAddr, net.fetch()).error(),
                  c.want)
            << c.what;
    }
    // Both documents are found on disk, so neither case asks the network for anything.
    EXPECT_TRUE(net.requests.empty());
}

}  // namespace
