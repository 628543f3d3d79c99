/*
 * Registers the four site commands. Each one runs as a task, so the dispatcher runs its handler on
 * an executor worker. Each handler ignores the Context and passes the general client and the site
 * address to the matching site function, whose result becomes the reply.
 */
#include "commands/registry.hpp"
#include "commands/table.hpp"
#include "site/account.hpp"
#include "site/site.hpp"

namespace qs::commands {

void register_site_commands(CommandTable& table) {
    table.add({"get_site_url", Runs::task, {},
               [](const Json&, Context&) -> Reply { return site::site_address(); }});
    table.add({"login_azuriom",
               Runs::task,
               {{"pseudo", ArgType::string}, {"password", ArgType::string}, {"code2fa", ArgType::string, true}},
               [](const Json& args, Context&) -> Reply {
                   // check_args lets an optional argument be absent or null. A null code2fa is
                   // therefore skipped here, and login receives no code.
                   std::optional<std::string> code;
                   if (args.contains("code2fa") && args["code2fa"].is_string()) code = args["code2fa"].get<std::string>();
                   return site::login(site::general_client(), site::site_address(), args["pseudo"].get<std::string>(),
                                      args["password"].get<std::string>(), code);
               }});
    table.add({"verify_token", Runs::task, {{"token", ArgType::string}}, [](const Json& args, Context&) -> Reply {
                   return site::verify(site::general_client(), site::site_address(), args["token"].get<std::string>());
               }});
    table.add({"get_shop_feed", Runs::task, {}, [](const Json&, Context&) -> Reply {
                   return site::shop_feed(site::general_client(), site::site_address());
               }});
}

}  // namespace qs::commands
