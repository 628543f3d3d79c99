#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/json.hpp"

#include "commands/app_state.hpp"
#include "commands/host.hpp"
#include "runtime/executor.hpp"

namespace qs::commands {

enum class Runs { main, task };

// JSON type an argument must have; `any` takes every value and leaves the reading to the handler.
enum class ArgType { string, boolean, number, object, number_or_string, any };

struct Arg {
    std::string name;
    ArgType type;
    bool optional = false;
};

// What every handler can reach.
struct Context {
    AppState& state;
    Host& host;
    runtime::Executor& executor;
    std::filesystem::path data_dir;  // computed once per call by the dispatcher
};

// A reply, or the rejection text (only for malformed arguments and the team commands).
using Reply = std::expected<Json, std::string>;
using Handler = std::function<Reply(const Json& args, Context& ctx)>;

struct Command {
    std::string name;
    Runs runs;
    std::vector<Arg> args;
    Handler handler;
};

class CommandTable {
public:
    void add(Command command);
    const Command* find(std::string_view name) const;
    std::vector<std::string> names() const;

    // Checks the arguments against the command's declaration; the text names both on failure.
    static std::expected<void, std::string> check_args(const Command& command,
                                                       const Json& args);

    // Runs a command. Main commands call `done` before returning; task commands are moved to the
    // executor and call `done` from a worker thread when they end.
    void dispatch(std::string_view name, Json args, Context ctx,
                  std::function<void(Reply)> done) const;

private:
    std::vector<Command> commands_;
};

// The table with every command built so far.
const CommandTable& command_table();

}  // namespace qs::commands
