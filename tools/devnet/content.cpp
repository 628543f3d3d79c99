/*
 * Builds test payloads in memory and hashes them. Digests come from OpenSSL's one-shot EVP_Digest,
 * rendered as lowercase hex. Zip archives and gzip-compressed tar archives are written by
 * libarchive straight into a string through the MemoryArchive callback. An uncompressed
 * solid-colour PNG is assembled byte by byte, with its own CRC and zlib framing. read_file and
 * write_file move these byte strings to and from disk, and make_tar_gz uses read_file for each
 * regular file's contents.
 */
#include "content.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qs::devnet {

namespace fs = std::filesystem;

namespace {

// Each digest byte becomes two characters, high nibble first. A 20-byte SHA-1 gives 40 characters
// and a 32-byte SHA-256 gives 64.
std::string digest_hex(const EVP_MD* md, const std::string& bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr);
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < len; ++i) {
        s += hex[out[i] >> 4];
        s += hex[out[i] & 15];
    }
    return s;
}

// Target of libarchive's write callback. Every block the writer emits is appended to data.
// Returning n tells libarchive the whole block was taken. archive_write_open passes this object as
// the client pointer that arrives as self.
struct MemoryArchive {
    std::string data;
    static la_ssize_t write(struct archive*, void* self, const void* buf, size_t n) {
        static_cast<MemoryArchive*>(self)->data.append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
    }
};

// Bitwise CRC of s, inverted before and after. Passing an earlier result as crc continues the
// checksum over concatenated input. 0u - (crc & 1u) is all ones when the low bit is set and zero
// otherwise, so the constant is XORed in only for odd values, without a branch.
std::uint32_t crc32(const std::string& s, std::uint32_t crc = 0) {
    crc = ~crc;
    for (unsigned char c : s) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Appends v big-endian, most significant byte first: 13 becomes the bytes 00 00 00 0D. Chunk
// lengths, CRCs, image sizes and the zlib checksum all use this order.
void put32(std::string& s, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string sha1_hex(const std::string& bytes) { return digest_hex(EVP_sha1(), bytes); }
std::string sha256_hex(const std::string& bytes) { return digest_hex(EVP_sha256(), bytes); }

// The manifest entry is written first, then entry_name with a body that embeds seed, so jars
// differing only in seed get different sha1 values. The fixed mtime keeps timestamps from varying
// between runs. Writing 1 as the bytes in the last block stops libarchive from padding the final
// block.
std::string make_jar(const std::string& entry_name, const std::string& seed) {
    MemoryArchive mem;
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_set_bytes_in_last_block(a, 1);
    archive_write_open(a, &mem, nullptr, &MemoryArchive::write, nullptr);
    const std::string manifest = "Manifest-Version: 1.0\r\nCreated-By: quillstone-devnet\r\n\r\n";
    for (const auto& [name, body] : {std::pair<std::string, std::string>{"META-INF/MANIFEST.MF", manifest},
                                     {entry_name, "quillstone devnet " + seed + "\n"}}) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(body.size()));
        archive_entry_set_mtime(e, 1700000000, 0);
        archive_write_header(a, e);
        archive_write_data(a, body.data(), body.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    return mem.data;
}

// Each row is a zero filter byte followed by width RGB triples taken from the low 24 bits of rgb.
// A 64×64 image therefore has 64 × (1 + 192) = 12352 raw bytes.
std::string make_png(unsigned width, unsigned height, std::uint32_t rgb) {
    std::string raw;
    for (unsigned y = 0; y < height; ++y) {
        raw += '\0';  // filter: none
        for (unsigned x = 0; x < width; ++x) {
            raw += static_cast<char>((rgb >> 16) & 0xFF);
            raw += static_cast<char>((rgb >> 8) & 0xFF);
            raw += static_cast<char>(rgb & 0xFF);
        }
    }
    // zlib stream of stored blocks.
    std::string z = "\x78\x01";
    // A stored block carries at most 65535 bytes, the most its two-byte length can hold. The off
    // == 0 clause makes an empty image still emit one final, empty block. For 12352 raw bytes
    // there is a single block with n = 12352 and last = true.
    for (size_t off = 0; off < raw.size() || off == 0; off += 65535) {
        const size_t n = std::min<size_t>(65535, raw.size() - off);
        const bool last = off + n >= raw.size();
        // Block header: a byte that is 1 only on the final block, then LEN little-endian (unlike
        // the big-endian fields elsewhere), then LEN's one's complement.
        z += static_cast<char>(last ? 1 : 0);
        z += static_cast<char>(n & 0xFF);
        z += static_cast<char>(n >> 8);
        z += static_cast<char>(~n & 0xFF);
        z += static_cast<char>((~n >> 8) & 0xFF);
        z.append(raw, off, n);
        if (last) break;
    }
    // Two running sums over the raw bytes: a starts at 1, and b adds each new a. They are packed
    // with b high and a low as the stream's trailer, so the trailer covers the uncompressed data
    // only.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);

    // Writes the length, type, data and a CRC over type plus data. The length counts data alone,
    // so IEND with empty data has length 0.
    auto chunk = [](std::string& out, const std::string& type, const std::string& data) {
        put32(out, static_cast<std::uint32_t>(data.size()));
        out += type;
        out += data;
        put32(out, crc32(type + data));
    };
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put32(ihdr, width);
    put32(ihdr, height);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", "");
    return png;
}

// Walks folder recursively. For each entry, libarchive reads the metadata from disk, with owner
// names through the standard lookup. The pathname is then replaced by the path relative to folder,
// placed under prefix when one is given: prefix "jre" and bin/java give jre/bin/java. Only
// regular, non-symlink files get a body, read whole through read_file. Entry order follows the
// directory iterator, which is unspecified.
std::string make_tar_gz(const fs::path& folder, const std::string& prefix) {
    MemoryArchive mem;
    struct archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open(a, &mem, nullptr, &MemoryArchive::write, nullptr);
    struct archive* disk = archive_read_disk_new();
    archive_read_disk_set_standard_lookup(disk);
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const auto rel = fs::relative(it->path(), folder).generic_string();
        struct archive_entry* e = archive_entry_new();
        archive_entry_copy_sourcepath(e, it->path().c_str());
        archive_read_disk_entry_from_file(disk, e, -1, nullptr);
        archive_entry_set_pathname(e, (prefix.empty() ? rel : prefix + "/" + rel).c_str());
        archive_write_header(a, e);
        if (it->is_regular_file() && !it->is_symlink()) {
            const auto bytes = read_file(it->path());
            archive_write_data(a, bytes.data(), bytes.size());
        }
        archive_entry_free(e);
    }
    archive_read_free(disk);
    archive_write_close(a);
    archive_write_free(a);
    return mem.data;
}

// Throws std::runtime_error when the file cannot be opened. Otherwise it returns every byte,
// untranslated. An empty file yields an empty string, which publish_update treats as missing.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates any missing parent folders first, so a fresh path can be written. An existing file is
// truncated and replaced.
void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace qs::devnet
