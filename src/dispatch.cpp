/*
 * Routes each named call from the page through a fixed table to its body and answers it exactly
 * once. `dispatch_command_with` looks the name up; a synchronous entry runs on the calling thread,
 * and an asynchronous one is moved whole into a worker task. `run_command` wraps the call in
 * `CommandArgs`, runs the body and turns its result or exception into `resolve` or `reject`.
 * Copies of a `Responder` share one atomic flag and sink, so only the first answer reaches the
 * shell. `CommandArgs` reads keys from the JSON argument object, refuses a bytes payload, and
 * prefixes each failure with the key and command name.
 */
#include "dispatch.hpp"

#include "commands/commands.hpp"

#include <array>
#include <exception>

namespace velk {
namespace {

// Matched by exact name, byte for byte. A command whose body is not built yet is not listed.
constexpr std::array kCommands{
    CommandEntry{"get_options", CommandMode::Sync, &commands::get_options},
    CommandEntry{"set_options", CommandMode::Sync, &commands::set_options},
    CommandEntry{"route", CommandMode::Sync, &commands::route},
    CommandEntry{"neighborhood", CommandMode::Sync, &commands::neighborhood},
    CommandEntry{"universe_map", CommandMode::Sync, &commands::universe_map},
    CommandEntry{"set_position", CommandMode::Sync, &commands::set_position},
    CommandEntry{"suggest_systems", CommandMode::Sync, &commands::suggest_systems},
    CommandEntry{"system_names", CommandMode::Sync, &commands::system_names},
    CommandEntry{"jump_bridges", CommandMode::Sync, &commands::jump_bridges},
    CommandEntry{"set_jump_bridges", CommandMode::Sync, &commands::set_jump_bridges},
    CommandEntry{"remove_jump_bridge", CommandMode::Sync, &commands::remove_jump_bridge},
    CommandEntry{"clear_jump_bridges", CommandMode::Sync, &commands::clear_jump_bridges},
    CommandEntry{"bootstrap", CommandMode::Sync, &commands::bootstrap},
    // On a worker: it waits for the watch's first listing, which a slow folder draws out, and
    // nothing else (the page's polls, the tray's 退出) is to wait behind it.
    CommandEntry{"start", CommandMode::Async, &commands::start},
    CommandEntry{"stop", CommandMode::Sync, &commands::stop},
    CommandEntry{"snapshot", CommandMode::Sync, &commands::snapshot},
    CommandEntry{"channels", CommandMode::Sync, &commands::channels},
    CommandEntry{"clear_feed", CommandMode::Sync, &commands::clear_feed},
    CommandEntry{"switch_server", CommandMode::Sync, &commands::switch_server},
    CommandEntry{"focus_character", CommandMode::Sync, &commands::focus_character},
    CommandEntry{"drop_character", CommandMode::Sync, &commands::drop_character},
    CommandEntry{"test_alert", CommandMode::Sync, &commands::test_alert},
    CommandEntry{"get_autostart", CommandMode::Sync, &commands::get_autostart},
    CommandEntry{"set_autostart", CommandMode::Sync, &commands::set_autostart},
    CommandEntry{"sov_map", CommandMode::Async, &commands::sov_map},
    CommandEntry{"heat_map", CommandMode::Async, &commands::heat_map},
    CommandEntry{"heat_trends", CommandMode::Sync, &commands::heat_trends},
    CommandEntry{"check_update", CommandMode::Async, &commands::check_update},
    CommandEntry{"install_update", CommandMode::Async, &commands::install_update},
    // Structures, usage and the fuel watch.
    CommandEntry{"usage_stats", CommandMode::Sync, &commands::usage_stats},
    CommandEntry{"manual_structures", CommandMode::Sync, &commands::manual_structures},
    CommandEntry{"add_manual_structure", CommandMode::Sync, &commands::add_manual_structure},
    CommandEntry{"remove_manual_structure", CommandMode::Sync, &commands::remove_manual_structure},
    CommandEntry{"esi_structures", CommandMode::Async, &commands::esi_structures},
    CommandEntry{"start_fuel_watch", CommandMode::Sync, &commands::start_fuel_watch},
    // Account and sign-on.
    CommandEntry{"esi_status", CommandMode::Sync, &commands::esi_status},
    CommandEntry{"esi_save_client", CommandMode::Sync, &commands::esi_save_client},
    CommandEntry{"esi_logout", CommandMode::Sync, &commands::esi_logout},
    CommandEntry{"esi_open_logoff", CommandMode::Sync, &commands::esi_open_logoff},
    CommandEntry{"open_external", CommandMode::Sync, &commands::open_external},
    CommandEntry{"esi_auth_url", CommandMode::Sync, &commands::esi_auth_url},
    CommandEntry{"esi_auth_complete", CommandMode::Async, &commands::esi_auth_complete},
    CommandEntry{"esi_quick_url", CommandMode::Async, &commands::esi_quick_url},
    CommandEntry{"esi_quick_complete", CommandMode::Async, &commands::esi_quick_complete},
};

// This is a linear scan, and the first entry whose name equals the call's name wins. Nothing
// matching gives null.
const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name) {
    for (const auto& entry : table) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

// The arguments and context are built here, on whichever thread runs the body. For an async call
// they refer to the task's own copy of the call.
void run_command(const CommandEntry& entry, const Scanor& state, const CommandCall& call) {
    const CommandArgs args(call);
    CommandContext ctx{call.app, state, args};
    // No exception crosses the command boundary: a body that throws still answers its call once.
    try {
        auto reply = entry.body(ctx);
        // An ok result resolves with its JSON value, and an error result rejects with its text.
        if (reply) call.responder.resolve(*reply);
        else call.responder.reject(reply.error());
    } catch (const std::exception& e) {
        // The exception's `what()` text becomes the rejection.
        call.responder.reject(e.what());
    }
}

}  // namespace

// The state sits behind a `shared_ptr`, so every copy of this responder shares the same flag and
// sink.
Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Responder::answer(bool ok, std::string json) const {
    // `exchange` returns the previous value, so only the first caller sees false and goes on.
    // After `resolve`, a later `reject` returns here without sending. With an empty sink the call
    // is still marked done.
    if (state_->done.exchange(true)) return;
    if (state_->sink) state_->sink(ok, std::move(json));
}

void Responder::resolve(const OrderedJson& value) const { answer(true, dump_compact(value)); }

// The text is sent as a JSON string: `boom` reaches the sink as `"boom"`, quotes included.
void Responder::reject(std::string_view text) const { answer(false, dump_compact(Json(std::string(text)))); }

// This is true after the first answer, even when the sink was empty.
bool Responder::answered() const { return state_->done.load(); }

// For example, key `name` on command `start` gives "invalid args `name` for command `start`: "
// followed by the reason.
Error CommandArgs::fail(std::string_view key, std::string_view reason) const {
    return error("invalid args `" + std::string(key) + "` for command `" + call_.name + "`: " + std::string(reason));
}

// There are three outcomes: a failure for a bytes payload, a null pointer when the key is missing,
// or a pointer to the value. Arguments that are not a JSON object count as having no keys.
Result<const Json*> CommandArgs::find(std::string_view key) const {
    if (std::holds_alternative<RawBytes>(call_.args)) {
        return fail(key, "command " + call_.name + " expected a value for key " + std::string(key) +
                             " but the IPC call used a bytes payload");
    }
    const Json& args = std::get<Json>(call_.args);
    if (!args.is_object()) return static_cast<const Json*>(nullptr);
    auto it = args.find(key);
    if (it == args.end()) return static_cast<const Json*>(nullptr);
    return &*it;
}

template <class T, class Read>
Result<T> CommandArgs::required(std::string_view key, Read read) const {
    auto found = find(key);
    if (!found) return std::move(found).take_error();
    // Only a missing key is refused here. A key present with a JSON null goes to the reader, which
    // decides.
    if (*found == nullptr) {
        return fail(key, "command " + call_.name + " missing required key " + std::string(key));
    }
    Result<T> value = read(**found);
    // The reader's own message is wrapped with the key and command name.
    if (!value) return fail(key, value.error());
    return value;
}

template <class T, class Read>
Result<std::optional<T>> CommandArgs::optional(std::string_view key, Read read) const {
    auto found = find(key);
    if (!found) return std::move(found).take_error();
    // A missing key and a JSON null both give an empty optional. Only a present value of the wrong
    // kind fails.
    if (*found == nullptr || (*found)->is_null()) return std::optional<T>();
    Result<T> value = read(**found);
    if (!value) return fail(key, value.error());
    return std::optional<T>(std::move(value).value());
}

Result<std::string> CommandArgs::text(std::string_view key) const { return required<std::string>(key, read_string); }

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
    return optional<std::string>(key, read_string);
}

