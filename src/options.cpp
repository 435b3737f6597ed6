/*
 * Reads and writes the settings record kept in options.json. Reading is driven by tables: each
 * record type has a FieldSpec array pairing a JSON key and a flag with a reader built from
 * read_into or read_secret_into, and read_record takes that table together with a ReadCtx. The
 * ReadCtx carries where secrets come from, where unopened ones are noted and which map entry is
 * being read. Writing builds ordered JSON in the same key order, with secrets sealed for the file
 * or blanked for the page. load_options falls back to defaults, and save_options skips the write
 * when the file still holds what the last save wrote.
 */
#include "options.hpp"

#include "atomic_file.hpp"

#include "paths.hpp"
#include "platform/protect.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_set>

namespace velk {
namespace {

// Passed down every reader; rd_record_map copies it and sets entry to each map key, so a noted
// secret names the esiClients or esiBindings key it sits under.
struct ReadCtx {
    SecretSource secrets;
    std::vector<UnopenedSecret>* unopened = nullptr;  // where secrets read as empty are noted
    std::string_view entry;                            // the map key of the record being read
};

// Recovers the record type from a pointer-to-member type, so read_into and read_secret_into take
// only the member and deduce the record they write.
template <class T>
struct member_of;
template <class R, class T>
struct member_of<T R::*> {
    using record = R;
};

// Reads one value with `Reader` and stores it in the record's `Member`.
template <auto Member, auto Reader>
Status read_into(const Json& value, typename member_of<decltype(Member)>::record& out, const ReadCtx& ctx) {
    auto got = Reader(value, ctx);
    if (!got) return std::move(got).take_error();
    // The member is written only once the reader succeeded; a failing value returns its error and
    // leaves the record untouched.
    out.*Member = std::move(got).value();
    return {};
}

// These adapters give the plain readers the (value, context) shape that read_into calls; they
// ignore the context.
Result<bool> rd_bool(const Json& v, const ReadCtx&) { return read_bool(v); }
Result<std::string> rd_string(const Json& v, const ReadCtx&) { return read_string(v); }
template <class T>
Result<T> rd_int(const Json& v, const ReadCtx&) {
    return read_int<T>(v);
}
Result<eve_sde::Server> rd_server(const Json& v, const ReadCtx&) { return read_server_key(v); }

// Secret field keys named once, so the reading tables, the noted UnopenedSecret and the lookups in
// unopened all use the same text; as template arguments they need static storage.
constexpr std::string_view kSecretKey = "secret";
constexpr std::string_view kRefreshTokenKey = "refresh_token";
constexpr std::string_view kAccessTokenKey = "access_token";
constexpr std::string_view kClientSecretKey = "client_secret";

// A secret: in options.json a protected value is opened; a plain one from an older file is taken
// as it stands and gets protected by the next save. One that cannot be opened (the key file lost,
// the file brought from another account) reads as empty, so that it costs that link and not every
// setting; its stored text stays with the record, for the saves to write back unchanged.
template <auto Member, const std::string_view& Field>
Status read_secret_into(const Json& v, typename member_of<decltype(Member)>::record& out, const ReadCtx& ctx) {
    auto text = read_string(v);
    if (!text) return std::move(text).take_error();
    // Only stored, protected text is opened; with SecretSource::Plain, or a plain value from an
    // older file, the text is taken as it stands.
    if (ctx.secrets == SecretSource::Stored && is_protected(*text)) {
        auto plain = unprotect_secret(*text);
        // On failure the read still succeeds: the member is cleared and the stored text is kept
        // under the field key, so one lost key costs only that field.
        if (!plain) {
            if (ctx.unopened) ctx.unopened->push_back(UnopenedSecret{std::string(ctx.entry), std::string(Field)});
            out.unopened.insert_or_assign(std::string(Field), std::move(text).value());
            (out.*Member).clear();
            return {};
        }
        text = std::move(plain);
    }
    out.*Member = std::move(text).value();
    return {};
}

// A JSON array whose every element is read by `read_one`.
template <class T, class ReadOne>
Result<std::vector<T>> rd_list_of(const Json& v, ReadOne read_one) {
    // Stops at the first element that fails and returns its error; no partial list comes back.
    if (!v.is_array()) return invalid_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        auto one = read_one(item);
        if (!one) return std::move(one).take_error();
        out.push_back(std::move(one).value());
    }
    return out;
}

// A JSON object with any text as key and every value read by `read_one` (key, value).
template <class T, class ReadOne>
Result<std::map<std::string, T>> rd_map_of(const Json& v, ReadOne read_one) {
    // The result is a std::map, so entries come out sorted by key whatever their order in the
    // file.
    if (!v.is_object()) return invalid_type(v, "a map");
    std::map<std::string, T> out;
    for (const auto& [key, item] : v.items()) {
        auto one = read_one(key, item);
        if (!one) return std::move(one).take_error();
        out.emplace(key, std::move(one).value());
    }
    return out;
}

Result<std::vector<std::string>> rd_string_list(const Json& v, const ReadCtx&) {
    return rd_list_of<std::string>(v, read_string);
}

Result<std::map<std::string, std::string>> rd_string_map(const Json& v, const ReadCtx&) {
    return rd_map_of<std::string>(v, [](const std::string&, const Json& item) { return read_string(item); });
}

// ---- records ----

const std::array<FieldSpec<EsiClient, ReadCtx>, 2> kClientFields{{
    {"id", false, &read_into<&EsiClient::id, rd_string>},
    {kSecretKey, false, &read_secret_into<&EsiClient::secret, kSecretKey>},
}};

// Every binding field carries the flag false; three of them are secrets that go through
// read_secret_into.
const std::array<FieldSpec<EsiBinding, ReadCtx>, 8> kBindingFields{{
    {kRefreshTokenKey, false, &read_secret_into<&EsiBinding::refresh_token, kRefreshTokenKey>},
    {kAccessTokenKey, false, &read_secret_into<&EsiBinding::access_token, kAccessTokenKey>},
    {"access_exp", false, &read_into<&EsiBinding::access_exp, rd_int<std::int64_t>>},
    {"character_id", false, &read_into<&EsiBinding::character_id, rd_int<std::int64_t>>},
    {"character_name", false, &read_into<&EsiBinding::character_name, rd_string>},
    {"corporation_id", false, &read_into<&EsiBinding::corporation_id, rd_int<std::int64_t>>},
    {"client_id", false, &read_into<&EsiBinding::client_id, rd_string>},
    {kClientSecretKey, false, &read_secret_into<&EsiBinding::client_secret, kClientSecretKey>},
}};

const std::array<FieldSpec<ManualStructure, ReadCtx>, 6> kStructureFields{{
    {"id", true, &read_into<&ManualStructure::id, rd_string>},
    {"name", true, &read_into<&ManualStructure::name, rd_string>},
    {"system_id", true, &read_into<&ManualStructure::system_id, rd_int<std::uint32_t>>},
    {"system_name", false, &read_into<&ManualStructure::system_name, rd_string>},
    {"note", false, &read_into<&ManualStructure::note, rd_string>},
    {"fuel", false, &read_into<&ManualStructure::fuel, rd_string>},
}};

// The file keys are camelCase: "systemId" fills system and "system" fills system_text.
const std::array<FieldSpec<Character, ReadCtx>, 7> kCharacterFields{{
    {"name", true, &read_into<&Character::name, rd_string>},
    {"id", false, &read_into<&Character::id, rd_int<std::uint64_t>>},
    {"systemId", false, &read_into<&Character::system, rd_int<std::uint32_t>>},
    {"system", false, &read_into<&Character::system_text, rd_string>},
    {"learnedAt", false, &read_into<&Character::learned_at, rd_int<std::int64_t>>},
    {"lastLine", false, &read_into<&Character::last_line, rd_int<std::int64_t>>},
    {"picked", false, &read_into<&Character::picked, rd_bool>},
}};

template <class Rec, std::size_t N>
Result<Rec> rd_record(const Json& v, const std::array<FieldSpec<Rec, ReadCtx>, N>& fields, std::string_view what,
                      const ReadCtx& ctx) {
    // Starts from a default-constructed record, which read_record fills from the table.
    Rec rec;
    if (auto st = read_record(v, fields, what, rec, ctx); !st) return std::move(st).take_error();
    return rec;
}

// A map of records under server keys; each record is read knowing its key.
template <class Rec, std::size_t N>
Result<std::map<std::string, Rec>> rd_record_map(const Json& v, const std::array<FieldSpec<Rec, ReadCtx>, N>& fields,
                                                 std::string_view what, const ReadCtx& ctx) {
    // Each value is read with its own copy of the context; a binding under "tq" whose
    // refresh_token cannot be opened is noted as server "tq", field "refresh_token".
    return rd_map_of<Rec>(v, [&](const std::string& key, const Json& item) {
        ReadCtx inner = ctx;
        inner.entry = key;
        return rd_record(item, fields, what, inner);
    });
}

Result<std::map<std::string, EsiClient>> rd_client_map(const Json& v, const ReadCtx& ctx) {
    return rd_record_map(v, kClientFields, "struct EsiClient", ctx);
}

Result<std::map<std::string, EsiBinding>> rd_binding_map(const Json& v, const ReadCtx& ctx) {
    return rd_record_map(v, kBindingFields, "struct EsiBinding", ctx);
}

// Structures and characters are read with the outer context, so their entry stays as given, which
// read_options leaves empty.
Result<std::vector<ManualStructure>> rd_structure_list(const Json& v, const ReadCtx& ctx) {
    return rd_list_of<ManualStructure>(
        v, [&](const Json& item) { return rd_record(item, kStructureFields, "struct ManualStructure", ctx); });
}

Result<std::map<std::string, std::vector<Character>>> rd_character_map(const Json& v, const ReadCtx& ctx) {
    return rd_map_of<std::vector<Character>>(v, [&](const std::string&, const Json& list) {
        return rd_list_of<Character>(list, [&](const Json& item) { return rd_record(item, kCharacterFields, "struct Character", ctx); });
    });
}

// This order is the one options_field_index reports and options_json writes; the array holds
// kOptionsKeyCount entries, 21 here.
const std::array<FieldSpec<Options, ReadCtx>, kOptionsKeyCount> kOptionsFields{{
    {"sound", true, &read_into<&Options::sound, rd_bool>},
    {"toast", true, &read_into<&Options::toast, rd_bool>},
    {"criticalJumps", true, &read_into<&Options::criticalJumps, rd_int<std::uint8_t>>},
    {"warnJumps", true, &read_into<&Options::warnJumps, rd_int<std::uint8_t>>},
    {"onlyHostile", true, &read_into<&Options::onlyHostile, rd_bool>},
    {"cooldownSecs", true, &read_into<&Options::cooldownSecs, rd_int<std::int64_t>>},
    {"server", true, &read_into<&Options::server, rd_server>},
    {"positions", false, &read_into<&Options::positions, rd_string_map>},
    {"autostart", true, &read_into<&Options::autostart, rd_bool>},
    {"intelChannels", false, &read_into<&Options::intelChannels, rd_string_list>},
    {"alertAllChannels", false, &read_into<&Options::alertAllChannels, rd_bool>},
    {"firstRun", false, &read_into<&Options::firstRun, rd_int<std::int64_t>>},
    {"esiClients", false, &read_into<&Options::esiClients, rd_client_map>},
    {"esiBindings", false, &read_into<&Options::esiBindings, rd_binding_map>},
    {"manualStructures", false, &read_into<&Options::manualStructures, rd_structure_list>},
    {"fuelAlerts", false, &read_into<&Options::fuelAlerts, rd_bool>},
    {"activeDays", false, &read_into<&Options::activeDays, rd_int<std::uint32_t>>},
    {"lastActiveDay", false, &read_into<&Options::lastActiveDay, rd_string>},
    {"totalIntel", false, &read_into<&Options::totalIntel, rd_int<std::uint64_t>>},
    {"totalAlerts", false, &read_into<&Options::totalAlerts, rd_int<std::uint64_t>>},
    {"characters", false, &read_into<&Options::characters, rd_character_map>},
}};

// ---- writing ----

enum class SecretSink { Protect, Blank };

// A secret as stored: its value sealed afresh; with none, the stored text it was read from when
// that could not be opened, unchanged; the page gets neither.
template <class Rec>
Result<std::string> secret_out(const Rec& rec, const std::string& plain, std::string_view field, SecretSink sink) {
    // Order of choice: the page always gets empty text, a value present is sealed afresh, and an
    // empty one falls back to the text kept in unopened, or to empty. A refresh_token that could
    // not be opened thus reads as "" but is written back unchanged until a new token is set.
    if (sink == SecretSink::Blank) return std::string();
    // Sealing can fail, and that error ends the whole write.
    if (!plain.empty()) return protect_secret(plain);
    const auto kept = rec.unopened.find(field);
    return kept == rec.unopened.end() ? std::string() : kept->second;
}

Result<OrderedJson> client_json(const EsiClient& c, SecretSink sink) {
    auto secret = secret_out(c, c.secret, kSecretKey, sink);
    if (!secret) return std::move(secret).take_error();
    OrderedJson j = OrderedJson::object();
    j["id"] = c.id;
    j["secret"] = std::move(secret).value();
    return j;
}

Result<OrderedJson> binding_json(const EsiBinding& b, SecretSink sink) {
    // Each secret is resolved before any key is written, so a sealing failure returns an error and
    // no half-built object.
    auto refresh = secret_out(b, b.refresh_token, kRefreshTokenKey, sink);
    if (!refresh) return std::move(refresh).take_error();
    auto access = secret_out(b, b.access_token, kAccessTokenKey, sink);
    if (!access) return std::move(access).take_error();
    auto client_secret = secret_out(b, b.client_secret, kClientSecretKey, sink);
    if (!client_secret) return std::move(client_secret).take_error();
    OrderedJson j = OrderedJson::object();
    j["refresh_token"] = std::move(refresh).value();
    j["access_token"] = std::move(access).value();
    j["access_exp"] = b.access_exp;
    j["character_id"] = b.character_id;
    j["character_name"] = b.character_name;
    j["corporation_id"] = b.corporation_id;
    j["client_id"] = b.client_id;
    j["client_secret"] = std::move(client_secret).value();
    return j;
}

// Secrets are resolved per client and per binding; the first failure aborts the whole layout.
Result<OrderedJson> options_json(const Options& o, SecretSink sink) {
    OrderedJson j = OrderedJson::object();
    j["sound"] = o.sound;
    j["toast"] = o.toast;
    j["criticalJumps"] = o.criticalJumps;
    j["warnJumps"] = o.warnJumps;
    j["onlyHostile"] = o.onlyHostile;
    j["cooldownSecs"] = o.cooldownSecs;
    j["server"] = eve_sde::server_key(o.server);
    OrderedJson positions = OrderedJson::object();
    // Written as an object even when empty, so every key of the reading table appears in the file.
    for (const auto& [k, v] : o.positions) positions[k] = v;
    j["positions"] = std::move(positions);
    j["autostart"] = o.autostart;
    j["intelChannels"] = o.intelChannels;
    j["alertAllChannels"] = o.alertAllChannels;
    j["firstRun"] = o.firstRun;
    OrderedJson clients = OrderedJson::object();
    for (const auto& [k, c] : o.esiClients) {
        auto cj = client_json(c, sink);
        if (!cj) return std::move(cj).take_error();
        clients[k] = std::move(cj).value();
    }
    j["esiClients"] = std::move(clients);
    OrderedJson bindings = OrderedJson::object();
    for (const auto& [k, b] : o.esiBindings) {
        auto bj = binding_json(b, sink);
        if (!bj) return std::move(bj).take_error();
        bindings[k] = std::move(bj).value();
    }
    j["esiBindings"] = std::move(bindings);
    OrderedJson structures = OrderedJson::array();
    // Structures hold no secrets, so they share the layout used for write_manual_structures.
    for (const auto& s : o.manualStructures) structures.push_back(manual_structure_json(s));
    j["manualStructures"] = std::move(structures);
    j["fuelAlerts"] = o.fuelAlerts;
    j["activeDays"] = o.activeDays;
    j["lastActiveDay"] = o.lastActiveDay;
    j["totalIntel"] = o.totalIntel;
    j["totalAlerts"] = o.totalAlerts;
    OrderedJson characters = OrderedJson::object();
    for (const auto& [key, list] : o.characters) {
        OrderedJson rows = OrderedJson::array();
        for (const Character& c : list) {
            OrderedJson row = OrderedJson::object();
            row["name"] = c.name;
            row["id"] = c.id;
            row["systemId"] = c.system;
            row["system"] = c.system_text;
            row["learnedAt"] = c.learned_at;
            row["lastLine"] = c.last_line;
            row["picked"] = c.picked;
            rows.push_back(std::move(row));
        }
        characters[key] = std::move(rows);
    }
    j["characters"] = std::move(characters);
    return j;
}

}  // namespace

