// The structure commands: manual_structures, add_manual_structure and remove_manual_structure
// (each change saved at once, under the lock), the corporation's structures and the start of
// the fuel watch.

#include "commands/commands.hpp"

#include "clock.hpp"
#include "services/fuel_watch.hpp"
#include "services/structures.hpp"

#include <eve_sde/star_map.hpp>
#include <zid_orize/dict.hpp>

#include <string>

namespace velk::commands {

Result<std::vector<ManualStructure>> insert_manual_structure(const Scanor& state, std::string_view name,
                                                             std::string_view system,
                                                             const std::optional<std::string>& note,
                                                             const std::optional<std::string>& fuel,
                                                             std::int64_t now_ms) {
    const std::string_view trimmed_name = zid_orize::trim_unicode_space(name);
    if (trimmed_name.empty()) return error("建筑名不能为空");

    auto shared = state.lock();
    const std::shared_ptr<const eve_sde::StarIndex> index = shared->star_index;
    if (!index) return error("星图还没加载");
    if (auto refused = eve_sde::overlong_name(*index, system)) return error(std::move(*refused));
    const auto hits = zid_orize::match_systems(index->dictionary, zid_orize::trim_unicode_space(system));
    if (hits.empty()) return error("找不到星系：" + std::string(system));
    const zid_orize::SystemId id = hits.front().system_id;

    auto& list = shared->options.manualStructures;
    list.push_back(ManualStructure{
        .id = make_manual_structure_id(list, now_ms),
        .name = std::string(trimmed_name),
        .system_id = id,
        .system_name = eve_sde::system_label(index.get(), id),
        .note = note.value_or(""),
        .fuel = fuel.value_or(""),
    });
    // The new entry stays in memory when the file cannot be written; a later save takes it along.
    if (auto saved = save_options(shared->options); !saved) return std::move(saved).take_error();
    return list;
}

CommandReply manual_structures(CommandContext& ctx) {
    std::vector<ManualStructure> list;
    {
        auto shared = ctx.state.lock();
        list = shared->options.manualStructures;
        for (auto& s : list) {
            if (s.system_name.empty()) s.system_name = eve_sde::system_label(shared->star_index.get(), s.system_id);
        }
    }
    return manual_structures_json(list);
}

CommandReply add_manual_structure(CommandContext& ctx) {
    auto name = ctx.args.text("name");
    if (!name) return std::move(name).take_error();
    auto system = ctx.args.text("system");
    if (!system) return std::move(system).take_error();
    auto note = ctx.args.optional_text("note");
    if (!note) return std::move(note).take_error();
    auto fuel = ctx.args.optional_text("fuel");
    if (!fuel) return std::move(fuel).take_error();

    auto list = insert_manual_structure(ctx.state, *name, *system, *note, *fuel, unix_now_ms());
    if (!list) return std::move(list).take_error();
    return manual_structures_json(*list);
}

CommandReply remove_manual_structure(CommandContext& ctx) {
    auto id = ctx.args.text("id");
    if (!id) return std::move(id).take_error();

    auto shared = ctx.state.lock();
    std::erase_if(shared->options.manualStructures, [&](const ManualStructure& s) { return s.id == *id; });
    // Saved also when nothing matched; the removal stays in memory when the file cannot be written.
    if (auto saved = save_options(shared->options); !saved) return std::move(saved).take_error();
    return manual_structures_json(shared->options.manualStructures);
}

CommandReply esi_structures(CommandContext& ctx) { return services::esi_structures_reply(ctx.state, unix_now()); }

// One watch per process: a page that is loaded again calls this again, and a second watch would
// show every fuel notification twice.
CommandReply start_fuel_watch(CommandContext& ctx) {
    auto started = services::start_shared_fuel_watch(ctx.app, ctx.state);
    if (!started) return std::move(started).take_error();
    return OrderedJson(nullptr);
}

}  // namespace velk::commands
