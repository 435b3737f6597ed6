/*
 * Keeps a per-server list of the characters seen in game logs and decides whose system the watch
 * follows. Log lines arrive through saw_line and learn_position, which find or add a character (by
 * name first, then by id) and stamp its last line and learned system. refresh_focus then copies
 * the focused character's system into the shared position and the saved positions map. A character
 * is active when it wrote within kCharacterActiveSecs or since the server's last downtime. Focus
 * prefers a picked character, then the newest-learned active one, then the newest-learned of all.
 * jump_sources turns the characters into starting points for jump distances, and
 * add_characters_json lists them for the page.
 */
#include "characters.hpp"

#include "clock.hpp"
#include "state.hpp"

#include <algorithm>

namespace velk {
namespace {

constexpr std::int64_t kDaySecs = 86'400;

std::string server_key_text(eve_sde::Server server) { return std::string(eve_sde::server_key(server)); }

// operator[] creates the server's empty list on first use, so callers always get a list they can
// add to.
std::vector<Character>& list_of(ScanorShared& shared) { return shared.options.characters[server_key_text(shared.server)]; }

// A matching name wins; the id is tried only when no name matches.
Character* find_character(std::vector<Character>& list, const CharacterRef& who) {
    if (!who.name.empty()) {
        for (Character& c : list) {
            if (c.name == who.name) return &c;
        }
    }
    // A renamed character keeps its id.
    if (who.id) {
        for (Character& c : list) {
            if (c.id == *who.id) return &c;
        }
    }
    return nullptr;
}

// Finds or adds the character; none for a log that names no one.
Character* character_for(ScanorShared& shared, const CharacterRef& who) {
    std::vector<Character>& list = list_of(shared);
    // A match takes the incoming name and id, so a character found by its id is stored under its
    // new name.
    if (Character* found = find_character(list, who)) {
        if (!who.name.empty()) found->name = who.name;
        if (who.id) found->id = *who.id;
        return found;
    }
    if (who.name.empty() && !who.id) return nullptr;
    // At the cap, the unpicked character with the smallest last_line is removed first; when every
    // character is picked, none is removed and the new one is added anyway.
    if (list.size() >= kMaxCharacters) {
        // The one silent longest, unless the player picked it.
        auto oldest = list.end();
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (!it->picked && (oldest == list.end() || it->last_line < oldest->last_line)) oldest = it;
        }
        if (oldest != list.end()) list.erase(oldest);
    }
    Character added;
    // A log that gives only an id names the character by its decimal id.
    added.name = who.name.empty() ? std::to_string(*who.id) : who.name;
    added.id = who.id.value_or(0);
    list.push_back(std::move(added));
    // The pointer is into the vector and holds only until the list next changes.
    return &list.back();
}

// A learned_at of 0 means no system was learned; learning stores at least 1, so even a line time
// of 0 counts as learned.
bool has_place(const Character& c) { return c.learned_at != 0; }

// The followed position as it stands, to tell whether something moved it.
struct Followed {
    std::optional<std::uint32_t> position;
    bool unknown = false;
    bool operator==(const Followed&) const = default;
};

Followed followed(const ScanorShared& shared) { return Followed{shared.position, shared.position_unknown}; }

// Makes the followed position the focused character's, with its `positions` entry.
void follow(ScanorShared& shared, const Character& c) {
    const std::string key = server_key_text(shared.server);
    if (c.system != 0) {
        shared.position = c.system;
        shared.position_unknown = false;
        shared.options.positions[key] = c.system_text;
    } else {
        // Abyssal space: no system of the map, so no jumps count from the last one, and a restart
        // does not put the player back there.
        shared.position.reset();
        shared.position_unknown = true;
        shared.options.positions.erase(key);
    }
}

// The one position, as the watch kept it before it knew characters.
bool learn_lone_position(ScanorShared& shared, std::optional<std::uint32_t> system, const std::string& typed) {
    // Used when no character can be tied to the line; returns whether the followed position or its
    // unknown flag changed.
    const Followed before = followed(shared);
    const std::string key = server_key_text(shared.server);
    shared.position = system;
    shared.position_unknown = !system;
    if (system) shared.options.positions[key] = typed;
    else shared.options.positions.erase(key);
    return followed(shared) != before;
}

std::optional<std::uint32_t> resolve_text(const ScanorShared& shared, const std::string& text) {
    // The first dictionary hit wins; without a star index, or with empty text, nothing resolves.
    if (!shared.star_index || text.empty()) return std::nullopt;
    const std::vector<zid_orize::DictHit> hits = zid_orize::match_systems(shared.star_index->dictionary, text);
    if (hits.empty()) return std::nullopt;
    return hits.front().system_id;
}

OrderedJson character_json(const ScanorShared& shared, const Character& c, std::int64_t now) {
    OrderedJson out = OrderedJson::object();
    out["name"] = c.name;
    // A system of 0 shows as null in both fields; counts tells whether the character is active
    // now.
    out["system"] = c.system != 0 ? OrderedJson(eve_sde::system_label(shared.star_index.get(), c.system)) : OrderedJson(nullptr);
    out["systemId"] = c.system != 0 ? OrderedJson(c.system) : OrderedJson(nullptr);
    out["learnedAt"] = has_place(c) ? OrderedJson(c.learned_at) : OrderedJson(nullptr);
    out["counts"] = character_counts(shared, c, now);
    return out;
}

}  // namespace

