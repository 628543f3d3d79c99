// Signatures against the real minisign tool, version order, the release description, and the
// folder swap of a per-user install with real archives.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/files.hpp"
#include "support/journal_capture.hpp"
#include "update/update.hpp"

namespace fs = std::filesystem;
using qs::test::read_file;
using qs::test::write_file;
namespace up = qs::update;

namespace {

// Wraps the path in single quotes so the shell takes it as one word, spaces and other shell
// characters included.
std::string shell_quote(const fs::path& p) {
    return "'" + p.string() + "'";
}

// Returns the raw std::system status with both output streams sent to /dev/null. Callers compare
// it with 0, which is what a command that exited with code 0 yields, so any other exit code, a
// signal or a shell that could not start all read as failure.
int run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// Owns a fresh folder under /tmp for one test and removes it, with everything in it, when the
// test's scope ends. The error_code overload of remove_all keeps the destructor from throwing when
// removal fails.
class TempDir {
  public:
    TempDir() {
        // mkdtemp rewrites the six X's in place and returns a pointer into tmpl. The path is
        // copied into path_ before tmpl goes out of scope.
        char tmpl[] = "/tmp/qs-update-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// From here on this process sees what a file system without the exchange answers: renameat2
// with RENAME_EXCHANGE fails with EINVAL.
void without_exchange() {
    // Classic BPF run on each system call. It loads the call number; if that is not renameat2, it
    // jumps three instructions ahead to ALLOW. Otherwise it loads the 32-bit word at the fifth
    // argument, renameat2's flags. If any RENAME_EXCHANGE bit is set it returns EINVAL; if not, it
    // skips one instruction to ALLOW.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 4 * sizeof(__u64)),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_EXCHANGE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // The filter length is the instruction count of the program, six here.
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    // PR_SET_NO_NEW_PRIVS lets an unprivileged process install a seccomp filter. The filter then
    // holds for this process and its children for good, so it is only installed inside a
    // death-test child.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        // _Exit skips atexit handlers and gives the death test exit code 2 rather than the 0 it
        // expects. A filter that cannot be installed therefore fails the case instead of letting
        // it run unfiltered.
        std::_Exit(2);
    }
}

// Replaces line `index` (0-based) of a text with what `edit` makes of it.
std::string edit_line(const std::string& text, int index,
                      const std::function<std::string(std::string)>& edit) {
    // Rebuilds the text line by line from the position of each newline, and every line, the last
    // included, is written back followed by a newline. Example: edit_line("a\nb\n", 1, f) gives
    // "a\n" + f("b") + "\n".
    std::string out;
    std::size_t start = 0;
    for (int i = 0; start < text.size(); ++i) {
        const auto end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        out += (i == index ? edit(line) : line) + "\n";
        start = end + 1;
    }
    return out;
}

// Flips one byte inside the data a Base64 line carries.
std::string flip_in_base64(const std::string& line, std::size_t byte) {
    // Decodes the line and XORs the lowest bit of byte `byte`, then re-encodes it. The result is
    // still valid Base64 of the same length, and only the carried data differs. Callers pass lines
    // that decode and are longer than `byte` bytes.
    auto raw = up::base64_decode(line);
    (*raw)[byte] ^= 0x01;
    return up::base64_encode(*raw);
}

}  // namespace

// Every case is decided by our verifier and by `minisign -V` on the same files; both must
// agree with the expected verdict.
TEST(Minisign, AgreesWithTheRealToolOnEveryCase) {
    // The real tool is the oracle for every case below, so without it the test stops here instead
    // of checking our verifier alone.
    ASSERT_EQ(run("minisign -v"), 0) << "the minisign package is missing";
    TempDir dir;
    const auto d = dir.path();
    // The same content is signed three ways below. Each case then changes exactly one of the file,
    // the signature or the key.
    const std::string content = "quillstone-launcher archive " + std::string(4096, 'x');
    write_file(d / "file", content);
    // -W makes a key pair without a password, so the tool never stops to ask for one. Pairs a and
    // b are unrelated.
    ASSERT_EQ(
        run("minisign -G -W -p " + shell_quote(d / "a.pub") + " -s " + shell_quote(d / "a.sec")),
        0);
    ASSERT_EQ(
        run("minisign -G -W -p " + shell_quote(d / "b.pub") + " -s " + shell_quote(d / "b.sec")),
        0);
    // Default signing, the prehashed form, writes ED.sig with the trusted comment 'version 3.0.0'.
    // The trusted-comment case below edits that comment.
    ASSERT_EQ(run("minisign -S -s " + shell_quote(d / "a.sec") + " -m " + shell_quote(d / "file") +
                  " -x " + shell_quote(d / "ED.sig") + " -t 'version 3.0.0'"),
              0);
    // -l writes the legacy form of the signature with the same key into Ed.sig. Both forms must
    // verify against a.pub.
    ASSERT_EQ(run("minisign -S -l -s " + shell_quote(d / "a.sec") + " -m " +
                  shell_quote(d / "file") + " -x " + shell_quote(d / "Ed.sig")),
              0);
    // Signed with key b: well formed, but it must fail under key a.
    ASSERT_EQ(run("minisign -S -s " + shell_quote(d / "b.sec") + " -m " + shell_quote(d / "file") +
                  " -x " + shell_quote(d / "other.sig")),
              0);
    const auto pub = read_file(d / "a.pub");
    const auto ed = read_file(d / "ED.sig");
    const auto legacy = read_file(d / "Ed.sig");
    const auto fixtures = fs::path(QS_FIXTURES_DIR) / "minisign";
    std::string flipped = content;
    // Byte 100 lies inside the run of 'x' after the 28-character prefix. XOR 0x20 turns it into
    // 'X' (0x78 to 0x58), so the length stays the same and only one byte changes.
    flipped[100] ^= 0x20;

    struct Case {
        const char* name;
        std::string pub, sig, file;
        bool valid;
    };
    // Builds a signature by key b that names key a. The signature line is decoded, and its bytes 2
    // to 9 are replaced by bytes 2 to 9 of key a's public key line. The first 56 Base64 characters
    // of that line decode to 42 bytes. The line is then re-encoded. The signature is still b's, so
    // both verifiers must refuse it.
    const std::string other_key_id_forged =
        edit_line(read_file(d / "other.sig"), 1, [&](std::string l) {
            auto raw = *up::base64_decode(l);
            raw.replace(2, 8, up::base64_decode(pub.substr(pub.find('\n') + 1, 56))->substr(2, 8));
            return up::base64_encode(raw);
        });
    // Each case pairs a public key, a signature file and the file content with the verdict that
    // both verifiers must reach. The two published vectors come from fixture files instead of the
    // tool run above.
    const std::vector<Case> cases = {
        {"prehashed", pub, ed, content, true},
        {"legacy", pub, legacy, content, true},
        {"published legacy vector", read_file(fixtures / "minisign.pub"),
         read_file(fixtures / "test.legacy-Ed.minisig"), read_file(fixtures / "test.bin"), true},
        {"published prehashed vector", read_file(fixtures / "minisign.pub"),
         read_file(fixtures / "test.prehashed-ED.minisig"), read_file(fixtures / "test.bin"), true},
        {"file byte flipped, prehashed", pub, ed, flipped, false},
        {"file byte flipped, legacy", pub, legacy, flipped, false},
        {"file shortened", pub, ed, content.substr(0, content.size() - 1), false},
        {"signature byte flipped", pub,
         edit_line(ed, 1, [](std::string l) { return flip_in_base64(l, 40); }), content, false},
        {"trusted comment changed", pub,
         edit_line(ed, 2, [](std::string l) { return l.replace(l.size() - 1, 1, "1"); }), content,
         false},
        {"trusted comment signature flipped", pub,
         edit_line(ed, 3, [](std::string l) { return flip_in_base64(l, 7); }), content, false},
        {"another key", pub, read_file(d / "other.sig"), content, false},
        {"another key with this key's id", pub, other_key_id_forged, content, false},
        {"malformed public key", edit_line(pub, 1, [](std::string l) { return l.substr(0, 40); }),
         ed, content, false},
        {"public key of another algorithm",
         edit_line(pub, 1,
                   [](std::string l) {
                       // Replacing the second byte of the decoded key alters the algorithm marker
                       // the key starts with. Length and Base64 validity stay the same, so only
                       // the algorithm check can refuse it.
                       auto raw = *up::base64_decode(l);
                       raw[1] = 'X';
                       return up::base64_encode(raw);
                   }),
         ed, content, false},
        {"signature file without its trusted comment", pub,
         ed.substr(0, ed.find("trusted comment:")), content, false},
        {"signature line not Base64", pub,
         edit_line(ed, 1, [](std::string l) { return "!" + l.substr(1); }), content, false},
    };
    // Every case overwrites the same three files, so the tool and our parsers read exactly the
    // same bytes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(d / "case.pub", c.pub);
        write_file(d / "case.sig", c.sig);
        write_file(d / "case.file", c.file);
        // The oracle counts as valid only when minisign -V exits with 0.
        const bool oracle =
            run("minisign -V -q -p " + shell_quote(d / "case.pub") + " -x " +
                shell_quote(d / "case.sig") + " -m " + shell_quote(d / "case.file")) == 0;
        bool ours = false;
        std::string why;
        const auto key = up::parse_public_key(c.pub);
        const auto sig = up::parse_signature(c.sig);
        // The parse errors go into `why`, and the signature's error wins when both fail. A refusal
        // at any stage therefore carries a reason that the check below can require.
        if (!key) why = key.error();
        if (!sig) why = sig.error();
        // verify runs only when both key and signature parse. A refused verdict also fills `why`.
        if (key && sig) {
            const auto verdict = up::verify(c.file, *sig, *key);
            ours = verdict.has_value();
            if (!verdict) why = verdict.error();
        }
        // The tool is held to the expected verdict too. A wrongly built case then shows as a
        // disagreement with the tool, not only with our verifier.
        EXPECT_EQ(oracle, c.valid);
        EXPECT_EQ(ours, c.valid) << why;
        // Each refusal must come with a reason: an invalid case with an empty `why` fails.
        if (!c.valid) {
            EXPECT_FALSE(why.empty());
        }
    }
}

