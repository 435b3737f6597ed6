/*
 * Loads a server's star map from its SQLite file and answers name questions over it. open_star_map
 * finds the server's file under the data folder, and load opens it read-only, reads the systems,
 * the English words and the stargate links, and builds the dictionary, a StarIndex and a two-way
 * JumpGraph. Any failure of the systems read yields a StarMap that holds only a description. The
 * remaining functions map the Server enum to keys, labels and file names through a fixed table,
 * and give labels, suggestions and the length check for the name boxes.
 */
#include "eve_sde/star_map.hpp"

#include <zid_orize/utf8.hpp>

#include <fmt/format.h>
#include <sqlite3.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace eve_sde {

namespace {

struct ServerInfo {
    std::string_view key;
    std::string_view label;
};

// The order must follow the Server values 0, 1, 2, because info indexes this array by the enum
// value.
constexpr std::array<ServerInfo, 3> kServers{{
    {"serenity", "晨曦"},
    {"dawn", "曙光"},
    {"tq", "宁静"},
}};

const ServerInfo& info(Server s) { return kServers[static_cast<std::size_t>(s)]; }

// Closes the database on every path out of a load.
struct DbCloser {
    // sqlite3_open_v2 can hand back a handle even when it fails; wrapping it before checking the
    // result closes it on that path too.
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

struct StmtFinalizer {
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// Names the SQLite storage class for error messages; any unlisted type reads as "Null".
std::string_view type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

std::string column_type_error(sqlite3_stmt* st, int col) {
    const char* name = sqlite3_column_name(st, col);
    return fmt::format("Invalid column type {} at index: {}, name: {}", type_name(sqlite3_column_type(st, col)), col,
                       name ? name : "");
}

// An empty text means no error. Callers test it because read_text returns an empty optional both
// for NULL and for failure.
struct Failure {
    std::string text;
};

// Reads an optional text column that must hold valid UTF-8.
std::optional<std::string> read_text(sqlite3_stmt* st, int col, Failure& err) {
    // NULL is a valid absent value; any storage class other than TEXT fails.
    const int type = sqlite3_column_type(st, col);
    if (type == SQLITE_NULL) return std::nullopt;
    if (type != SQLITE_TEXT) {
        err.text = column_type_error(st, col);
        return std::nullopt;
    }
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
    // Uses the byte count rather than the terminator, so embedded NULs are kept and then judged by
    // the UTF-8 check.
    const std::string_view v(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
    if (!zid_orize::is_valid_utf8(v)) {
        err.text = fmt::format("Conversion error from type Text at index: {}, invalid utf-8 sequence", col);
        return std::nullopt;
    }
    return std::string(v);
}

// One systems row as read, before it is split between the dictionary and the index.
struct SystemRow {
    SystemId id;
    std::string name_en;
    std::optional<std::string> name_zh;
    float security;
    bool name_zh_word;
};

// Whether the systems table has the column that says which Chinese names are ordinary words;
// older maps lack it.
bool has_word_column(sqlite3* db) {
    // A prepare failure is taken as "no such column", which sends read_systems to the older query.
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, "select 1 from pragma_table_info('systems') where name = 'name_zh_word'", -1, &raw,
                           nullptr) != SQLITE_OK) {
        return false;
    }
    Stmt st(raw);
    return sqlite3_step(st.get()) == SQLITE_ROW;
}

// Reads the systems table; an empty optional with `err` set on the first failure.
std::optional<std::vector<SystemRow>> read_systems(sqlite3* db, Failure& err) {
    sqlite3_stmt* raw = nullptr;
    // The older query puts a constant 0 in the sixth column, so the column indexes are the same
    // for both forms.
    const char* query = has_word_column(db)
                            ? "select id, coalesce(name_en,''), name_zh, region_id, coalesce(security, 0), name_zh_word "
                              "from systems"
                            : "select id, coalesce(name_en,''), name_zh, region_id, coalesce(security, 0), 0 from systems";
    if (sqlite3_prepare_v2(db, query, -1, &raw, nullptr) != SQLITE_OK) {
        err.text = sqlite3_errmsg(db);
        return std::nullopt;
    }
    Stmt st(raw);
    std::vector<SystemRow> rows;
    for (;;) {
        const int rc = sqlite3_step(st.get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            err.text = sqlite3_errmsg(db);
            return std::nullopt;
        }
        SystemRow row{};
        // The id must be a stored integer; REAL or TEXT ids fail the whole load.
        if (sqlite3_column_type(st.get(), 0) != SQLITE_INTEGER) {
            err.text = column_type_error(st.get(), 0);
            return std::nullopt;
        }
        // Read as a signed 64-bit value and converted through uint64_t to SystemId.
        row.id = static_cast<SystemId>(static_cast<std::uint64_t>(sqlite3_column_int64(st.get(), 0)));
        auto name = read_text(st.get(), 1, err);
        // err is checked after each read, since an empty optional alone cannot tell NULL from a
        // failure.
        if (!err.text.empty()) return std::nullopt;
        row.name_en = name.value_or(std::string());
        row.name_zh = read_text(st.get(), 2, err);
        if (!err.text.empty()) return std::nullopt;
        // region_id is read only to check its type, integer or NULL; its value is not kept.
        const int region_type = sqlite3_column_type(st.get(), 3);
        if (region_type != SQLITE_INTEGER && region_type != SQLITE_NULL) {
            err.text = column_type_error(st.get(), 3);
            return std::nullopt;
        }
        // coalesce turns a NULL security into integer 0, so only TEXT or BLOB fails here.
        const int sec_type = sqlite3_column_type(st.get(), 4);
        if (sec_type != SQLITE_FLOAT && sec_type != SQLITE_INTEGER) {
            err.text = column_type_error(st.get(), 4);
            return std::nullopt;
        }
        row.security = static_cast<float>(sqlite3_column_double(st.get(), 4));
        // True only for a nonzero integer; NULL, text, zero and the older maps' constant 0 all
        // give false.
        row.name_zh_word = sqlite3_column_type(st.get(), 5) == SQLITE_INTEGER && sqlite3_column_int64(st.get(), 5) != 0;
        rows.push_back(std::move(row));
    }
    return rows;
}

// The names and name prefixes that are ordinary English words; a map without the table (an older
// one) has none.
std::unordered_set<std::string> read_english_words(sqlite3* db) {
    std::unordered_set<std::string> words;
    sqlite3_stmt* raw = nullptr;
    // A missing table makes prepare fail, and the set stays empty.
    if (sqlite3_prepare_v2(db, "select word from english_words", -1, &raw, nullptr) != SQLITE_OK) return words;
    Stmt st(raw);
    while (sqlite3_step(st.get()) == SQLITE_ROW) {
        // Non-text rows are skipped rather than failing the load.
        if (sqlite3_column_type(st.get(), 0) != SQLITE_TEXT) continue;
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
        words.emplace(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st.get(), 0)));
    }
    return words;
}