std::int64_t last_downtime(eve_sde::Server server, std::int64_t now) {
    // Downtime falls at 11:00 on Tq and 03:00 on the other servers, counted from Unix midnight.
    // For example, now = 90000 on Tq gives day 1 and 126000, which is later than now, so the
    // result is 39600.
    const std::int64_t at = server == eve_sde::Server::Tq ? 11 * 3600 : 3 * 3600;
    // Floor division, so that times before 1970 land on the right day too.
    std::int64_t day = now / kDaySecs;
    if (now % kDaySecs < 0) --day;
    std::int64_t downtime = day * kDaySecs + at;
    if (downtime > now) downtime -= kDaySecs;
    return downtime;
}

std::int64_t line_unix_time(std::chrono::year_month_day date, int hour, int minute, int second) {
    // An invalid date yields 0, the same value last_line holds for a character never seen; the
    // fields are taken as UTC, as sys_days counts.
    if (!date.ok()) return 0;
    const std::chrono::sys_days day(date);
    return static_cast<std::int64_t>(day.time_since_epoch().count()) * kDaySecs + hour * 3600 + minute * 60 + second;
}

const std::vector<Character>& characters_of(const ScanorShared& shared) {
    // A static empty list lets this return a reference without creating the server's entry, unlike
    // list_of.
    static const std::vector<Character> kNone;
    const auto it = shared.options.characters.find(server_key_text(shared.server));
    return it == shared.options.characters.end() ? kNone : it->second;
}

bool character_counts(const ScanorShared& shared, const Character& character, std::int64_t now) {
    if (character.last_line == 0) return false;
    // Active when the last line is within kCharacterActiveSecs of now, or at or after the most
    // recent downtime.
    return now - character.last_line <= kCharacterActiveSecs || character.last_line >= last_downtime(shared.server, now);
}

const Character* focused_character(const ScanorShared& shared, std::int64_t now) {
    const std::vector<Character>& list = characters_of(shared);
    const Character* latest = nullptr;
    const Character* latest_counting = nullptr;
    for (const Character& c : list) {
        // The first picked character with a known system wins outright; a picked one with no
        // system goes through the rules below like any other.
        if (c.picked && has_place(c)) return &c;
        if (!has_place(c)) continue;
        // Using >= means the later character in the list wins a tie on learned_at.
        if (!latest || c.learned_at >= latest->learned_at) latest = &c;
        if (character_counts(shared, c, now) && (!latest_counting || c.learned_at >= latest_counting->learned_at)) {
            latest_counting = &c;
        }
    }
    // Null when no character has a learned system.
    return latest_counting ? latest_counting : latest;
}