// The configured form of the key is one Base64 string holding the whole two-line public key file,
// its comment line included.
TEST(Minisign, ConfiguredKeyIsTheBase64OfTheTwoLineText) {
    const auto text = read_file(fs::path(QS_FIXTURES_DIR) / "minisign" / "minisign.pub");
    const auto configured = up::base64_encode(text);
    // Base64 turns every 3 bytes into 4 characters, so these 152 characters carry at most 114
    // bytes of the fixture text.
    EXPECT_EQ(configured.size(), 152u);
    const auto key = up::parse_configured_key(configured);
    ASSERT_TRUE(key) << key.error();
    // The 8-byte key id is printed as 16 uppercase hexadecimal digits.
    EXPECT_EQ(up::key_id_text(key->key_id), "E7620F1842B4E81F");
    // Refused: an empty string, the encoding with its first character dropped, the encoding with a
    // stray '=' appended, and the Base64 of the key line alone without its comment line.
    for (const std::string& bad : {std::string(), configured.substr(1), configured + "=",
                                   up::base64_encode(text.substr(text.find('\n') + 1))}) {
        const auto refused = up::parse_configured_key(bad);
        EXPECT_FALSE(refused) << bad;
        // Each refusal must name a reason.
        if (!refused) {
            EXPECT_FALSE(refused.error().empty());
        }
    }
}

// The last chain has majors of 2^64 and beyond, which no 64-bit unsigned integer holds, so compare
// must order numbers wider than that.
TEST(SemVer, PrecedenceFollowsSemanticVersioning) {
    // Each list is in strictly increasing order; the first is Semantic Versioning's own example.
    const std::vector<std::vector<std::string>> chains = {
        {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
         "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"},
        {"3.0.0-beta.3", "3.0.0-beta.10", "3.0.0", "3.0.1", "3.1.0", "10.0.0"},
        {"1.0.0-9", "1.0.0-10", "1.0.0-a", "1.0.0-a.0", "1.0.0-a-b"},
        {"9.0.0", "18446744073709551616.0.0", "99999999999999999999999.0.0"},
    };
    for (const auto& chain : chains) {
        // Every ordered pair of positions is compared, each version with itself too. This checks
        // that compare is antisymmetric and gives 0 only for the same version.
        for (std::size_t i = 0; i < chain.size(); ++i) {
            for (std::size_t j = 0; j < chain.size(); ++j) {
                const auto a = up::parse_semver(chain[i]), b = up::parse_semver(chain[j]);
                ASSERT_TRUE(a && b) << chain[i] << " " << chain[j];
                // The expected sign comes from the positions. For i=1 and j=5 in the first chain,
                // 1.0.0-alpha.1 against 1.0.0-beta.11 gives -1.
                const int expected = i < j ? -1 : i > j ? 1 : 0;
                EXPECT_EQ(up::compare(*a, *b), expected) << chain[i] << " vs " << chain[j];
            }
        }
    }
    // Build metadata takes no part in the order.
    EXPECT_EQ(up::compare(*up::parse_semver("1.0.0+20130313144700"),
                          *up::parse_semver("1.0.0+exp.sha.5114f85")),
              0);
}

TEST(SemVer, RefusesWhatIsNotAVersion) {
    // Refused: missing or extra parts; leading zeros in numbers and in numeric pre-release
    // identifiers; empty pre-release or build identifiers; a non-ASCII letter; surrounding
    // whitespace; a 'v' or '-' prefix; and a trailing newline.
    for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.02.0", "1.0.0-", "1.0.0-01",
                            "1.0.0-beta..1", "1.0.0-bêta", "1.0.0+", "1.0.0+a..b", " 1.0.0",
                            "1.0.0 ", "v1.0.0", "-1.0.0", "1.0.0-beta.3\n"}) {
        EXPECT_FALSE(up::parse_semver(bad)) << '"' << bad << '"';
    }
    // Accepted: all zeros, a pre-release of just 0, hyphens inside identifiers, a pre-release
    // followed by build metadata, and build metadata alone.
    for (const char* good :
         {"0.0.0", "1.0.0-0", "1.0.0-x-y.7z.92", "1.0.0-alpha+001", "1.0.0+21AF26D3"}) {
        EXPECT_TRUE(up::parse_semver(good)) << good;
    }
}

