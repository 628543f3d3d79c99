/*
 * Builds version 4 (random) and version 3 (name-based) UUID strings. random_uuid fills 16 bytes
 * from the system's preferred random generator. dns_name_uuid hashes the DNS namespace bytes
 * followed by the name. Both hand their bytes to text_of, which stamps the version and variant
 * bits and prints the usual 8-4-4-4-12 lowercase hex form.
 */
#include "platform/uuid.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <array>
#include <cstdio>
#include <string>

// Random bytes and MD5 from the system's cryptography API; the UUID layout (RFC 4122) around it.
namespace qs::platform {

namespace {

using Bytes = std::array<unsigned char, 16>;

// Takes the bytes by value, so stamping the bits never changes the caller's array.
std::string text_of(Bytes b, unsigned version) {
    // The version goes in the high nibble of byte 6: 0xAB with version 4 becomes 0x0B | 0x40 =
    // 0x4B.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | (version << 4));
    // The top two bits of byte 8 become binary 10, the RFC 4122 variant: 0xFF becomes 0xBF and
    // 0x00 becomes 0x80.
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    // Holds 32 hex digits, 4 hyphens and the terminating null.
    char out[37];
    std::snprintf(out, sizeof out,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return out;
}

}  // namespace

std::string random_uuid() {
    Bytes b{};
    ::BCryptGenRandom(nullptr, b.data(), static_cast<ULONG>(b.size()),
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    return text_of(b, 4);
}

std::string dns_name_uuid(std::string_view name) {
    // The DNS namespace 6ba7b810-9dad-11d1-80b4-00c04fd430c8, in network order, then the name.
    static constexpr unsigned char kDns[16] = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                               0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
    std::string input(reinterpret_cast<const char*>(kDns), sizeof kDns);
    input.append(name);
    Bytes digest{};
    BCRYPT_ALG_HANDLE alg = nullptr;
    if (BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg, BCRYPT_MD5_ALGORITHM, nullptr, 0))) {
        ::BCryptHash(alg, nullptr, 0,
                     reinterpret_cast<PUCHAR>(input.data()), static_cast<ULONG>(input.size()),
                     digest.data(), static_cast<ULONG>(digest.size()));
        ::BCryptCloseAlgorithmProvider(alg, 0);
    }
    return text_of(digest, 3);
}

}  // namespace qs::platform
