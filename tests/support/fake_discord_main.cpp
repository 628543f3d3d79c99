// A Discord desktop client stand-in for end-to-end scripts:
//   qs_fake_discord <socket> <record file> [<game log>]
// Listens on <socket>, acknowledges every activity and appends one JSON line per activity to
// <record file>: {"state", "details", "gameEnded"}, where gameEnded tells whether <game log>
// already held the demo game's closing "exit" line when the activity arrived. Ends on SIGTERM.
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "support/fake_discord.hpp"

namespace {

volatile std::sig_atomic_t g_stop = 0;

bool game_ended(const std::string& log) {
    if (log.empty()) return false;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("exit ", 0) == 0) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: qs_fake_discord <socket> <record file> [<game log>]\n";
        return 64;
    }
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    std::signal(SIGINT, [](int) { g_stop = 1; });
    const std::string record = argv[2];
    const std::string log = argc >= 4 ? argv[3] : "";
    qs::test::FakeDiscord discord(argv[1], qs::test::FakeDiscord::Mode::ready);
    discord.on_activity = [&](const nlohmann::json& activity) {
        const nlohmann::json line{{"state", activity.value("state", "")},
                                  {"details", activity.value("details", "")},
                                  {"gameEnded", game_ended(log)}};
        std::ofstream(record, std::ios::app) << line.dump() << "\n" << std::flush;
    };
    std::cout << "ready" << std::endl;
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;
}