// A linear search over the table's keys; an unknown key gives -1.
int options_field_index(std::string_view key) {
    for (std::size_t i = 0; i < kOptionsFields.size(); ++i) {
        if (kOptionsFields[i].key == key) return static_cast<int>(i);
    }
    return -1;
}

Result<eve_sde::Server> read_server_key(const Json& value) {
    if (!value.is_string()) return invalid_type(value, "a server key");
    // The error text lists the three accepted keys for a string that server_from_key does not
    // know.
    if (auto server = eve_sde::server_from_key(value.get_ref<const std::string&>())) return *server;
    return error("unknown variant " + dump_compact(value) + ", expected one of `serenity`, `dawn`, `tq`");
}

Result<Options> read_options(const Json& value, SecretSource secrets, std::vector<UnopenedSecret>* unopened) {
    Options options;
    // The top-level entry is empty; only rd_record_map sets it, per client or binding key.
    const ReadCtx ctx{secrets, unopened, {}};
    if (auto st = read_record(value, kOptionsFields, "struct Options", options, ctx); !st) {
        return std::move(st).take_error();
    }
    return options;
}

Result<Options> parse_options_file(std::string_view text, std::vector<UnopenedSecret>* unopened) {
    // Checked before parsing, so an empty file or one opening with anything else, such as a bare
    // number, is refused with this message.
    const auto start = text.find_first_not_of(" \t\n\r");
    if (start == std::string_view::npos || (text[start] != '{' && text[start] != '[')) {
        return error("expected an object or an array");
    }
    auto doc = parse_json_strict(text);
    if (!doc) return std::move(doc).take_error();
    return read_options(*doc, SecretSource::Stored, unopened);
}

