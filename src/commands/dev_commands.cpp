/*
 * Implements the team commands, each run as a task that first checks the token and then works on
 * the catalogue instances marked team. dev_acces turns a refused check into an "allowed": false
 * object, while dev_infos and dev_ping return the error instead. dev_infos and dev_ping hand
 * network work to ctx.executor and then wait on the futures in order. A task that throws is
 * logged, and its row is dropped, or a zero count is used, rather than failing the command.
 */
#include <future>

#include "commands/registry.hpp"
#include "commands/table.hpp"
#include "dev/dev.hpp"
#include "journal/journal.hpp"
#include "site/site.hpp"

namespace qs::commands {

namespace {

// Keeps catalogue order and points into the catalogue itself.
std::vector<const manifest::Instance*> team_instances() {
    std::vector<const manifest::Instance*> out;
    for (const auto& inst : manifest::catalogue()) {
        if (inst.team) out.push_back(&inst);
    }
    return out;
}

std::expected<dev::Access, std::string> check(const Json& args) {
    (void)site::site_address();  // resolved before the check, as every site request needs it
    return dev::check_access(args.at("token").get<std::string>(), dev::shared_grants(),
                             dev::default_access_services());
}

// A refused check is a normal reply, not an error; transitoire is true only when the reason equals
// dev::kSiteUnreachable.
Reply dev_acces(const Json& args, Context&) {
    auto access = check(args);
    if (!access) {
        return Json{{"allowed", false},
                    {"reason", access.error()},
                    {"transitoire", access.error() == dev::kSiteUnreachable}};
    }
    // On success the access object gains a catalogue array with one entry per team instance.
    Json out = dev::access_object(*access);
    Json list = Json::array();
    for (const auto* inst : team_instances())
        list.push_back(dev::catalogue_entry(*inst, site::network()));
    out["catalogue"] = std::move(list);
    return out;
}

Reply dev_infos(const Json& args, Context& ctx) {
    auto access = check(args);
    if (!access) return std::unexpected(access.error());
    const std::string token = args.at("token").get<std::string>();
    // The tester count is submitted first so that it runs alongside the pack status tasks; a
    // failed config fetch passes a null pointer to tester_list.
    auto testers = ctx.executor.submit([] {
        const auto config = site::fetch_remote_config();
        return dev::tester_list(config ? &*config : nullptr).size();
    });
    std::vector<std::future<dev::Json>> statuses;
    for (const auto* inst : team_instances()) {
        // Each task captures the instance pointer, the token and the data folder by value, so it
        // owns its copies while it runs on the executor.
        statuses.push_back(ctx.executor.submit([inst, token, data_dir = ctx.data_dir] {
            return dev::pack_status(*inst, data_dir, token, site::network(),
                                    [](const std::string& url, const std::string& t) {
                                        return manifest::fetch_team(
                                            manifest::team_manifest_client(), url, t);
                                    });
        }));
    }
    Json servers = Json::array();
    // Futures are read in submission order, so the serveurs rows keep catalogue order, minus any
    // row whose task threw.
    for (auto& f : statuses) {
        try {
            servers.push_back(f.get());
        } catch (...) {
            // A task that ended abnormally, whatever it threw, only leaves its row out.
            journal::log_panic("statut d'un pack d'équipe");
        }
    }
    std::size_t count = 0;
    try {
        // If the task threw, count stays 0.
        count = testers.get();
    } catch (...) {
        journal::log_panic("liste des testeurs");
    }
    Json head = dev::access_object(*access);
    head["testeurs"] = count;
    // Reply shape: {"acces": {...access, "testeurs": n}, "serveurs": [...]}.
    return Json{{"acces", std::move(head)}, {"serveurs", std::move(servers)}};
}

Reply dev_ping(const Json& args, Context& ctx) {
    auto access = check(args);
    if (!access) return std::unexpected(access.error());
    std::vector<std::pair<std::string, std::future<dev::PingResult>>> pings;
    for (const auto* inst : team_instances()) {
        // The host and port are resolved on the calling thread; only the ping itself runs on the
        // executor.
        const auto host = manifest::game_host(*inst, site::network());
        const auto port = inst->port;
        pings.emplace_back(std::string(inst->id),
                           ctx.executor.submit([host, port] { return dev::ping(host, port); }));
    }
    Json out = Json::object();
    for (auto& [id, f] : pings) {
        try {
            const auto r = f.get();
            // ms and joueurs are null when the ping gave no value, for example an offline server.
            out[id] = Json{{"enLigne", r.online},
                           {"ms", r.ms ? Json(*r.ms) : Json(nullptr)},
                           {"joueurs", r.players ? Json(*r.players) : Json(nullptr)}};
        } catch (...) {
            // A server whose ping threw is missing from the reply object, not reported as offline.
            journal::log_panic("ping d'un serveur d'équipe");
        }
    }
    return out;
}

}  // namespace

// All three run as tasks and require a string token.
void register_dev_commands(CommandTable& table) {
    table.add({"dev_acces", Runs::task, {{"token", ArgType::string}}, dev_acces});
    table.add({"dev_infos", Runs::task, {{"token", ArgType::string}}, dev_infos});
    table.add({"dev_ping", Runs::task, {{"token", ArgType::string}}, dev_ping});
}

}  // namespace qs::commands
