// Pings one game server with the launcher's status exchange and prints what it got as JSON:
//   ping_probe <host> <port> [<connect host> <connect port>]
#include <cstdio>
#include <string>

#include "dev/dev.hpp"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fputs("ping_probe <hôte> <port> [<hôte de connexion> <port de connexion>]\n", stderr);
        return 2;
    }
    const auto port = static_cast<std::uint16_t>(std::stoi(argv[2]));
    const auto r = argc == 5 ? qs::dev::ping(argv[1], port, argv[3],
                                             static_cast<std::uint16_t>(std::stoi(argv[4])))
                             : qs::dev::ping(argv[1], port);
    const qs::dev::Json out = {
        {"enLigne", r.online},
        {"ms", r.ms ? qs::dev::Json(*r.ms) : qs::dev::Json(nullptr)},
        {"joueurs", r.players ? qs::dev::Json(*r.players) : qs::dev::Json(nullptr)}};
    std::puts(out.dump().c_str());
    return 0;
}
