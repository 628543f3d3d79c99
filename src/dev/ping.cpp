/*
 * Queries a game server's status over TCP. status_request_bytes builds a handshake followed by a
 * status request, each framed with a VarInt length. ping sends these bytes, reads the response's
 * length prefix itself, and hands the body to parse_status_packet for the player count. The
 * connect, the write and every read share one deadline, kPingLimit after the start, and any
 * failure yields a default PingResult with online false. The two-argument ping first looks up
 * host:port in the devnet games map to choose another connect address.
 */
#include <charconv>

#include "dev/dev.hpp"
#include "http/devnet.hpp"
#include "platform/json.hpp"
#include "platform/socket.hpp"

namespace qs::dev {

namespace {

using Clock = std::chrono::steady_clock;

// Emits seven bits per byte, low bits first, with the high bit set while more follow. For example,
// 300 gives 0xAC 0x02, and -1 cast to uint32 gives four 0xFF bytes followed by 0x0F.
void put_varint(std::string& out, std::uint32_t v) {
    do {
        auto byte = static_cast<unsigned char>(v & 0x7F);
        v >>= 7;
        if (v != 0) byte |= 0x80;
        out += static_cast<char>(byte);
    } while (v != 0);
}

// A VarInt from the front of `in` (at most 5 bytes); nothing when it is longer or cut short.
std::optional<std::uint32_t> take_varint(std::string_view& in) {
    // Bits of the fifth byte that reach past bit 31 are dropped by the shift.
    std::uint32_t value = 0;
    for (int i = 0; i < 5; ++i) {
        if (in.empty()) return std::nullopt;
        const auto b = static_cast<unsigned char>(in.front());
        in.remove_prefix(1);
        value |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) return value;
    }
    return std::nullopt;
}

}  // namespace

std::string status_request_bytes(std::string_view host, std::uint16_t port) {
    std::string body;
    put_varint(body, 0x00);                            // handshake
    put_varint(body, static_cast<std::uint32_t>(-1));  // protocol: any
    put_varint(body, static_cast<std::uint32_t>(host.size()));
    body += host;
    // The port is written big-endian, high byte first; 8080 gives 0x1F 0x90.
    body += static_cast<char>(port >> 8);
    body += static_cast<char>(port & 0xFF);
    put_varint(body, 1);  // next state: status
    std::string out;
    // The handshake is framed by its own length, and the status request follows as a second framed
    // packet.
    put_varint(out, static_cast<std::uint32_t>(body.size()));
    out += body;
    out += std::string("\x01\x00", 2);  // status request
    return out;
}

std::expected<std::optional<std::int64_t>, std::string> parse_status_packet(
    std::string_view packet) {
    const auto id = take_varint(packet);
    // The first VarInt is the packet id, which must be 0 for a status response.
    if (!id || *id != 0) return std::unexpected("identifiant de paquet inattendu");
    const auto length = take_varint(packet);
    // The JSON text carries its own VarInt length. A length beyond the remaining bytes is
    // rejected, and any bytes after the text are ignored.
    if (!length || *length > packet.size()) return std::unexpected("longueur de texte invalide");
    const auto parsed = platform::parse_json(packet.substr(0, *length));
    if (!parsed) return std::unexpected("document de statut illisible");
    const auto& doc = *parsed;
    std::optional<std::int64_t> players;
    // A readable document with no usable players.online still means the server is online, with
    // players left empty. Negative or out-of-range counts are dropped the same way.
    if (doc.is_object()) {
        auto p = doc.find("players");
        if (p != doc.end() && p->is_object()) {
            auto online = p->find("online");
            if (online != p->end()) {
                if (online->is_number_unsigned() && online->get<std::uint64_t>() <= INT64_MAX) {
                    players = static_cast<std::int64_t>(online->get<std::uint64_t>());
                } else if (online->is_number_integer() && online->get<std::int64_t>() >= 0) {
                    players = online->get<std::int64_t>();
                }
            }
        }
    }
    return players;
}

PingResult ping(const std::string& host, std::uint16_t port, const std::string& connect_host,
                std::uint16_t connect_port) {
    const auto start = Clock::now();
    const auto deadline = start + kPingLimit;
    auto stream = platform::TcpStream::connect(connect_host, connect_port, deadline);
    if (!stream) return {};
    if (!stream->write_all(status_request_bytes(host, port), deadline)) return {};

    std::uint32_t length = 0;
    bool complete = false;
    // Reads the length prefix one byte at a time, because its size is known only when a byte
    // without the high bit arrives. Five bytes that all have the high bit set are rejected.
    for (int i = 0; i < 5; ++i) {
        char byte = 0;
        if (!stream->read_exact(&byte, 1, deadline)) return {};
        const auto b = static_cast<unsigned char>(byte);
        length |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) {
            complete = true;
            break;
        }
    }
    // Zero-length packets and packets over 1 MiB are refused before the buffer is allocated.
    if (!complete || length < 1 || length > kMaxStatusLength) return {};
    // Latency is measured up to the end of the length prefix, before the body is read.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();

    std::string packet(length, '\0');
    if (!stream->read_exact(packet.data(), packet.size(), deadline)) return {};
    auto players = parse_status_packet(packet);
    if (!players) return {};
    return {true, elapsed, *players};
}

PingResult ping(const std::string& host, std::uint16_t port) {
    std::string connect_host = host;
    std::uint16_t connect_port = port;
    // devnet entries map "host:port" to a target address. A target without a colon, or whose port
    // is not a whole number up to 65535, is ignored and the original address is used.
    if (const auto& net = http::devnet()) {
        auto it = net->games.find(host + ":" + std::to_string(port));
        if (it != net->games.end()) {
            const auto& target = it->second;
            const auto colon = target.rfind(':');
            unsigned value = 0;
            const char* first = target.data() + colon + 1;
            const char* last = target.data() + target.size();
            if (colon != std::string::npos && std::from_chars(first, last, value).ptr == last &&
                value <= 65535) {
                connect_host = target.substr(0, colon);
                connect_port = static_cast<std::uint16_t>(value);
            }
        }
    }
    return ping(host, port, connect_host, connect_port);
}

}  // namespace qs::dev