Result<bool> CommandArgs::boolean(std::string_view key) const { return required<bool>(key, read_bool); }

Result<std::optional<bool>> CommandArgs::optional_boolean(std::string_view key) const {
    return optional<bool>(key, read_bool);
}

Result<std::optional<std::uint8_t>> CommandArgs::optional_u8(std::string_view key) const {
    return optional<std::uint8_t>(key, read_int<std::uint8_t>);
}

Result<std::optional<std::int64_t>> CommandArgs::optional_i64(std::string_view key) const {
    return optional<std::int64_t>(key, read_int<std::int64_t>);
}

Result<std::optional<std::uint64_t>> CommandArgs::optional_u64(std::string_view key) const {
    return optional<std::uint64_t>(key, read_int<std::uint64_t>);
}

Result<std::uint32_t> CommandArgs::u32(std::string_view key) const {
    return required<std::uint32_t>(key, read_int<std::uint32_t>);
}

Result<std::vector<std::uint32_t>> CommandArgs::u32_list(std::string_view key) const {
    // A value that is not an array fails, and so does the first element that fails. An empty array
    // gives an empty list.
    return required<std::vector<std::uint32_t>>(key, [](const Json& v) -> Result<std::vector<std::uint32_t>> {
        if (!v.is_array()) return error("expected an array");
        std::vector<std::uint32_t> out;
        out.reserve(v.size());
        for (const Json& item : v) {
            auto n = read_int<std::uint32_t>(item);
            // The element's error is returned bare, and `required` then adds the key and command
            // prefix.
            if (!n) return std::move(n).take_error();
            out.push_back(*n);
        }
        return out;
    });
}