void apply_load_adjustments(Options& options) {
    // The order matters: a stored 4 first becomes 6, and then with criticalJumps 8 and warnJumps 6
    // the warning is raised to 8, never covering fewer jumps than critical.
    if (options.warnJumps == 4) options.warnJumps = 6;
    if (options.warnJumps < options.criticalJumps) options.warnJumps = options.criticalJumps;
}

Options load_options() {
    Options options;
    if (auto path = options_path()) {
        // Leftover temporary files in the settings folder are cleared before the file is read.
        remove_leftover_temp_files(path->parent_path());
        // Without a path or a readable file the defaults stand, with no log line.
        if (const auto text = read_whole_file(*path)) {
            std::vector<UnopenedSecret> unopened;
            if (auto read = parse_options_file(*text, &unopened)) {
                options = std::move(read).value();
                // One update.log line per secret that read as empty, naming its field and its
                // entry key.
                for (const auto& lost : unopened) {
                    append_update_log("无法解密已保存的 " + lost.field + "（" + lost.server + "），已按空值读取");
                }
            } else if (const auto copy = keep_unusable_copy(*path, *text)) {
                // The first save after start-up replaces the file with the defaults; whatever it
                // held (linked characters, manual structures) stays in the copy.
                append_update_log("设置文件无法读取，本次使用默认设置；原文件已另存为 " + copy->filename().string());
            }
        }
    }
    // Applied to the defaults as well as to a loaded file.
    apply_load_adjustments(options);
    return options;
}

