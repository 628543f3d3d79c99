// The local network's update signer: makes a key pair and minisign signatures (the prehashed
// form, BLAKE2b-512 then Ed25519) with OpenSSL, so the build can publish a signed launcher
// archive without a secret checked in anywhere.
//   qs_update_sign keygen <public-key file> <secret-key file>   (keeps an existing pair)
//   qs_update_sign sign <secret-key file> <file> <signature file> <trusted comment>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// EVP_EncodeBlock writes 4 characters per 3 input bytes plus a NUL, which the resize drops; for
// example, 40 bytes become 56 characters.
std::string b64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The whole file as bytes; a file that cannot be opened yields an empty string.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes to <path>.part and narrows its permissions before any byte goes in, then renames it over
// the target. The target is therefore either the old file or the complete new one. On failure it
// returns false and may leave the .part file behind.
bool write_atomically(const fs::path& p, const std::string& bytes, fs::perms mode) {
    const auto tmp = p.string() + ".part";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        fs::permissions(tmp, mode);
        out << bytes;
        out.flush();
        if (!out) return false;
    }
    std::error_code ec;
    fs::rename(tmp, p, ec);
    return !ec;
}

// Hex of the id with the bytes in reverse order and the high nibble first within each byte: bytes
// 01 02 give "0201".
std::string hex_id(const std::string& id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = id.size(); i-- > 0;) {
        out += kHex[static_cast<unsigned char>(id[i]) >> 4];
        out += kHex[static_cast<unsigned char>(id[i]) & 0xf];
    }
    return out;
}

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// One-shot Ed25519 signature with no digest set, as OpenSSL requires for Ed25519. Any failure, or
// a length other than 64, gives an empty string, which the caller checks.
std::string sign(EVP_PKEY* key, const std::string& message) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string sig(64, '\0');
    std::size_t len = sig.size();
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1 ||
        len != 64) {
        return {};
    }
    return sig;
}

// An existing pair is kept only when both files exist; if either is missing, both are replaced by
// a new pair with a fresh random 8-byte id.
int keygen(const fs::path& pub, const fs::path& sec) {
    if (fs::exists(pub) && fs::exists(sec)) return 0;
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
        std::fprintf(stderr, "génération de clé impossible\n");
        return 1;
    }
    Key key(raw, EVP_PKEY_free);
    std::string seed(32, '\0'), public_key(32, '\0'), id(8, '\0');
    std::size_t n = 32;
    // Raw 32-byte seed and public key; n is reset because each call overwrites it with the length
    // it wrote.
    EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(seed.data()), &n);
    n = 32;
    EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(public_key.data()), &n);
    RAND_bytes(reinterpret_cast<unsigned char*>(id.data()), 8);
    // The public key line is base64 of "Ed", the id and the public key, 42 bytes in all; the
    // secret file holds base64 of the id and the seed, 40 bytes, readable and writable by the
    // owner only.
    const std::string pub_text = "untrusted comment: minisign public key " + hex_id(id) + "\n" +
                                 b64("Ed" + id + public_key) + "\n";
    if (!write_atomically(sec, b64(id + seed) + "\n",
                          fs::perms::owner_read | fs::perms::owner_write) ||
        !write_atomically(pub, pub_text, fs::perms(0644))) {
        std::fprintf(stderr, "écriture des clés impossible\n");
        return 1;
    }
    return 0;
}

// Reads the key written by keygen, hashes the whole file with BLAKE2b-512 and signs the 64-byte
// digest. It then signs that signature followed by the trusted comment, so the comment cannot be
// altered without the key.
int sign_file(const fs::path& sec, const fs::path& file, const fs::path& out,
              const std::string& comment) {
    std::string text = read(sec);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    std::string raw(40, '\0');
    // The key text must be exactly 56 base64 characters; the id is the first 8 decoded bytes and
    // the seed the next 32.
    if (text.size() != 56 ||
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), 56) != 42) {
        std::fprintf(stderr, "clé secrète illisible\n");
        return 1;
    }
    const std::string id = raw.substr(0, 8);
    Key key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                     reinterpret_cast<const unsigned char*>(raw.data() + 8), 32),
        EVP_PKEY_free);
    const std::string bytes = read(file);
    unsigned char digest[64];
    unsigned int dlen = 0;
    if (!key ||
        EVP_Digest(bytes.data(), bytes.size(), digest, &dlen, EVP_blake2b512(), nullptr) != 1) {
        std::fprintf(stderr, "signature impossible\n");
        return 1;
    }
    const std::string sig = sign(key.get(), std::string(reinterpret_cast<char*>(digest), dlen));
    const std::string global = sign(key.get(), sig + comment);
    if (sig.empty() || global.empty()) return 1;
    // Four lines: the untrusted comment, base64 of "ED", the id and the file signature, the
    // trusted comment, then base64 of the global signature.
    const std::string doc = "untrusted comment: signature from the local network's update key\n" +
                            b64("ED" + id + sig) + "\ntrusted comment: " + comment + "\n" +
                            b64(global) + "\n";
    return write_atomically(out, doc, fs::perms(0644)) ? 0 : 1;
}

}  // namespace

// Only the exact argument counts are accepted; any other shape prints usage and returns 64.
int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "keygen" && argc == 4) return keygen(argv[2], argv[3]);
    if (cmd == "sign" && argc == 6) return sign_file(argv[2], argv[3], argv[4], argv[5]);
    std::fprintf(stderr,
                 "utilisation : qs_update_sign keygen <pub> <clé> | sign <clé> <fichier> "
                 "<signature> <commentaire>\n");
    return 64;
}
