// A game server's status response packet.
#include <string_view>

#include "check.hpp"
#include "dev/dev.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view packet(reinterpret_cast<const char*>(data), size);
    const auto players = qs::dev::parse_status_packet(packet);
    // The outer layer is a parsed packet and the inner one a player count that may be absent; a
    // count that is present must never be negative.
    if (players && *players) FUZZ_CHECK(**players >= 0);
    return 0;
}