void saw_line(ScanorShared& shared, const CharacterRef& who, std::int64_t line_time) {
    Character* c = character_for(shared, who);
    // max keeps last_line from going back when an older log is read after a newer one.
    if (c) c->last_line = std::max(c->last_line, line_time);
}

bool learn_position(ScanorShared& shared, const CharacterRef& who, const std::optional<std::string>& named,
                    std::int64_t line_time) {
    // Without the star index nothing is learned. A named system that does not resolve changes
    // nothing, while no name at all stores system 0 for the character.
    if (!shared.star_index) return false;
    std::optional<std::uint32_t> system;
    if (named) {
        system = resolve_text(shared, *named);
        if (!system) return false;
    }
    Character* c = character_for(shared, who);
    // A line naming neither a name nor an id falls back to the single shared position.
    if (!c) return learn_lone_position(shared, system, named.value_or(std::string()));
    c->last_line = std::max(c->last_line, line_time);
    // The newer line wins: a game log read after the chat log may tell of an earlier jump.
    if (has_place(*c) && line_time < c->learned_at) return false;
    c->system = system.value_or(0);
    c->system_text = named.value_or(std::string());
    c->learned_at = std::max<std::int64_t>(line_time, 1);
    // Using the later of the line time and the clock keeps a line stamped ahead of the clock
    // active; returns whether the followed position changed.
    return refresh_focus(shared, std::max(line_time, unix_now()));
}

void set_focused_position(ScanorShared& shared, std::uint32_t system, const std::string& typed, std::int64_t now) {
    std::vector<Character>& list = list_of(shared);
    const Character* focused = focused_character(shared, now);
    // No character's system known yet: the one that wrote last is where the player sits.
    if (!focused) {
        for (const Character& c : list) {
            if (c.last_line != 0 && (!focused || c.last_line > focused->last_line)) focused = &c;
        }
    }
    // With no character at all, the typed system becomes the lone position.
    if (!focused) {
        (void)learn_lone_position(shared, system, typed);
        return;
    }
    // The index comes from the pointer's offset into list, giving a non-const element to change.
    Character& c = list[static_cast<std::size_t>(focused - list.data())];
    c.system = system;
    c.system_text = typed;
    // The next line the game writes moves it again, whatever the two clocks say.
    c.learned_at = std::max({c.learned_at, c.last_line, std::int64_t{1}});
    follow(shared, c);
}

// With no focused character this returns false and leaves the followed position as it was.
bool refresh_focus(ScanorShared& shared, std::int64_t now) {
    const Character* focused = focused_character(shared, now);
    if (!focused) return false;
    const Followed before = followed(shared);
    follow(shared, *focused);
    return followed(shared) != before;
}

// Stored ids missing from the current map are resolved again from their typed text, and the saved
// per-server text sets the lone position. refresh_focus then replaces that position when some
// character is focused.
void restore_positions(ScanorShared& shared, std::int64_t now) {
    const eve_sde::Server server = shared.server;
    shared.position_unknown = false;
    const auto it = shared.options.characters.find(server_key_text(server));
    if (it != shared.options.characters.end()) {
        for (Character& c : it->second) {
            if (c.system == 0) continue;
            const bool in_map = shared.star_index && shared.star_index->systems.contains(c.system);
            if (in_map) continue;
            const std::optional<std::uint32_t> found = resolve_text(shared, c.system_text);
            c.system = found.value_or(0);
            if (!found) c.learned_at = 0;  // a system this map does not have is no position
        }
    }
    shared.position.reset();
    if (const auto saved = shared.options.positions.find(server_key_text(server)); saved != shared.options.positions.end()) {
        shared.position = resolve_text(shared, saved->second);
    }
    (void)refresh_focus(shared, now);
}

Status focus_character(ScanorShared& shared, const std::string& name, std::int64_t now) {
    std::vector<Character>& list = list_of(shared);
    const auto it = std::find_if(list.begin(), list.end(), [&](const Character& c) { return c.name == name; });
    if (it == list.end()) return error("找不到角色：" + name);
    // Picking is exclusive: the picked flag is cleared on every character before one is set.
    for (Character& c : list) c.picked = false;
    it->picked = true;
    (void)refresh_focus(shared, now);
    return {};
}