// Reads the stargate links; any problem drops them all, which leaves a map without links.
std::vector<std::pair<SystemId, SystemId>> read_jumps(sqlite3* db) {
    std::vector<std::pair<SystemId, SystemId>> jumps;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, "select from_id, to_id from jumps", -1, &raw, nullptr) != SQLITE_OK) return {};
    Stmt st(raw);
    for (;;) {
        const int rc = sqlite3_step(st.get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW || sqlite3_column_type(st.get(), 0) != SQLITE_INTEGER ||
            sqlite3_column_type(st.get(), 1) != SQLITE_INTEGER) {
            // A single bad row or step error returns no links at all, not the rows read so far.
            return {};
        }
        auto low32 = [&](int col) {
            return static_cast<SystemId>(static_cast<std::uint64_t>(sqlite3_column_int64(st.get(), col)));
        };
        jumps.emplace_back(low32(0), low32(1));
    }
    return jumps;
}

// index and graph stay empty, so callers see a map that is not loaded, with only the reason in
// desc.
StarMap failed(std::string desc) {
    StarMap m;
    m.desc = std::move(desc);
    return m;
}

// SQLite takes file names as UTF-8 on every system.
std::string path_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
    // Unpaired surrogates become U+FFFD rather than an exception.
    const std::wstring& wide = path.native();
    // The first call measures the output and the second converts into it; a result of 0 or less
    // leaves the string empty.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
