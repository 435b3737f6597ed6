#pragma once
// The command dispatcher: the one entry through which the page's named commands are answered.
// The command table is data; each command is one entry naming its body and where it runs.

#include "json_read.hpp"
#include "options.hpp"
#include "result.hpp"
#include "state.hpp"
#include "worker_pool.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velk {

// The shell's services for command bodies (events to the page, toasts, autostart, updater); the
// desktop shell defines it.
class AppHandle;

// A call whose body came as raw bytes rather than a JSON object.
struct RawBytes {
    std::vector<std::uint8_t> bytes;
};

// Answers one call exactly once; any later answer is dropped. Copies share the one answer.
class Responder {
public:
    // Receives whether the call succeeded and the compact JSON of the value (or the error text).
    using Sink = std::function<void(bool ok, std::string json)>;

    explicit Responder(Sink sink);

    void resolve(const OrderedJson& value) const;
    void reject(std::string_view text) const;
    bool answered() const;

private:
    struct State {
        std::atomic<bool> done{false};
        Sink sink;
    };
    void answer(bool ok, std::string json) const;
    std::shared_ptr<State> state_;
};

struct CommandCall {
    std::string name;
    // The argument object. A transport reads a text body with parse_json_strict, so that a repeated
    // key is refused there as it is in options.json.
    std::variant<Json, RawBytes> args = Json::object();
    Responder responder;
    std::shared_ptr<AppHandle> app;
};

// Takes a call's named arguments out by the command's rules. Failures carry the whole
// "invalid args `{key}` for command `{name}`: {reason}" text.
class CommandArgs {
public:
    explicit CommandArgs(const CommandCall& call) : call_(call) {}

    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::optional<bool>> optional_boolean(std::string_view key) const;
    Result<std::optional<std::uint8_t>> optional_u8(std::string_view key) const;
    Result<std::optional<std::int64_t>> optional_i64(std::string_view key) const;
    Result<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
    Result<std::uint32_t> u32(std::string_view key) const;
    Result<std::vector<std::uint32_t>> u32_list(std::string_view key) const;
    // A settings record by the reading rules, secrets as plain text.
    Result<Options> options(std::string_view key) const;

private:
    // The argument's value: absent for a missing key, or the failure for a bytes payload.
    Result<const Json*> find(std::string_view key) const;
    Error fail(std::string_view key, std::string_view reason) const;
    template <class T, class Read>
    Result<T> required(std::string_view key, Read read) const;
    template <class T, class Read>
    Result<std::optional<T>> optional(std::string_view key, Read read) const;

    const CommandCall& call_;
};

struct CommandContext {
    std::shared_ptr<AppHandle> app;
    Scanor state;
    const CommandArgs& args;
};

// A body's answer: the reply value (null for none), or an error text.
using CommandReply = Result<OrderedJson>;
using CommandBody = CommandReply (*)(CommandContext& ctx);

enum class CommandMode { Sync, Async };

struct CommandEntry {
    std::string_view name;
    CommandMode mode;
    CommandBody body;
};

// Every command the host answers.
std::span<const CommandEntry> command_table();

// Answers a call by the command table: synchronous bodies run inside this call, asynchronous ones
// on the shared runtime. Returns false, leaving the call unanswered, for a name not in the table;
// the shell then answers "Command {name} not found".
bool dispatch_command(const Scanor& state, CommandCall call);

// The same against a given table and runtime.
bool dispatch_command_with(std::span<const CommandEntry> table, WorkerPool& runtime, const Scanor& state,
                           CommandCall call);

// The shell's answer for a name that is not handled.
std::string command_not_found_text(std::string_view name);

}  // namespace velk