Result<std::string> options_file_text(const Options& options) {
    auto j = options_json(options, SecretSink::Protect);
    if (!j) return std::move(j).take_error();
    // Two-space indent, non-ASCII written as UTF-8, and invalid UTF-8 replaced instead of
    // throwing, so this dump does not fail.
    return j->dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

namespace {

// What the last save wrote. The watch saves every minute, mostly a record that did not change, and
// each write costs two flushes to the disk; a save finds the file holding what it would write and
// leaves it. Secrets are sealed afresh by every write, so for a record with secrets the bytes of
// the last write stand in for those of the new one. The file itself is read back each time
// rather than trusted, so one changed or removed by someone else is written again.
struct LastSave {
    // Guards the other three fields; save_options holds it from reading the file until it records
    // the write.
    std::mutex mutex;
    std::filesystem::path path;
    // Reset after a failed write, so the next save cannot be skipped on stale data.
    std::optional<Options> options;
    // The exact text last written, or found already on disk, for the same record.
    std::string bytes;
};

// A function-local static: made on first use and shared by every save.
LastSave& last_save() {
    static LastSave last;
    return last;
}

}  // namespace

Status save_options(const Options& options) {
    auto path = options_path();
    // The message text says the application-data folder could not be found.
    if (!path) return error("找不到 APPDATA");
    std::error_code ec;
    // The folder is made first, so the atomic write has a place for its temporary file.
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return error(ec.message());
    LastSave& last = last_save();
    // One lock covers the read, the comparison and the write, so two saves cannot interleave.
    std::lock_guard lock(last.mutex);
    const std::optional<std::string> on_disk = read_whole_file(*path);
    // Skipped only when all hold: the file exists, the same path, an equal record, and the file
    // unchanged since. Comparing records avoids resealing secrets, whose fresh seal would rarely
    // match the file.
    if (on_disk && last.options && last.path == *path && *last.options == options && *on_disk == last.bytes) return {};
    auto text = options_file_text(options);
    if (!text) return std::move(text).take_error();
    // A record without secrets can give text equal to the file byte for byte; the write is then
    // left out, but last is still updated.
    if (!on_disk || *on_disk != *text) {
        if (Status written = write_file_atomically(*path, *text); !written) {
            // Forgetting the last save keeps the next call from comparing against a record that
            // was never written.
            last.options.reset();
            return written;
        }
    }
    last.path = *path;
    last.options = options;
    last.bytes = std::move(*text);
    return {};
}

OrderedJson options_for_page(const Options& options) {
    // Blanking cannot fail: nothing is sealed.
    return std::move(options_json(options, SecretSink::Blank)).value();
}

std::string write_options(const Options& options) { return dump_compact(options_for_page(options)); }

// Takes only the ten keys the page edits. server, positions, ESI clients and bindings, structures,
// counters, firstRun and characters keep current, so the blanked secrets the page holds never
// replace the stored ones.
Options merge_page_edits(const Options& current, const Options& edited) {
    Options merged = current;
    merged.sound = edited.sound;
    merged.toast = edited.toast;
    merged.criticalJumps = edited.criticalJumps;
    merged.warnJumps = edited.warnJumps;
    merged.onlyHostile = edited.onlyHostile;
    merged.cooldownSecs = edited.cooldownSecs;
    merged.autostart = edited.autostart;
    merged.intelChannels = edited.intelChannels;
    merged.alertAllChannels = edited.alertAllChannels;
    merged.fuelAlerts = edited.fuelAlerts;
    return merged;
}

OrderedJson manual_structure_json(const ManualStructure& s) {
    OrderedJson j = OrderedJson::object();
    j["id"] = s.id;
    j["name"] = s.name;
    j["system_id"] = s.system_id;
    j["system_name"] = s.system_name;
    j["note"] = s.note;
    j["fuel"] = s.fuel;
    return j;
}

OrderedJson manual_structures_json(const std::vector<ManualStructure>& list) {
    OrderedJson j = OrderedJson::array();
    for (const auto& s : list) j.push_back(manual_structure_json(s));
    return j;
}

std::string write_manual_structures(const std::vector<ManualStructure>& list) {
    return dump_compact(manual_structures_json(list));
}

std::string make_manual_structure_id(const std::vector<ManualStructure>& list, std::int64_t now_ms) {
    std::unordered_set<std::string> taken;
    for (const auto& s : list) taken.insert(s.id);
    // Two entries added within one millisecond would share an id, and removing one would remove both.
    for (std::int64_t candidate = now_ms;; ++candidate) {
        std::string id = std::to_string(candidate);
        if (!taken.contains(id)) return id;
    }
}

}  // namespace velk