#else
    // u8string holds char8_t; the bytes are copied into a plain std::string for SQLite.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#endif
}

StarMap load(const std::filesystem::path& path, std::string_view label) {
    sqlite3* raw = nullptr;
    // Opened read-only, so loading never changes the map file.
    const int rc = sqlite3_open_v2(path_utf8(path).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    Db db(raw);
    if (rc != SQLITE_OK) {
        return failed(fmt::format("加载地图库失败：{}", db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc)));
    }
    // Waits up to 5000 ms on a locked database before a step reports busy.
    sqlite3_busy_timeout(db.get(), 5000);

    Failure err;
    auto rows = read_systems(db.get(), err);
    if (!rows) return failed(fmt::format("加载地图库失败：{}", err.text));
    // A readable table with no rows is a failure too, so a loaded map always has at least one
    // system.
    if (rows->empty()) return failed("加载地图库失败：地图库里没有任何星系");
    // The links are read after the systems, and their failure only leaves the map without links.
    const auto jumps = read_jumps(db.get());

    std::vector<zid_orize::SystemNameRow> names;
    names.reserve(rows->size());
    for (const auto& r : *rows) names.push_back({r.id, r.name_en, r.name_zh, r.name_zh_word});
    // The dictionary gets the names as stored, empty English names included, before the index
    // replaces them below.
    auto built = zid_orize::build_dictionary(names, read_english_words(db.get()));

    auto index = std::make_shared<StarIndex>();
    index->systems.reserve(rows->size());
    for (auto& r : *rows) {
        StarSystem sys;
        sys.id = r.id;
        // An empty English name becomes the id's digits; for example, 30000142 becomes "30000142".
        sys.name = r.name_en.empty() ? std::to_string(r.id) : std::move(r.name_en);
        if (r.name_zh && !r.name_zh->empty()) sys.name_zh = std::move(r.name_zh);
        if (auto a = built.aliases.find(r.id); a != built.aliases.end()) sys.aliases = a->second;
        sys.security = r.security;
        // insert_or_assign lets a later row with a duplicate id replace the earlier one.
        index->systems.insert_or_assign(r.id, std::move(sys));
    }
    index->dictionary = std::move(built.dictionary);

    JumpGraph graph;
    for (const auto& [from, to] : jumps) {
        // Each link is added in both directions; a pair stored both ways in the table therefore
        // appears twice in each list.
        graph[from].push_back(to);
        graph[to].push_back(from);
    }

    StarMap m;
    // The link count is the number of table rows read, not the number of graph edges.
    m.desc = fmt::format("{} · {} 星系 / {} 星门", label, rows->size(), jumps.size());
    m.index = std::move(index);
    m.graph = std::move(graph);
    return m;
}

}  // namespace

std::string_view server_key(Server server) { return info(server).key; }
std::string_view server_label(Server server) { return info(server).label; }

std::optional<Server> server_from_key(std::string_view key) {
    for (Server s : kAllServers) {
        if (info(s).key == key) return s;
    }
    return std::nullopt;
}

// Only ASCII letters are lowered; "TQ", "Tq" and "tranquility" all give Tq.
std::optional<Server> parse_server_key(std::string_view text) {
    const std::string lower = zid_orize::ascii_lower(text);
    if (lower == "tranquility") return Server::Tq;
    return server_from_key(lower);
}

// Every server other than Dawn uses the tq file names.
std::string_view map_file_name(Server server) { return server == Server::Dawn ? "map_dawn.sqlite" : "map_tq.sqlite"; }
std::string_view layout_file_name(Server server) {
    return server == Server::Dawn ? "layout_dawn.json" : "layout_tq.json";
}

std::optional<std::filesystem::path> map_file_for_server(const DatasDir& datas, Server server) {
    if (!datas) return std::nullopt;
    return *datas / map_file_name(server);
}

// The error_code overload keeps a failing status call from throwing; any error counts as a missing
// file.
StarMap open_star_map(const DatasDir& datas, Server server) {
    const auto path = map_file_for_server(datas, server);
    if (!path) return failed("未找到地图库（datas/map_*.sqlite）");
    std::error_code ec;
    const auto st = std::filesystem::status(*path, ec);
    if (ec || !std::filesystem::exists(st)) return failed(fmt::format("缺少 {} 的地图库", server_label(server)));
    return load(*path, server_label(server));
}

