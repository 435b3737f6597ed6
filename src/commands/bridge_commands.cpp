// The jump-bridge commands: jump_bridges, set_jump_bridges, remove_jump_bridge and
// clear_jump_bridges. Each holds the state lock for its whole body, the file write included, and
// a list changes in memory only once its file holds it.

#include "commands/commands.hpp"

#include "jump_bridges.hpp"

#include <eve_sde/route.hpp>
#include <eve_sde/star_map.hpp>
#include <zid_orize/bridges.hpp>

#include <algorithm>

namespace velk::commands {
namespace {

// Rows keep the links' order. Each end appears twice: once as a label to show, and once as the raw
// id that remove_jump_bridge takes back as fromId/toId.
OrderedJson bridge_rows(const eve_sde::StarIndex* index, const std::vector<zid_orize::BridgeLink>& links) {
    OrderedJson rows = OrderedJson::array();
    for (const zid_orize::BridgeLink& l : links) {
        OrderedJson row = OrderedJson::object();
        row["from"] = eve_sde::system_label(index, l.from);
        row["to"] = eve_sde::system_label(index, l.to);
        row["fromId"] = l.from;
        row["toId"] = l.to;
        rows.push_back(std::move(row));
    }
    return rows;
}

// When no list is installed, an empty list for the current server stands in, so the reply still
// has an empty "bridges" array. An empty notice becomes null.
OrderedJson list_reply(const ScanorShared& shared) {
    const BridgeList empty{shared.server, {}, {}};
    const BridgeList& list = shared.bridges ? *shared.bridges : empty;
    OrderedJson out = OrderedJson::object();
    out["bridges"] = bridge_rows(shared.star_index.get(), list.links);
    out["notice"] = list.notice.empty() ? OrderedJson(nullptr) : OrderedJson(list.notice);
    return out;
}

// Ansiblex gates are anchored only in null-security space.
zid_orize::BridgeEndCheck null_sec_only(const eve_sde::StarIndex& index) {
    // The check holds the index by reference, so it must not outlive it. In set_jump_bridges, the
    // shared_ptr copy keeps the index alive for the whole call. An id missing from the index is
    // not refused here; a null-sec system passes, and a high- or low-sec one yields a reason
    // naming it.
    return [&index](zid_orize::SystemId id) -> std::optional<std::string> {
        const auto it = index.systems.find(id);
        if (it == index.systems.end()) return std::nullopt;
        const eve_sde::SecurityClass cls = eve_sde::security_class(it->second.security);
        if (cls == eve_sde::SecurityClass::Null) return std::nullopt;
        const char* space = cls == eve_sde::SecurityClass::High ? "高安" : "低安";
        return eve_sde::system_label(&index, id) + " 是" + space + "星系，跳桥只能架在 00 星系之间";
    };
}

// Writes the server's new list and takes it in; on a failed write the list held stays.
Status keep_list(ScanorShared& shared, std::vector<zid_orize::BridgeLink> links) {
    // The file is written first, so memory never holds a list the file lacks. The installed list
    // carries no notice.
    if (auto saved = save_jump_bridges(shared.server, links); !saved) return saved;
    install_bridges(shared, BridgeList{shared.server, std::move(links), {}});
    return {};
}

}  // namespace

// The lock guard is a temporary, held only while the reply is built.
CommandReply jump_bridges(CommandContext& ctx) { return list_reply(*ctx.state.lock()); }

CommandReply set_jump_bridges(CommandContext& ctx) {
    auto text = ctx.args.text("text");
    if (!text) return std::move(text).take_error();
    auto mode = ctx.args.optional_text("mode");
    if (!mode) return std::move(mode).take_error();
    auto keep = ctx.args.optional_boolean("keep");
    if (!keep) return std::move(keep).take_error();
    // The mode defaults to "replace"; any value other than "replace" or "add" is refused before
    // the lock is taken.
    const std::string how = mode->value_or("replace");
    if (how != "replace" && how != "add") return error("未知的保存方式：" + how);

    auto shared = ctx.state.lock();
    const std::shared_ptr<const eve_sde::StarIndex> index = shared->star_index;
    if (!index) return error("词典未加载");
    const zid_orize::BridgeText read = zid_orize::read_bridge_text(index->dictionary, *text, null_sec_only(*index));

    // The new list starts from the held one, so "add" appends to it. A paste with no valid link
    // clears nothing and saves nothing, even in "replace" mode.
    std::vector<zid_orize::BridgeLink> links;
    if (shared->bridges) links = shared->bridges->links;
    const bool kept = !read.links.empty();
    if (kept) {
        if (how == "replace") links.clear();
        for (const zid_orize::BridgeLink& l : read.links) {
            // Duplicates are checked against the list being built, so a link pasted twice, or
            // already held in "add" mode, is added only once.
            const auto same = [&](const zid_orize::BridgeLink& k) { return zid_orize::same_bridge(k, l); };
            if (std::none_of(links.begin(), links.end(), same)) links.push_back(l);
        }
        // Only shown unless asked to keep: the page reads a paste before it keeps it.
        if (keep->value_or(true)) {
            // With keep false, "bridges" in the reply shows the list as it would be after saving,
            // and nothing is written.
            if (auto saved = keep_list(*shared, links); !saved) return std::move(saved).take_error();
        }
    }

    OrderedJson rejected = OrderedJson::array();
    for (const zid_orize::RejectedBridgeLine& r : read.rejected) {
        OrderedJson row = OrderedJson::object();
        row["line"] = r.line;
        row["why"] = r.why;
        rejected.push_back(std::move(row));
    }
    OrderedJson out = OrderedJson::object();
    out["bridges"] = bridge_rows(index.get(), links);
    // "found" lists every link read from the paste, including those already held, while "bridges"
    // lists the merged result.
    out["found"] = bridge_rows(index.get(), read.links);
    out["rejected"] = std::move(rejected);
    out["same"] = read.same;
    return out;
}

CommandReply remove_jump_bridge(CommandContext& ctx) {
    auto from = ctx.args.u32("fromId");
    if (!from) return std::move(from).take_error();
    auto to = ctx.args.u32("toId");
    if (!to) return std::move(to).take_error();

    auto shared = ctx.state.lock();
    std::vector<zid_orize::BridgeLink> links;
    if (shared->bridges) links = shared->bridges->links;
    const zid_orize::BridgeLink gone{*from, *to};
    // Every link that same_bridge matches is removed. A pair that is not present still rewrites
    // the file with the unchanged list.
    std::erase_if(links, [&](const zid_orize::BridgeLink& l) { return zid_orize::same_bridge(l, gone); });
    if (auto saved = keep_list(*shared, std::move(links)); !saved) return std::move(saved).take_error();
    return list_reply(*shared);
}

CommandReply clear_jump_bridges(CommandContext& ctx) {
    auto shared = ctx.state.lock();
    if (auto saved = keep_list(*shared, {}); !saved) return std::move(saved).take_error();
    return list_reply(*shared);
}

}  // namespace velk::commands