Result<Options> CommandArgs::options(std::string_view key) const {
    return required<Options>(key, [](const Json& v) { return read_options(v, SecretSource::Plain); });
}

// The span views a namespace-scope array, so it stays valid for the whole program.
std::span<const CommandEntry> command_table() { return kCommands; }

bool dispatch_command_with(std::span<const CommandEntry> table, WorkerPool& runtime, const Scanor& state,
                           CommandCall call) {
    // An unknown name returns false without touching the responder, leaving the shell to answer
    // it.
    const CommandEntry* entry = find_command(table, call.name);
    if (!entry) return false;
    if (entry->mode == CommandMode::Sync) {
        // A synchronous body blocks the caller until it has answered.
        run_command(*entry, state, call);
        return true;
    }
    // The whole call moves into the task, which extracts, runs and answers on its own.
    auto moved = std::make_shared<CommandCall>(std::move(call));
    runtime.spawn([entry = *entry, state, moved] { run_command(entry, state, *moved); });
    return true;
}

bool dispatch_command(const Scanor& state, CommandCall call) {
    // `dispatch_command` is the same dispatch against the built-in table and the shared runtime.
    return dispatch_command_with(command_table(), shared_runtime(), state, std::move(call));
}

// For example, the name `foo` gives "Command foo not found".
std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace velk