// Without a data folder, every server is listed as unavailable.
std::vector<ServerRow> list_servers(const DatasDir& datas) {
    std::vector<ServerRow> rows;
    for (Server s : kAllServers) {
        bool available = false;
        if (const auto path = map_file_for_server(datas, s)) {
            std::error_code ec;
            available = std::filesystem::exists(*path, ec);
        }
        rows.push_back({std::string(server_key(s)), std::string(server_label(s)), available});
    }
    return rows;
}

// Prefers a non-empty Chinese name, then the name; an unknown id, or a null index, gives its
// decimal digits.
std::string system_label(const StarIndex* index, SystemId id) {
    if (index) {
        if (auto it = index->systems.find(id); it != index->systems.end()) {
            const StarSystem& s = it->second;
            if (s.name_zh && !s.name_zh->empty()) return *s.name_zh;
            return s.name;
        }
    }
    return std::to_string(id);
}

std::vector<SystemId> suggest_systems(const StarIndex& index, std::string_view typed, std::size_t limit) {
    // Blanks are trimmed and ASCII is lowered, and each name is lowered the same way before it is
    // compared.
    const std::string text = zid_orize::ascii_lower(zid_orize::trim_unicode_space(typed));
    if (text.empty() || limit == 0) return {};
    // Only a whole name counts: "FOO-BAR" does not mean Bar.
    const std::optional<SystemId> named = zid_orize::match_whole_name(index.dictionary, text);

    struct Candidate {
        int rank;  // 0: the system the text names, 1: a whole name, 2: a name's beginning
        std::size_t length;
        SystemId id;
        auto operator<=>(const Candidate&) const = default;
    };
    std::vector<Candidate> found;
    for (const auto& [id, sys] : index.systems) {
        // 3 means no match; weigh only lowers it, so a system keeps its best rank over both names.
        int rank = 3;
        auto weigh = [&](std::string_view name) {
            const std::string lowered = zid_orize::ascii_lower(name);
            if (lowered == text) rank = std::min(rank, 1);
            else if (lowered.starts_with(text)) rank = std::min(rank, 2);
        };
        weigh(sys.name);
        if (sys.name_zh) weigh(*sys.name_zh);
        // The system the dictionary names ranks first even when none of its names start with the
        // text, as with an alias.
        if (named == id) rank = 0;
        // Length is the label's byte count, so within a rank shorter labels come first, then
        // smaller ids.
        if (rank < 3) found.push_back({rank, system_label(&index, id).size(), id});
    }
    const std::size_t keep = std::min(limit, found.size());
    // Only the first `keep` entries are sorted, ordered by rank, length, then id.
    std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(keep), found.end());
    std::vector<SystemId> ids;
    for (std::size_t i = 0; i < keep; ++i) ids.push_back(found[i].id);
    return ids;
}

std::optional<std::string> overlong_name(const StarIndex& index, std::string_view typed) {
    const std::string_view text = zid_orize::trim_unicode_space(typed);
    // The limit is counted in characters; a text no longer than that in bytes cannot be longer in
    // characters.
    const std::size_t limit = zid_orize::longest_name_chars(index.dictionary);
    // Characters are counted by their lead bytes, and only up to one past the limit: a huge paste
    // costs no more than a name.
    if (text.size() <= limit) return std::nullopt;
    std::size_t chars = 0;
    for (const unsigned char c : text) {
        // A lead byte is any byte not of the form 10xxxxxx. For example, with a limit of 5, six
        // Chinese characters (18 bytes) are refused at the sixth lead byte.
        if ((c & 0xC0) != 0x80 && ++chars > limit) return fmt::format("太长了：星系名最多 {} 个字", limit);
    }
    return std::nullopt;
}

std::vector<std::string> dirs_to_strings(const std::vector<std::filesystem::path>& dirs) {
    std::vector<std::string> out;
    out.reserve(dirs.size());
    // Each path is converted to UTF-8 as SQLite would see it, then passed through lossy_utf8.
    for (const auto& d : dirs) out.push_back(zid_orize::lossy_utf8(path_utf8(d)));
    return out;
}

}  // namespace eve_sde
