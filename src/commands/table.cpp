/*
 * Holds the command list, checks a call's JSON arguments against the command's declaration, and
 * runs its handler either inline or on the executor. dispatch follows one path: find by name, then
 * check_args, then call the handler. An unknown name or bad arguments reach done as a rejection
 * text. On a worker, a thrown exception is turned into a rejection too. command_table builds the
 * one shared table on first use through register_all.
 */
#include "commands/table.hpp"

#include "commands/registry.hpp"
#include "journal/journal.hpp"

namespace qs::commands {

namespace {

// An enumerator value not listed in the switch falls through and is rejected.
bool has_type(const Json& v, ArgType t) {
    switch (t) {
        case ArgType::string: return v.is_string();
        case ArgType::boolean: return v.is_boolean();
        case ArgType::number: return v.is_number();
        case ArgType::object: return v.is_object();
        case ArgType::number_or_string: return v.is_number() || v.is_string();
        case ArgType::any: return true;
    }
    return false;
}

const char* type_name(ArgType t) {
    switch (t) {
        case ArgType::string: return "un texte";
        case ArgType::boolean: return "un booléen";
        case ArgType::number: return "un nombre";
        case ArgType::object: return "un objet";
        case ArgType::number_or_string: return "un nombre ou un texte";
        case ArgType::any: return "une valeur";
    }
    return "?";
}

}  // namespace

void CommandTable::add(Command command) { commands_.push_back(std::move(command)); }

// Scans in insertion order. With a duplicate name, the first command added wins. nullptr means the
// name is unknown.
const Command* CommandTable::find(std::string_view name) const {
    for (const auto& c : commands_) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& c : commands_) out.push_back(c.name);
    return out;
}

std::expected<void, std::string> CommandTable::check_args(const Command& command,
                                                          const Json& args) {
    // Null stands for no arguments at all. Every declared argument then counts as absent, so only
    // commands whose arguments are all optional accept it.
    if (!args.is_null() && !args.is_object()) {
        return std::unexpected("commande " + command.name +
                               " : les arguments doivent être un objet JSON");
    }
    for (const auto& arg : command.args) {
        const auto it = args.is_object() ? args.find(arg.name) : args.end();
        // A member set to null counts as absent, so an optional argument may be sent as null. *it
        // is read only when present is true.
        const bool present = args.is_object() && it != args.end() && !it->is_null();
        if (!present) {
            if (arg.optional) continue;
            return std::unexpected("commande " + command.name + " : argument manquant « " +
                                   arg.name + " »");
        }
        if (!has_type(*it, arg.type)) {
            return std::unexpected("commande " + command.name + " : l'argument « " + arg.name +
                                   " » doit être " + type_name(arg.type));
        }
    }
    return {};
}

void CommandTable::dispatch(std::string_view name, Json args, Context ctx,
                            std::function<void(Reply)> done) const {
    const Command* command = find(name);
    if (command == nullptr) {
        done(std::unexpected("commande inconnue : " + std::string(name)));
        return;
    }
    if (auto ok = check_args(*command, args); !ok) {
        done(std::unexpected(ok.error()));
        return;
    }
    if (command->runs == Runs::main) {
        done(command->handler(args, ctx));
        return;
    }
    // The lambda keeps a pointer into commands_, so the table must outlive the task and must get
    // no add while it runs. args and done are moved in and ctx is copied.
    ctx.executor.spawn([command, args = std::move(args), ctx, done = std::move(done)]() mutable {
        Reply reply;
        try {
            reply = command->handler(args, ctx);
        } catch (...) {
            // Whatever the handler threw, the page still gets its one reply.
            journal::log_panic("exception dans la commande " + command->name);
            reply = std::unexpected("erreur interne : " + journal::describe_current_exception());
        }
        done(std::move(reply));
    });
}

const CommandTable& command_table() {
    // As a function-local static, the table is built once even when the first calls come at the
    // same time. Every later call returns the same table.
    static const CommandTable table = [] {
        CommandTable t;
        register_all(t);
        return t;
    }();
    return table;
}

}  // namespace qs::commands