Status drop_character(ScanorShared& shared, const std::string& name, std::int64_t now) {
    std::vector<Character>& list = list_of(shared);
    const auto it = std::find_if(list.begin(), list.end(), [&](const Character& c) { return c.name == name; });
    if (it == list.end()) return error("找不到角色：" + name);
    // When the dropped character was focused, refresh_focus moves the focus to the next candidate;
    // with none left, the followed position stays.
    list.erase(it);
    (void)refresh_focus(shared, now);
    return {};
}

std::vector<JumpSource> jump_sources(const ScanorShared& shared, std::int64_t now) {
    std::vector<JumpSource> sources;
    const Character* focused = focused_character(shared, now);
    // With no focused character, the lone position, if there is one, is the single followed
    // source.
    if (!focused) {
        if (shared.position) sources.push_back(JumpSource{*shared.position, std::string(), true});
        return sources;
    }
    const bool focused_counts = character_counts(shared, *focused, now);
    // The focused character comes first when it is active; the other active characters with a
    // system follow it and are not marked followed.
    if (focused->system != 0 && focused_counts) sources.push_back(JumpSource{focused->system, focused->name, true});
    for (const Character& c : characters_of(shared)) {
        if (&c == focused || c.system == 0 || !character_counts(shared, c, now)) continue;
        sources.push_back(JumpSource{c.system, c.name, false});
    }
    // None that plays now has a system: the focused one stands for them, as the one position did.
    if (sources.empty() && focused->system != 0 && !focused_counts) {
        sources.push_back(JumpSource{focused->system, focused->name, true});
    }
    return sources;
}

std::optional<std::string> distance_from(const std::vector<JumpSource>& sources, std::size_t source) {
    if (source >= sources.size()) return std::nullopt;
    const JumpSource& from = sources[source];
    // An unnamed source gives no name, and neither does the followed source when it is the only
    // one. For example, with two sources and the focused one first, index 0 gives its name.
    if (from.name.empty() || (from.followed && sources.size() < 2)) return std::nullopt;
    return from.name;
}

SourceDistances distances_from_sources(const ScanorShared& shared, const std::vector<zid_orize::SystemId>& targets,
                                       std::uint8_t reach, std::int64_t now) {
    SourceDistances out;
    // An empty result without a jump graph or sources; otherwise starts holds one system per
    // source, in source order.
    if (!shared.jump_graph) return out;
    out.sources = jump_sources(shared, now);
    if (out.sources.empty()) return out;
    std::vector<zid_orize::SystemId> starts;
    for (const JumpSource& source : out.sources) starts.push_back(source.system);
    out.nearest = zid_orize::nearest_start_distances(*shared.jump_graph, starts, reach, targets);
    return out;
}

void add_characters_json(OrderedJson& reply, const ScanorShared& shared, std::int64_t now) {
    const std::vector<Character>& list = characters_of(shared);
    if (list.empty()) return;
    const Character* focused = focused_character(shared, now);
    std::vector<const Character*> order;
    for (const Character& c : list) order.push_back(&c);
    // Order is focused first, then the active ones, then the rest; within a rank the latest writer
    // comes first, and stable_sort keeps list order on equal times.
    std::stable_sort(order.begin(), order.end(), [&](const Character* a, const Character* b) {
        const auto rank = [&](const Character* c) { return c == focused ? 0 : character_counts(shared, *c, now) ? 1 : 2; };
        if (rank(a) != rank(b)) return rank(a) < rank(b);
        return a->last_line > b->last_line;
    });
    OrderedJson rows = OrderedJson::array();
    for (const Character* c : order) rows.push_back(character_json(shared, *c, now));
    reply["characters"] = std::move(rows);
    // When the server has no characters, reply gets neither key.
    reply["focused"] = focused ? OrderedJson(focused->name) : OrderedJson(nullptr);
}

}  // namespace velk
