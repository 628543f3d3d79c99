// minisign public keys and signatures, verified with OpenSSL's Ed25519 and BLAKE2b-512.
#include <openssl/evp.h>
#include <algorithm>

#include <cstring>
#include <memory>

#include "update/update.hpp"

namespace qs::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// minisign's own limits on the comment lines, with room to spare.
constexpr std::size_t kMaxFileText = 16 * 1024;

// Maps one character of the standard Base64 alphabet to its 6-bit value; anything else, including
// '=', whitespace and the URL-safe '-' and '_', gives -1, which makes base64_decode refuse the
// text.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Splits on line feeds; a carriage return before a line feed is dropped (files written on
// Windows), and a final line feed does not make an extra empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// Copies exactly N bytes from the start of `from`; each caller has checked the decoded length
// first, so the view always holds at least N bytes.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, std::string_view from) {
    std::memcpy(out.data(), from.data(), N);
}

// Builds an OpenSSL key from the 32 raw key bytes and checks the signature over the whole message
// in one call, as Ed25519 takes no separate digest; any failure to set up counts as a bad
// signature.
bool ed25519_verify(const PublicKey& key, std::string_view message,
                    const std::array<std::uint8_t, 64>& signature) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()),
        EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

// Returns the 64-byte digest as raw bytes, or nothing when OpenSSL's digest call fails, which
// verify reports as BLAKE2b-512 being unavailable.
std::optional<std::string> blake2b512(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_blake2b512(), nullptr) != 1) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace

// Packs up to three bytes into a 24-bit number, writes n+1 six-bit characters and pads to four
// with '='; for example one byte 0x4D gives v = 0x4D0000, the characters 19 and 16, so "TQ==".
std::string base64_encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        for (std::size_t j = 0; j < 3; ++j) {
            v = (v << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        }
        for (std::size_t j = 0; j < 4; ++j) {
            out += j <= n ? kAlphabet[(v >> (18 - 6 * j)) & 0x3f] : '=';
        }
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    // Only whole four-character groups are accepted, and '=' only in the last group at its third
    // or fourth place.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=' && last && j >= 2) {
                v[j] = 0;
                ++pad;
                continue;
            }
            // A letter after '=' in the same group, as in "TQ=A", is refused here.
            if (pad > 0) return std::nullopt;  // data after padding
            v[j] = base64_value(c);
            if (v[j] < 0) return std::nullopt;
        }
        // With "TQ==" the values 19, 16, 0, 0 give 0x4D0000 and, with two pads, the single byte
        // 0x4D; "TR==" would also give 0x4D but leaves 17 & 0xf nonzero and is refused.
        const unsigned triple = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<char>((triple >> 16) & 0xff));
        if (pad < 2) out.push_back(static_cast<char>((triple >> 8) & 0xff));
        if (pad < 1) out.push_back(static_cast<char>(triple & 0xff));
        // Bits below the padding must be zero, so one text has one meaning.
        if ((pad == 1 && (v[2] & 0x3)) || (pad == 2 && (v[1] & 0xf))) return std::nullopt;
    }
    return out;
}

// Writes the id's bytes from last to first as uppercase hex, so bytes 01 02 … 08 print as
// "0807060504030201".
std::string key_id_text(const std::array<std::uint8_t, kKeyIdBytes>& id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // minisign prints the id as a little-endian 64-bit number.
    for (std::size_t i = id.size(); i-- > 0;) {
        out += kHex[id[i] >> 4];
        out += kHex[id[i] & 0xf];
    }
    return out;
}

// A key file is one untrusted comment line, whose text is ignored, then Base64 of a 2-byte "Ed"
// tag, the key id and the 32-byte key.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
    const auto fail = [](std::string_view why) {
        return std::unexpected("clé publique invalide (" + std::string(why) + ")");
    };
    // The size limit is applied before the text is split or decoded.
    if (text.size() > kMaxFileText) return fail("trop longue");
    const auto lines = lines_of(text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return fail("format inconnu");
    const auto raw = base64_decode(lines[1]);
    // The exact length check is what lets the copies below read the id and key without further
    // bounds checks.
    if (!raw || raw->size() != 2 + kKeyIdBytes + 32) return fail("clé illisible");
    if (raw->compare(0, 2, "Ed") != 0) return fail("algorithme inconnu");
    PublicKey key;
    copy_bytes(key.key_id, std::string_view(*raw).substr(2));
    copy_bytes(key.key, std::string_view(*raw).substr(2 + kKeyIdBytes));
    return key;
}

// The configured key is the whole two-line key file encoded in Base64 once more; an empty setting
// is reported as no key rather than as a bad one.
std::expected<PublicKey, std::string> parse_configured_key(std::string_view base64_text) {
    if (base64_text.empty()) return std::unexpected("aucune clé publique configurée");
    const auto text = base64_decode(base64_text);
    if (!text) return std::unexpected("clé publique invalide (Base64 illisible)");
    return parse_public_key(*text);
}

// A signature file has four lines: untrusted comment, Base64 signature blob, trusted comment,
// Base64 global signature.
std::expected<Signature, std::string> parse_signature(std::string_view text) {
    const auto fail = [](std::string_view why) {
        return std::unexpected("signature illisible (" + std::string(why) + ")");
    };
    if (text.size() > kMaxFileText) return fail("trop longue");
    const auto lines = lines_of(text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
        return fail("format inconnu");
    }
    const auto raw = base64_decode(lines[1]);
    if (!raw || raw->size() != 2 + kKeyIdBytes + 64) return fail("signature du fichier");
    Signature sig;
    // "ED" marks a signature over the BLAKE2b-512 digest of the file, "Ed" one over the file's
    // bytes themselves.
    if (raw->compare(0, 2, "ED") == 0) {
        sig.prehashed = true;
    } else if (raw->compare(0, 2, "Ed") != 0) {
        return fail("algorithme inconnu");
    }
    copy_bytes(sig.key_id, std::string_view(*raw).substr(2));
    copy_bytes(sig.signature, std::string_view(*raw).substr(2 + kKeyIdBytes));
    // Kept exactly as written after the prefix, since the global signature covers these bytes.
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    const auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64) return fail("signature du commentaire");
    copy_bytes(sig.global_signature, *global);
    return sig;
}

std::expected<void, std::string> verify(std::string_view bytes, const Signature& signature,
                                        const PublicKey& key) {
    // Comparing the key id first gives a clearer message than a failed signature when the file was
    // signed with another key.
    if (signature.key_id != key.key_id) {
        return std::unexpected("signature faite avec une autre clé (" +
                               key_id_text(signature.key_id) + ")");
    }
    std::optional<std::string> digest;
    if (signature.prehashed) {
        digest = blake2b512(bytes);
        if (!digest) return std::unexpected("BLAKE2b-512 indisponible");
    }
    if (!ed25519_verify(key, digest ? std::string_view(*digest) : bytes, signature.signature)) {
        return std::unexpected("signature du fichier invalide");
    }
    // The global signature covers the 64 file-signature bytes followed by the trusted comment, so
    // a trusted comment cannot be attached to another file's signature.
    std::string global(signature.signature.begin(), signature.signature.end());
    global += signature.trusted_comment;
    if (!ed25519_verify(key, global, signature.global_signature)) {
        return std::unexpected("signature du commentaire de confiance invalide");
    }
    return {};
}

}  // namespace qs::update
