// get_options and set_options.

#include "commands/commands.hpp"

namespace velk::commands {

CommandReply get_options(CommandContext& ctx) {
    Options copy = ctx.state.lock()->options;
    return options_for_page(copy);
}

// The page sends back the whole record it was given (secrets blanked, host-owned keys possibly
// stale), so only the keys it edits are taken; the rest keeps what the host holds now.
CommandReply set_options(CommandContext& ctx) {
    auto edited = ctx.args.options("options");
    if (!edited) return std::move(edited).take_error();

    auto shared = ctx.state.lock();
    Options merged = merge_page_edits(shared->options, *edited);
    // Saved under the lock, so no older record can reach the file after this one.
    if (auto saved = save_options(merged); !saved) return std::move(saved).take_error();
    shared->options = std::move(merged);
    return OrderedJson(nullptr);
}

}  // namespace velk::commands