TEST(ReleaseDescription, ReadsTheTargetEntryOrSaysWhatIsWrong) {
    // The linux-x86_64 entry is the one read for this system, and its url and signature become the
    // release's.
    const std::string entry =
        R"("linux-x86_64":{"url":"https://files.example/a.tar.gz","signature":"c2ln"})";
    // Notes are kept. The other platform's entry and its http-less URL play no part in the result.
    const auto ok = up::parse_release(
        R"({"version":"3.0.0-beta.10","notes":"Corrections","pub_date":"2026-12-01T10:00:00Z","platforms":{)" +
        entry + R"(,"windows-x86_64":{"url":"https://x/y.msi","signature":"eA=="}}})");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->version, "3.0.0-beta.10");
    EXPECT_EQ(ok->notes, "Corrections");
    EXPECT_EQ(ok->url, "https://files.example/a.tar.gz");
    EXPECT_EQ(ok->signature, "c2ln");
    // The release parser drops a leading 'v', though parse_semver itself refuses "v1.0.0".
    EXPECT_EQ(up::parse_release(R"({"version":"v3.1.0","platforms":{)" + entry + "}}")->version,
              "3.1.0");
    // Another system only: readable (it may be older than ours), with nothing to download.
    const auto other = up::parse_release(
        R"({"version":"3.0.0","platforms":{"windows-x86_64":{"url":"https://x","signature":"eA=="}}})");
    ASSERT_TRUE(other);
    // An empty url is how a release with no entry for this system says there is nothing to
    // download.
    EXPECT_TRUE(other->url.empty());

    // Refused: text that is not JSON; a JSON array; no version; a numeric version; a two-part
    // version; no platforms; a plain http URL; an entry without a signature; and an entry that is
    // a string rather than an object.
    for (
        const std::string& bad : {
            std::string("not json"),
            std::string("[]"),
            R"({"platforms":{)" + entry + "}}",
            R"({"version":3,"platforms":{)" + entry + "}}",
            R"({"version":"3.0","platforms":{)" + entry + "}}",
            std::string(R"({"version":"3.0.0"})"),
            std::string(
                R"({"version":"3.0.0","platforms":{"linux-x86_64":{"url":"http://x/a.tar.gz","signature":"eA=="}}})"),
            std::string(
                R"({"version":"3.0.0","platforms":{"linux-x86_64":{"url":"https://x/a.tar.gz"}}})"),
            std::string(R"({"version":"3.0.0","platforms":{"linux-x86_64":"https://x"}})"),
        }) {
        const auto r = up::parse_release(bad);
        EXPECT_FALSE(r) << bad;
        // Each refusal must name a reason.
        if (!r) {
            EXPECT_FALSE(r.error().empty());
        }
    }
}

// ---- The per-user tree and the folder swap.

namespace {

// The contents list written by the same script the packaging uses.
void list_contents(const fs::path& tree, const std::string& version) {
    // The script is found two levels above the fixtures folder, under packaging/.
    const fs::path script =
        fs::path(QS_FIXTURES_DIR) / ".." / ".." / "packaging" / "archive_contents.cmake";
    // cmake -P runs the script with TREE and VERSION defined. A failed run is recorded, but the
    // ASSERT returns from this helper only, so the calling test goes on.
    ASSERT_EQ(run("cmake -DTREE=" + shell_quote(tree) + " -DVERSION=" + version + " -P " +
                  shell_quote(script)),
              0);
}

// A launcher tree as the per-user archive holds it, packed with the system's tar.
std::string make_archive(const fs::path& work, const std::string& top,
                         const std::function<void(const fs::path&)>& fill) {
    // The tree is built under work/src/<top> and packed from src, so every entry name starts with
    // top/. src is cleared first so that files from an earlier call never enter this archive.
    const auto src = work / "src";
    fs::remove_all(src);
    fs::create_directories(src / top);
    fill(src / top);
    // Each call overwrites work/archive.tar.gz. The returned string holds the bytes read at that
    // moment, so earlier archives are unaffected by later calls.
    const auto out = work / "archive.tar.gz";
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(run("tar -czf " + shell_quote(out) + " -C " + shell_quote(src) + " " + top), 0);
    return read_file(out);
}

// An archive with names tar would not write: a good tree plus the given entries (regular
// files, or links to `link_target` when given: symbolic, or hard links carrying data).
std::string crafted(const std::vector<std::string>& names, const std::string& link_target = {},
                    bool hard = false) {
    // The archive is written into a fixed 64 KiB buffer. libarchive reports the bytes used, and
    // the string is cut to that size at the end, which holds while the entries stay this small.
    std::string out(64 * 1024, '\0');
    std::size_t used = 0;
    archive* a = archive_write_new();
    // pax restricted writes plain ustar headers and adds pax extended headers only when an entry
    // needs them, such as for a non-ASCII name.
    archive_write_set_format_pax_restricted(a);
    // Hard-link archives stay uncompressed because their headers are patched below in the raw tar
    // blocks.
    if (!hard) archive_write_add_filter_gzip(a);
    archive_write_open_memory(a, out.data(), out.size(), &used);
    // Writes one entry: a regular file holding `body` when there is no link, a symbolic link with
    // no data, or a hard link that still carries `body` as data. `mode` gives the permission bits.
    const auto add = [&](const std::string& name, const std::string& body, int mode,
                         const std::string& link) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        // Data goes with plain files and hard links. Only symbolic links get size 0 and no body.
        const bool data = link.empty() || hard;
        archive_entry_set_filetype(e, link.empty() || hard ? AE_IFREG : AE_IFLNK);
        if (!link.empty()) {
            if (hard) {
                archive_entry_set_hardlink(e, link.c_str());
            } else {
                archive_entry_set_symlink(e, link.c_str());
            }
        }
        archive_entry_set_perm(e, mode);
        archive_entry_set_size(e, data ? static_cast<la_int64_t>(body.size()) : 0);
        archive_write_header(a, e);
        if (data) archive_write_data(a, body.data(), body.size());
        archive_entry_free(e);
    };
    // A valid executable program comes first, so each case differs from an acceptable tree only by
    // the entries it names.
    add("q/bin/quillstone-launcher", "#!/bin/sh\n", 0755, "");
    // Every given name gets the same body and mode, pointing at `link_target` when one is given.
    for (const auto& name : names) add(name, "overwritten", 0644, link_target);
    archive_write_close(a);
    archive_write_free(a);
    out.resize(used);
    if (hard) {
        // Tar stores no file type for a hard link: readers take it from the mode field, which
        // libarchive writes without type bits. A crafted archive writes them (regular file).
        for (std::size_t at = 0; at + 512 <= out.size(); at += 512) {
            if (out[at + 156] != '1') continue;
            // The 8-byte mode field at offset 100 becomes the octal text 0100644 plus a NUL: the
            // regular-file type together with permissions 0644.
            out.replace(at + 100, 8, std::string("0100644") + '\0');
            // The 8-byte checksum field at offset 148 is set to spaces first, because the tar
            // checksum is the sum of all 512 header bytes with that field counted as spaces.
            out.replace(at + 148, 8, std::string(8, ' '));
            unsigned sum = 0;
            for (std::size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(out[at + i]);
            char field[8];
            // Written back as six octal digits and a NUL, with the eighth byte left a space. A sum
            // of 4000, for example, gives the field 007640.
            std::snprintf(field, sizeof field, "%06o", sum);
            out.replace(at + 148, 7, std::string(field, 6) + '\0');
        }
    }
    return out;
}

// A program that answers --version with `version`, and otherwise does what `body` says.
std::string program_text(const std::string& marker, const std::string& version,
                         const std::string& body = "") {
    // A shell script. Its marker comment tells old and new programs apart even when they give the
    // same version. `--version` prints `version` and exits 0, and any other call falls through to
    // `body`.
    return "#!/bin/sh\n# " + marker + "\n[ \"$1\" = --version ] && { echo '" + version +
           "'; exit 0; }\n" + body;
}

// Mode 0755 is needed because the swap refuses a program that is not executable, as the "program
// not executable" case shows.
void write_program(const fs::path& root, const std::string& text) {
    write_file(root / "bin" / "quillstone-launcher", text);
    fs::permissions(root / "bin" / "quillstone-launcher", fs::perms(0755));
}

// The program, a desktop entry, and (unless `version` is empty) the contents list.
void good_tree(const fs::path& root, const std::string& marker,
               const std::string& version = "3.0.0-beta.3") {
    write_program(root, program_text(marker, version));
    write_file(root / "share" / "applications" / "launcher.desktop", "[Desktop Entry]\n");
    // The list is written last, once the program and desktop entry exist, so it names both. An
    // empty version leaves the tree without a list.
    if (!version.empty()) list_contents(root, version);
}

// beta.10 is newer than beta.3 because the last identifiers compare as numbers, although as plain
// text "10" sorts before "3".
constexpr const char* kOld = "3.0.0-beta.3";
constexpr const char* kNew = "3.0.0-beta.10";

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    // Sorted so that comparisons with expected vectors do not depend on the order of the directory
    // listing.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(SelfInstall, ContentsListIsReadStrictly) {
    // A list is a format header, a version line, and one path per line, with folders ending in
    // '/'.
    const std::string head = "quillstone-launcher archive-contents 1\nversion 3.1.0\n";
    const std::string needed =
        "bin/\nbin/quillstone-launcher\nshare/quillstone-launcher/archive-contents\n";
    // Five paths: the three required ones plus share/ and share/quillstone-launcher/. share/ comes
    // after its own child, an order the parser accepts.
    const auto ok = up::parse_contents(head + needed + "share/\nshare/quillstone-launcher/\n");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->version, "3.1.0");
    EXPECT_EQ(ok->paths.size(), 5u);
    // Each refusal breaks one rule: a header of another format version; a missing or two-part
    // version; a path leaving the tree; an absolute path; an empty piece; a path listed twice; and
    // a list that omits the program or itself.
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"other header", "quillstone-launcher archive-contents 2\nversion 3.1.0\n" + needed},
             {"no version", "quillstone-launcher archive-contents 1\n" + needed},
             {"bad version", "quillstone-launcher archive-contents 1\nversion 3.1\n" + needed},
             {"leaves the tree", head + needed + "share/../../x\n"},
             {"absolute", head + needed + "/etc/passwd\n"},
             {"empty piece", head + needed + "share//x\n"},
             {"twice", head + needed + "bin/\n"},
             {"program not listed", head + "share/quillstone-launcher/archive-contents\n"},
             {"list not listed", head + "bin/quillstone-launcher\n"},
         }) {
        EXPECT_FALSE(up::parse_contents(text)) << name;
    }
}

// A folder is the launcher's own when it holds the contents list and nothing else; the first
// foreign entry is named.
TEST(SelfInstall, TreeCheckNamesWhatIsNotOurs) {
    TempDir dir;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        const char* why;  // part of the error; empty: the tree is ours
    };
    // A case with an empty `why` must be accepted. Any other must be refused with an error that
    // contains `why`.
    const std::vector<Case> cases = {
        {"as unpacked", [](const fs::path&) {}, ""},
        {"a listed file removed",
         [](const fs::path& t) { fs::remove(t / "share" / "applications" / "launcher.desktop"); },
         ""},
        {"no contents list", [](const fs::path& t) { fs::remove(t / up::kContentsFile); },
         "pas de share/quillstone-launcher/archive-contents"},
        {"another program's file",
         [](const fs::path& t) { write_file(t / "bin" / "other-tool", "x"); },
         "bin/other-tool n'a pas été posé"},
        {"another program's folder",
         [](const fs::path& t) { fs::create_directories(t / "share" / "other-app"); },
         "share/other-app/ n'a pas été posé"},
        {"a link",
         [](const fs::path& t) {
             // A symbolic link, even inside a listed folder, is neither a file nor a folder to the
             // check.
             fs::create_symlink("/etc", t / "share" / "applications" / "etc");
         },
         "ni un fichier ni un dossier"},
        {"the list is a link",
         [&](const fs::path& t) {
             // The list is moved out of the tree and linked back, so its content stays readable
             // through the link. The check still refuses it because the entry itself is a link.
             fs::rename(t / up::kContentsFile, dir.path() / "list");
             fs::create_symlink(dir.path() / "list", t / up::kContentsFile);
         },
         "ni un fichier ni un dossier"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tree = dir.path() / "q";
        // Each case starts from a fresh tree. The moved list is removed too, so the link case
        // leaves nothing for the next one.
        fs::remove_all(tree);
        fs::remove(dir.path() / "list");
        good_tree(tree, "x");
        c.change(tree);
        const auto checked = up::check_tree(tree);
        // A listed file that is missing still passes this check, which only looks for entries the
        // list does not name.
        if (std::string(c.why).empty()) {
            ASSERT_TRUE(checked) << checked.error();
            EXPECT_EQ(checked->version, "3.0.0-beta.3");
        } else {
            ASSERT_FALSE(checked);
            EXPECT_NE(checked.error().find(c.why), std::string::npos) << checked.error();
        }
    }
    // A complete check also wants every listed entry.
    const auto tree = dir.path() / "q";
    fs::remove_all(tree);
    good_tree(tree, "x");
    // With complete=true every listed entry must also be present, so removing the desktop entry
    // turns the verdict.
    EXPECT_TRUE(up::check_tree(tree, /*complete=*/true));
    fs::remove(tree / "share" / "applications" / "launcher.desktop");
    EXPECT_FALSE(up::check_tree(tree, /*complete=*/true));
}

// The places players put programs: the folder above bin/ holds other programs' files (and, for
// ~/.local, every application's data with our own data folder). None of them is ever taken for
// the launcher's tree; only a tree of its own is.
TEST(SelfInstall, OnlyATreeOfItsOwnIsEverReplaced) {
    TempDir dir;
    const auto home = dir.path() / "home";
    const auto archive_dir = dir.path() / "archive";
    // The archive's single top folder carries the version in its name, as the per-user archive
    // does.
    good_tree(archive_dir / "quillstone-launcher-3.0.0-beta.3", "ours");
    const auto archive = archive_dir / "q.tar.gz";
    ASSERT_EQ(run("tar -czf " + shell_quote(archive) + " -C " + shell_quote(archive_dir) +
                  " quillstone-launcher-3.0.0-beta.3"),
              0);
    // With strip, the top folder is dropped, and bin/ and share/ land straight in `into` among
    // whatever is already there.
    const auto unpack = [&](const fs::path& into, bool strip) {
        fs::create_directories(into);
        ASSERT_EQ(run("tar -xzf " + shell_quote(archive) + " -C " + shell_quote(into) +
                      (strip ? " --strip-components=1" : "")),
                  0);
    };
    struct Case {
        const char* name;
        std::function<void()> lay_out;
        fs::path program;
        up::Installer::Kind kind;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"program copied to ~/.local/bin",
         [&] {
             write_file(home / ".local/bin/quillstone-launcher", "#!/bin/sh\n");
             write_file(home / ".local/bin/other-tool", "#!/bin/sh\n");
             write_file(home / ".local/share/brambleton-launcher/logs/launcher.log", "x");
         },
         home / ".local/bin/quillstone-launcher", up::Installer::Kind::not_installed,
         "pas de share/quillstone-launcher/archive-contents"},
        {"archive unpacked into ~/.local with --strip-components=1",
         [&] {
             // The archive's own entries are now mixed into ~/.local, next to another tool and the
             // launcher's data folder, which the list does not name.
             unpack(home / ".local", true);
             write_file(home / ".local/bin/other-tool", "#!/bin/sh\n");
             write_file(home / ".local/share/brambleton-launcher/logs/launcher.log", "x");
         },
         home / ".local/bin/quillstone-launcher", up::Installer::Kind::not_installed,
         "n'a pas été posé par l'archive du launcher"},
        {"archive unpacked into ~/Games, program in ~/Games/bin",
         [&] {
             unpack(home / "Games", true);
             write_file(home / "Games/other-game/save.dat", "x");
         },
         home / "Games/bin/quillstone-launcher", up::Installer::Kind::not_installed,
         "other-game/ n'a pas été posé"},
        {"archive unpacked into ~/Games as it is",
         [&] {
             // Unpacked without strip, the tree sits in its own versioned folder, so the other
             // game beside it does not matter.
             unpack(home / "Games", false);
             write_file(home / "Games/other-game/save.dat", "x");
         },
         home / "Games/quillstone-launcher-3.0.0-beta.3/bin/quillstone-launcher",
         up::Installer::Kind::per_user, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // home is removed before each layout, so no case sees files left by another.
        fs::remove_all(home);
        c.lay_out();
        bool restarted = false;
        // The restart callback records whether it is called. Building an installer must never
        // restart anything, whatever its kind.
        const auto installer = up::installer_for(c.program, [&](const fs::path&) {
            restarted = true;
            return std::optional<std::string>();
        });
        EXPECT_EQ(installer.kind, c.kind);
        // find on an empty `why` returns 0, so the per-user case passes with any explanation.
        EXPECT_NE(installer.why.find(c.why), std::string::npos) << installer.why;
        // Only a per-user installer carries an install function.
        EXPECT_EQ(static_cast<bool>(installer.install), c.kind == up::Installer::Kind::per_user);
        EXPECT_FALSE(restarted);
    }
}

TEST(SelfInstall, SwapsTheWholeTreeInPlaceAndLeavesNothingBeside) {
    TempDir dir;
    const auto tree = dir.path() / "apps" / "quillstone-launcher-3.0.0-beta.3";
    good_tree(tree, "old");
    write_file(tree / "share" / "only-in-old", "x");
    // only-in-old was written after good_tree listed the tree. Listing again makes it part of the
    // old tree's own contents, so the check before the swap accepts it.
    list_contents(tree, "3.0.0-beta.3");
    // The archive's top folder is named for beta.10, while the tree keeps its beta.3 folder name:
    // only the contents are exchanged.
    const auto archive = make_archive(dir.path(), "quillstone-launcher-3.0.0-beta.10",
                                      [](const fs::path& r) { good_tree(r, "new", kNew); });

    // The exchange puts the new tree in place and keeps the old one beside it under the name in
    // `old_tree`.
    const auto exchange = up::swap_in_archive(tree, archive, kNew);
    ASSERT_TRUE(exchange) << exchange.error();
    EXPECT_EQ(read_file(tree / "bin" / "quillstone-launcher"), program_text("new", kNew));
    EXPECT_FALSE(fs::exists(tree / "share" / "only-in-old"));
    // The old tree waits beside until the new program has said it runs.
    EXPECT_EQ(read_file(exchange->old_tree / "share" / "only-in-old"), "x");
    // Keeping the new tree is what removes the old one from beside it.
    up::keep_new_tree(*exchange);
    EXPECT_TRUE(fs::exists(tree / "share" / "applications" / "launcher.desktop"));
    // The program's owner execute bit survives unpacking and the exchange.
    EXPECT_NE(
        fs::status(tree / "bin" / "quillstone-launcher").permissions() & fs::perms::owner_exec,
        fs::perms::none);
    // The new tree passes the next update's check, as the version it was offered as.
    const auto contents = up::check_tree(tree);
    ASSERT_TRUE(contents) << contents.error();
    EXPECT_EQ(contents->version, kNew);
    // Only the tree itself is left in its folder.
    EXPECT_EQ(names_in(tree.parent_path()), std::vector<std::string>{tree.filename()});
}

TEST(SelfInstall, RefusesABadArchiveAndKeepsTheOldTree) {
    TempDir dir;
    const auto tree = dir.path() / "apps" / "quillstone-launcher-3.0.0-beta.3";
    good_tree(tree, "old");
    struct Case {
        const char* name;
        std::function<std::string()> archive;
        const char* why;  // part of the expected error text
        std::chrono::milliseconds limit = up::kProgramCheckLimit;
    };
    const auto w = dir.path();
    // A file outside the tree that a hard link entry could write through to. It must keep its
    // bytes after every case.
    write_file(w / "victim", "the player's");
    // The new program as a release built for a newer system is here: it needs a library this
    // system does not have (the system's `true`, its needed C library renamed).
    const auto needs_missing_library = [&] {
        // Each occurrence of libc.so.6 is replaced by a name of the same nine bytes, so no offset
        // inside the ELF file moves. The dynamic loader then cannot find the library, and the
        // program does not start.
        auto elf = read_file("/usr/bin/true");
        for (auto at = elf.find("libc.so.6"); at != std::string::npos;
             at = elf.find("libc.so.6", at)) {
            elf.replace(at, 9, "libQ.so.6");
        }
        return make_archive(w, "q", [&](const fs::path& r) {
            good_tree(r, "new", kNew);
            write_program(r, elf);
        });
    };
    // Returns a maker, not an archive. It captures w by reference and body by copy, so the archive
    // is built only when the loop calls it.
    const auto with_program = [&](std::string body) {
        return [&w, body] {
            return make_archive(w, "q", [&](const fs::path& r) {
                good_tree(r, "new", kNew);
                write_program(r, body);
            });
        };
    };
    // A complete, valid tree that only claims `version`. With kNew it is the archive that finally
    // installs.
    const auto good = [&](const std::string& version) {
        return [&w, version] {
            return make_archive(w, "q", [&](const fs::path& r) { good_tree(r, "new", version); });
        };
    };
    const std::vector<Case> cases = {
        {"no program",
         [&] {
             return make_archive(w, "q",
                                 [](const fs::path& r) { write_file(r / "share" / "x", "x"); });
         },
         "exécutable"},
        {"program not executable",
         [&] {
             return make_archive(w, "q", [](const fs::path& r) {
                 write_file(r / "bin" / "quillstone-launcher", "x");
             });
         },
         "exécutable"},
        {"program is a link",
         [&] {
             return make_archive(w, "q", [](const fs::path& r) {
                 fs::create_directories(r / "bin");
                 fs::create_symlink("/bin/sh", r / "bin" / "quillstone-launcher");
             });
         },
         "ni fichier ni dossier"},
        {"two top folders",
         [&] {
             // Two complete trees side by side in one archive. Having two top folders alone must
             // be refused.
             const auto src = w / "two";
             good_tree(src / "a", "a", kNew);
             good_tree(src / "b", "b", kNew);
             EXPECT_EQ(run("tar -czf " + shell_quote(w / "two.tar.gz") + " -C " + shell_quote(src) +
                           " a b"),
                       0);
             return read_file(w / "two.tar.gz");
         },
         "chemin refusé"},
        {"entry leaving the folder", [] { return crafted({"q/bin/../../evil-outside"}); },
         "chemin refusé"},
        {"absolute entry", [&] { return crafted({(w / "evil-outside").string()}); },
         "chemin refusé"},
        {"link entry", [] { return crafted({"q/share/link"}, "/etc"); }, "ni fichier ni dossier"},
        // A hard link with data (kept by readers of a pax archive, which a non-ASCII name
        // makes) would write through to the file it names.
        {"hard link to a file outside",
         [&] { return crafted({"q/share/lien-é"}, (w / "victim").string(), true); },
         "entrée refusée dans l'archive (lien)"},
        {"hard link inside the folder",
         [&] { return crafted({"q/share/link"}, "q/bin/quillstone-launcher", true); },
         "entrée refusée dans l'archive (lien)"},
        {"not an archive", [] { return std::string("PK\x03\x04 nothing"); }, "archive illisible"},
        {"truncated archive",
         [&] {
             // Half of the gzip stream of a tree with a large file, cut before its end.
             auto a = make_archive(w, "q", [](const fs::path& r) {
                 good_tree(r, "x", kNew);
                 write_file(r / "share" / "big", std::string(200000, 'z'));
             });
             return a.substr(0, a.size() / 2);
         },
         "archive illisible"},
        {"no contents list",
         [&] { return make_archive(w, "q", [](const fs::path& r) { good_tree(r, "new", ""); }); },
         "archive incohérente (pas de share/quillstone-launcher/archive-contents"},
        {"a file the list leaves out",
         [&] {
             return make_archive(w, "q", [](const fs::path& r) {
                 good_tree(r, "new", kNew);
                 write_file(r / "share" / "unlisted", "x");
             });
         },
         "share/unlisted n'a pas été posé"},
        {"a listed file missing",
         [&] {
             return make_archive(w, "q", [](const fs::path& r) {
                 good_tree(r, "new", kNew);
                 fs::remove(r / "share" / "applications" / "launcher.desktop");
             });
         },
         "manquent"},
        // A description offering another version than the signed archive holds.
        {"older than offered", good("3.0.0-beta.4"),
         "la version de l'archive (3.0.0-beta.4) n'est pas celle annoncée (3.0.0-beta.10)"},
        {"newer than offered", good("9.0.0"),
         "la version de l'archive (9.0.0) n'est pas celle annoncée"},
        // Same precedence, another version: build metadata counts.
        {"build metadata not offered", good(std::string(kNew) + "+linux.glibc2.41"),
         "la version de l'archive (3.0.0-beta.10+linux.glibc2.41) n'est pas celle annoncée"},
        {"program needs a library this system lacks", needs_missing_library,
         "le nouveau programme ne démarre pas (code 127 : "},
        {"program says another version", with_program(program_text("new", "3.0.0-beta.9")),
         "le nouveau programme se dit en version « 3.0.0-beta.9 » au lieu de 3.0.0-beta.10"},
        {"program fails", with_program("#!/bin/sh\necho 'cannot open display' >&2\nexit 3\n"),
         "le nouveau programme ne démarre pas (code 3 : cannot open display)"},
        {"program never ends", with_program("#!/bin/sh\nexec sleep 600\n"),
         "le nouveau programme ne démarre pas (pas de fin en 1 s)",
         std::chrono::milliseconds(1000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every archive is offered as kNew, with the case's own time limit for trying the new
        // program.
        auto exchange = up::swap_in_archive(tree, c.archive(), kNew, c.limit);
        // An unexpected install is reported, and the old tree is rebuilt so the remaining cases
        // start from the same state.
        if (exchange) {
            ADD_FAILURE() << "installed";
            up::keep_new_tree(*exchange);
            fs::remove_all(tree);
            good_tree(tree, "old");
            continue;
        }
        EXPECT_NE(exchange.error().find(c.why), std::string::npos) << exchange.error();
        // After any refusal the old program is untouched, nothing was written outside the tree or
        // through a link, and no staging folder is left beside the tree.
        EXPECT_EQ(read_file(tree / "bin" / "quillstone-launcher"), program_text("old", kOld));
        EXPECT_FALSE(fs::exists(w / "evil-outside"));
        EXPECT_EQ(read_file(w / "victim"), "the player's");
        EXPECT_FALSE(fs::exists(tree.parent_path() / "evil-outside"));
        EXPECT_EQ(names_in(tree.parent_path()), std::vector<std::string>{tree.filename()})
            << "a staging folder was left behind";
    }
    // The same good archive installs once the version matches.
    EXPECT_TRUE(up::swap_in_archive(tree, good(kNew)(), kNew));
}

// Something of another program put in the tree after the start: the tree is not exchanged.
TEST(SelfInstall, TreeThatNoLongerIsOursIsLeftAlone) {
    TempDir dir;
    const auto tree = dir.path() / "apps" / "q";
    good_tree(tree, "old");
    // Written after good_tree listed the tree, so the list does not name it and the tree is no
    // longer the launcher's alone.
    write_file(tree / "share" / "notes.txt", "the player's");
    const auto archive =
        make_archive(dir.path(), "q", [](const fs::path& r) { good_tree(r, "new", kNew); });
    const auto exchange = up::swap_in_archive(tree, archive, kNew);
    ASSERT_FALSE(exchange);
    EXPECT_NE(exchange.error().find("share/notes.txt n'a pas été posé"), std::string::npos)
        << exchange.error();
    EXPECT_EQ(read_file(tree / "share" / "notes.txt"), "the player's");
    EXPECT_EQ(read_file(tree / "bin" / "quillstone-launcher"), program_text("old", kOld));
    // Nothing was staged or left beside the tree.
    EXPECT_EQ(names_in(tree.parent_path()), std::vector<std::string>{"q"});
}

// The check of the current tree is the last step before the exchange: what arrives in the tree
// while the new program is tried and flushed (here, put there by the new program's own run) is
// seen, and nothing is exchanged or removed.
TEST(SelfInstall, TreeIsCheckedAfterTheSlowSteps) {
    TempDir dir;
    const auto tree = dir.path() / "apps" / "q";
    good_tree(tree, "old");
    const auto late = tree / "share" / "late.txt";
    const auto archive = make_archive(dir.path(), "q", [&](const fs::path& r) {
        good_tree(r, "new", kNew);
        // The new program writes late.txt into the installed tree each time it runs, the --version
        // trial included. It then prints kNew, so the version check passes and only the final tree
        // check can see the file. In the shell, \' is an escaped quote, so echo writes "the
        // player's".
        write_program(r, "#!/bin/sh\necho the player\\'s > '" + late.string() + "'\necho " +
                             std::string(kNew) + "\n");
    });
    const auto exchange = up::swap_in_archive(tree, archive, kNew);
    ASSERT_FALSE(exchange);
    EXPECT_NE(exchange.error().find("le dossier du launcher n'est plus le sien (share/late.txt"),
              std::string::npos)
        << exchange.error();
    // The file's presence proves the new program was run before the check that refused the swap.
    EXPECT_EQ(read_file(late), "the player's\n");
    EXPECT_EQ(read_file(tree / "bin" / "quillstone-launcher"), program_text("old", kOld));
    EXPECT_EQ(names_in(tree.parent_path()), std::vector<std::string>{"q"});
}

TEST(SelfInstall, ExchangeProbeLeavesNothingBeside) {
    TempDir dir;
    const auto tree = dir.path() / "q";
    good_tree(tree, "x");
    // nullopt means the exchange is supported. The probe's scratch entries must all be gone
    // afterwards.
    EXPECT_EQ(up::probe_exchange(tree), std::nullopt);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"q"});
}

// A file system without the exchange, as the kernel reports it (EINVAL for RENAME_EXCHANGE):
// the probe says so before anything is downloaded. Run in a child process that installs a
// seccomp filter giving that answer.
TEST(SelfInstall, ExchangeProbeSeesAFileSystemWithoutTheExchange) {
    TempDir dir;
    const auto tree = dir.path() / "q";
    good_tree(tree, "x");
    // No restart callback is given, because this test only uses the probe.
    const auto installer = up::installer_for(tree / "bin" / "quillstone-launcher", {});
    ASSERT_EQ(installer.kind, up::Installer::Kind::per_user);
    ASSERT_TRUE(installer.probe);
    // The death test runs the block in a child process, so the seccomp filter never reaches the
    // other tests. Exit code 0 requires both the expected message and no leftover entry.
    EXPECT_EXIT(
        {
            without_exchange();
            const auto why = installer.probe();
            const bool said =
                why && why->find("échange atomique non pris en charge") != std::string::npos;
            std::exit(said && names_in(dir.path()) == std::vector<std::string>{"q"} ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SelfInstall, TreeIsTheParentOfBinAndLeftoversOfEndedProcessesAreCleaned) {
    // The tree is the folder above bin/, and only when the program is named quillstone-launcher
    // and sits in a folder named bin.
    EXPECT_EQ(up::installed_tree("/home/a/apps/q-3/bin/quillstone-launcher"),
              fs::path("/home/a/apps/q-3"));
    EXPECT_FALSE(up::installed_tree("/home/a/build/src/quillstone-launcher"));
    EXPECT_FALSE(up::installed_tree("/home/a/apps/q-3/bin/other"));

    TempDir dir;
    const auto tree = dir.path() / "q";
    good_tree(tree, "x");
    EXPECT_EQ(up::install_kind(tree), up::Installer::Kind::per_user);
    // System prefixes, and a path given with "..", count as a package manager's install.
    for (const char* system : {"/usr", "/usr/local/games/quillstone", "/usr/lib/../lib"}) {
        EXPECT_EQ(up::install_kind(system), up::Installer::Kind::package_manager) << system;
    }
    // A tree that does not exist is never taken for a per-user install.
    EXPECT_EQ(up::install_kind(dir.path() / "missing" / "tree"),
              up::Installer::Kind::package_manager);
    // Leftovers are named ".<tree name>.update-<pid>". Only those whose process has ended, or is
    // this process itself, are removed.
    const auto ended = dir.path() / ".q.update-999999999";                       // no such process
    const auto alive = dir.path() / (".q.update-" + std::to_string(getppid()));  // our parent runs
    const auto own = dir.path() / (".q.update-" + std::to_string(getpid()));     // an earlier try
    // A leftover of another tree name is not this tree's, so it stays.
    const auto unrelated = dir.path() / ".other.update-1";
    for (const auto& p : {ended, alive, own, unrelated}) good_tree(p, "y");
    up::clean_leftovers(tree);
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_FALSE(fs::exists(own));
    EXPECT_TRUE(fs::exists(alive));
    EXPECT_TRUE(fs::exists(unrelated));
    EXPECT_TRUE(fs::exists(tree / "bin" / "quillstone-launcher"));
}

// After the exchange the old tree waits beside the new one until the new program, started for
// real, says it runs: then only what the old list names is removed; a program that ends or
// stays silent instead gets the old tree back, « échec » in the journal, the failure
// remembered, and the old program started in its place.
TEST(SelfInstall, NewProgramMustSayItRunsOrTheOldTreeComesBack) {
    TempDir dir;
    auto& journal = qs::test::JournalCapture::instance();
    const auto tree = dir.path() / "apps" / "q";
    const auto marks = dir.path() / "marks";
    fs::create_directories(marks);
    // Both programs leave a mark when started for real (not for --version).
    const auto mark = [&](const std::string& name) {
        return "touch '" + (marks / name).string() + "'\n";
    };
    struct Case {
        const char* name;
        // The new program signals that it runs by writing its version to file descriptor 3.
        std::string new_body;  // after the --version answer
        bool runs;
        const char* why;
        std::chrono::milliseconds limit = up::kNewProgramLimit;
    };
    const std::vector<Case> cases = {
        {"says it runs", mark("new") + "echo " + std::string(kNew) + " >&3\n", true, ""},
        {"ends at once", mark("new") + "exit 127\n", false,
         "échec (le nouveau programme n'a pas démarré (arrêté avec le code 127), ancienne "
         "version remise en place)"},
        {"stays silent", mark("new") + "exec sleep 600\n", false,
         "échec (le nouveau programme n'a pas démarré (aucun signe de vie en 1 s), ancienne "
         "version remise en place)",
         std::chrono::seconds(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds the old tree with a program that leaves the "old" mark, and clears
        // both marks.
        fs::remove_all(dir.path() / "apps");
        for (const auto& m : {"new", "old"}) fs::remove(marks / m);
        good_tree(tree, "old");
        write_program(tree, program_text("old", kOld, mark("old")));
        list_contents(tree, kOld);
        const auto archive = make_archive(dir.path(), "q", [&](const fs::path& r) {
            good_tree(r, "new", kNew);
            write_program(r, program_text("new", kNew, c.new_body));
        });
        const auto record = dir.path() / "update-failed.json";
        fs::remove(record);
        std::vector<fs::path> restarts;
        // The restart callback records the program path asked for and reports no error.
        const auto installer = up::installer_for(tree / "bin" / "quillstone-launcher",
                                                 [&](const fs::path& p) {
                                                     restarts.push_back(p);
                                                     return std::optional<std::string>();
                                                 });
        ASSERT_TRUE(installer.install);
        up::Offer offer;
        offer.release.version = kNew;
        offer.failure_record = record;
        // install returns nullopt on success and asks for exactly one restart, of the program in
        // the tree.
        ASSERT_EQ(installer.install(archive, offer), std::nullopt);
        ASSERT_EQ(restarts, std::vector<fs::path>{tree / "bin" / "quillstone-launcher"});
        // The tree and the old tree beside it.
        EXPECT_EQ(names_in(tree.parent_path()).size(), 2u) << "the old tree waits beside";

        // Only journal lines written from here on are checked.
        const auto from = journal.lines().size();
        const auto started = up::start_installed(restarts[0], {}, c.limit);
        EXPECT_TRUE(started) << started.error();
        const auto lines = journal.lines();
        std::string said;
        for (auto i = from; i < lines.size(); ++i) said += lines[i] + "\n";
        // Waits up to 500 × 10 ms, 5 s, for the mark of the program that should end up running:
        // the new one, or the old one restarted.
        for (int i = 0; i < 500 && !fs::exists(marks / (c.runs ? "new" : "old")); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Either way, only the tree is left in its folder.
        EXPECT_EQ(names_in(tree.parent_path()), std::vector<std::string>{"q"});
        if (c.runs) {
            EXPECT_EQ(read_file(tree / "bin" / "quillstone-launcher"),
                      program_text("new", kNew, c.new_body));
            EXPECT_TRUE(said.empty()) << said;
            EXPECT_FALSE(fs::exists(record));
        } else {
            EXPECT_EQ(read_file(tree / "bin" / "quillstone-launcher"),
                      program_text("old", kOld, mark("old")));
            EXPECT_NE(said.find("[ERROR] Mise à jour : " + std::string(c.why)), std::string::npos)
                << said;
            EXPECT_TRUE(fs::exists(marks / "old")) << "the old program was not started again";
            // The failure record is tied to the version: kNew counts as failed within the hour,
            // and beta.11 does not.
            EXPECT_TRUE(up::failed_recently(record, kNew, std::chrono::hours(1)));
            EXPECT_FALSE(up::failed_recently(record, "3.0.0-beta.11", std::chrono::hours(1)));
        }
        // Whichever tree ends in place must pass the check.
        EXPECT_TRUE(up::check_tree(tree)) << "the tree in place is whole";
    }
}

// The old tree goes by its list: something put in it that the list does not name stays, with
// the folders that hold it, and is named; a link is removed, never followed.
TEST(SelfInstall, OldTreeLosesOnlyWhatItsListNames) {
    TempDir dir;
    // Named like a leftover beside a tree. The list read from it now drives the removal.
    const auto old_tree = dir.path() / ".q.update-1";
    good_tree(old_tree, "old");
    const auto contents = up::check_tree(old_tree);
    ASSERT_TRUE(contents) << contents.error();
    write_file(dir.path() / "outside" / "keep", "x");
    write_file(dir.path() / "elsewhere" / "quillstone-launcher", "another program's");
    // What arrived after the last check: a save, a listed file replaced by a link, and a listed
    // folder replaced by a link to a folder holding a file of a listed name.
    write_file(old_tree / "share" / "applications" / "save.dat", "the player's");
    fs::remove(old_tree / "bin" / "quillstone-launcher");
    fs::remove(old_tree / "bin");
    // A listed folder replaced by a link to a folder that holds a file of a listed name. The link
    // goes, and that file stays.
    fs::create_directory_symlink(dir.path() / "elsewhere", old_tree / "bin");
    fs::remove(old_tree / "share" / "applications" / "launcher.desktop");
    // A listed file replaced by a link to a folder. The link is removed without touching the
    // folder's content.
    fs::create_directory_symlink(dir.path() / "outside",
                                 old_tree / "share" / "applications" / "launcher.desktop");
    // remove_listed returns the entries it left in place. Here only the player's save remains.
    const auto left = up::remove_listed(old_tree, *contents);
    EXPECT_EQ(left, std::vector<std::string>{"share/applications/save.dat"});
    EXPECT_EQ(read_file(old_tree / "share" / "applications" / "save.dat"), "the player's");
    EXPECT_FALSE(fs::exists(fs::symlink_status(old_tree / "share" / "applications" /
                                               "launcher.desktop")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(old_tree / "bin")));
    EXPECT_FALSE(fs::exists(old_tree / up::kContentsFile));
    EXPECT_EQ(read_file(dir.path() / "outside" / "keep"), "x");
    EXPECT_EQ(read_file(dir.path() / "elsewhere" / "quillstone-launcher"), "another program's");
    // Once that is gone too, nothing is left, the folder included.
    fs::remove(old_tree / "share" / "applications" / "save.dat");
    // With nothing unlisted left, removal empties the old tree and removes the folder itself.
    EXPECT_TRUE(up::remove_listed(old_tree, *contents).empty());
    EXPECT_FALSE(fs::exists(old_tree));
}

// A tree that is a mount point of its own cannot be exchanged with a folder of its parent's file
// system, whatever two folders made in that parent can do: the probe says so before anything is
// downloaded. Run in a child process with a mount namespace of its own (a user namespace when
// not privileged) and a tmpfs mounted on the tree.
TEST(SelfInstall, ExchangeProbeSeesATreeOnAnotherFileSystem) {
    TempDir dir;
    const auto tree = dir.path() / "q";
    fs::create_directories(tree);
    EXPECT_EXIT(
        {
            const auto uid = getuid();
            const auto gid = getgid();
            if (unshare(CLONE_NEWNS) != 0) {
                // Exit 3 marks namespaces being unavailable, which is kept apart from a probe that
                // gives the wrong answer.
                if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) std::_Exit(3);
                write_file("/proc/self/setgroups", "deny");
                write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
                write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
            }
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", tree.c_str(), "tmpfs", 0, nullptr) != 0) {
                // Mounts are made private so the tmpfs never shows outside this child. Exit 4
                // marks a failed mount.
                std::_Exit(4);
            }
            good_tree(tree, "x");
            const auto why = up::probe_exchange(tree);
            const bool said =
                why && why->find("autre système de fichiers") != std::string::npos;
            std::exit(said && names_in(dir.path()) == std::vector<std::string>{"q"} ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The launcher's own tree holding one entry its list does not name is not replaced, and the
// installer names that entry, for the notice that tells the player to install by hand.
TEST(SelfInstall, AStrayEntryInTheOwnTreeIsNamed) {
    TempDir dir;
    const auto tree = dir.path() / "q";
    good_tree(tree, "x");
    // One entry that the list does not name makes the whole tree not the launcher's.
    write_file(tree / "bin" / "other-tool", "#!/bin/sh\n");
    const auto installer = up::installer_for(tree / "bin" / "quillstone-launcher", {});
    EXPECT_EQ(installer.kind, up::Installer::Kind::not_installed);
    // `foreign` carries the stray entry's path relative to the tree.
    EXPECT_EQ(installer.foreign, "bin/other-tool");
    // A folder without the list is not the launcher's at all: nothing to name.
    fs::remove(tree / up::kContentsFile);
    // Without a list there is no launcher tree, so no entry is named.
    EXPECT_EQ(up::installer_for(tree / "bin" / "quillstone-launcher", {}).foreign, "");
}
