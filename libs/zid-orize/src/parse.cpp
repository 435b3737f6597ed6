#include "zid_orize/parse.hpp"
#include "zid_orize/statements.hpp"
#include "zid_orize/utf8.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <utility>

namespace zid_orize {
namespace {

// Counts scalar values (a malformed byte counts as one), stopping once `limit` is reached.
std::size_t count_chars(std::string_view text, std::size_t limit) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size() && n < limit; ++n) i += decode_utf8_at(text, i).len;
    return n;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& parts) {
    for (const auto part : parts)
        if (contains(text, part)) return true;
    return false;
}

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

// Calls f on every maximal run of ASCII letters and digits; stops when f answers true.
template <typename F>
bool any_word(std::string_view text, F&& f) {
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && !is_ascii_alnum(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && is_ascii_alnum(text[i])) ++i;
        if (i > start && f(text.substr(start, i - start))) return true;
    }
    return false;
}

bool has_separator(std::string_view word) {
    for (const char c : word)
        if (!is_ascii_alnum(c)) return true;
    return false;
}

// ---- Tables ------------------------------------------------------------------------------

// The game's own speaker as each client language writes it.
constexpr std::array<std::string_view, 9> kGameSpeakers = {
    "EVE System", "EVE 系统", "EVE系统", "EVE-System", "Système EVE", "Система EVE", "Sistema EVE", "EVE システム", "이브 시스템",
};

constexpr std::array<std::string_view, 6> kZhNoise = {
    "频道置顶信息", "频道欢迎", "欢迎加入", "招新", "招募", "广告"};

constexpr std::array<std::string_view, 14> kEnNoise = {
    "channel motd", "message of the day", "welcome to", "recruiting", "recruitment",
    "advert",       "buying",             "selling",    "discord.gg", "twitch.tv",
    "streaming",    "join our",           "corp ad",    "alliance ad"};

constexpr std::array<std::string_view, 11> kZhClear = {
    "清了", "清空", "安全", "走了", "没了", "撤了", "干净", "无红", "没红", "空了", "打完"};

// "Not clear" in Chinese; the English forms are an expression.
constexpr std::array<std::string_view, 8> kZhNotClear = {"没清", "未清", "没有清", "没走", "未走", "没有走", "没撤", "不安全"};

constexpr std::array<std::string_view, 6> kZhHostile = {"红名", "红", "敌对", "敌", "海盗", "来犯"};

constexpr std::array<std::string_view, 9> kZhFriendly = {
    "白人", "白名", "白", "蓝名", "蓝", "友军", "自己人", "绿名", "绿"};

struct SizeWord {
    std::string_view word;
    std::uint32_t count;
};

constexpr std::array<SizeWord, 8> kZhSize = {{{"满编", 30},
                                             {"满队", 20},
                                             {"整队", 15},
                                             {"一队", 15},
                                             {"半队", 7},
                                             {"小队", 5},
                                             {"几个", 3},
                                             {"一支", 10}}};

constexpr std::array<SizeWord, 13> kEnSize = {{{"full fleet", 30},
                                              {"big fleet", 25},
                                              {"fleet", 15},
                                              {"fleets", 15},
                                              {"blob", 30},
                                              {"blobs", 30},
                                              {"wing", 20},
                                              {"wings", 20},
                                              {"gang", 10},
                                              {"gangs", 10},
                                              {"small gang", 5},
                                              {"squad", 5},
                                              {"a few", 3}}};

struct CategoryWords {
    IntelCategory category;
    std::vector<std::string_view> words;
};

const std::vector<CategoryWords>& zh_categories() {
    static const std::vector<CategoryWords> table = {
        {IntelCategory::Gatecamp, {"堵门", "门口", "封门", "蹲门"}},
        {IntelCategory::JumpBridge, {"跳桥", "桥洞", "过桥"}},
        {IntelCategory::Roaming, {"收割", "抓人", "游走", "扫人"}},
        {IntelCategory::Moving, {"过门", "移动", "往", "进", "出", "走了"}},
        {IntelCategory::StationCamp, {"蹲站", "蹲点", "蹲"}},
        {IntelCategory::NeedHelp, {"求支援", "求救", "支援", "帮忙"}},
        {IntelCategory::Wormhole, {"虫洞", "扫洞", "进洞", "洞里"}},
    };
    return table;
}

const std::vector<CategoryWords>& en_categories() {
    static const std::vector<CategoryWords> table = {
        {IntelCategory::Gatecamp,
         {"gatecamp", "gate camp", "camping", "bubbled", "bubble", "drag bubble"}},
        {IntelCategory::JumpBridge, {"jump bridge", "bridge camp", "bridge"}},
        {IntelCategory::Roaming, {"roaming", "roam", "ganking", "gank", "hunting", "hunt", "pvp"}},
        {IntelCategory::Moving,
         {"inbound", "outbound", "moving", "heading", "en route", "jumping", "warping", "passing"}},
        {IntelCategory::StationCamp, {"station camp", "docked", "sitting", "camping station"}},
        {IntelCategory::NeedHelp,
         {"need help", "need backup", "reinforcements", "support", "backup"}},
        {IntelCategory::Wormhole, {"wormhole", "w-space", "j-space", "wspace", "jspace", "hole"}},
    };
    return table;
}

struct DirectionWords {
    IntelDirection direction;
    std::array<std::string_view, 3> zh;
    std::array<std::string_view, 2> en;
};

constexpr std::array<DirectionWords, 4> kDirections = {{
    {IntelDirection::North, {"往北", "向北", "北边"}, {"north", "n"}},
    {IntelDirection::South, {"往南", "向南", "南边"}, {"south", "s"}},
    {IntelDirection::East, {"往东", "向东", "东边"}, {"east", "e"}},
    {IntelDirection::West, {"往西", "向西", "西边"}, {"west", "w"}},
}};

struct Fold {
    char32_t from;
    char32_t to;
};

constexpr std::array<Fold, 17> kTraditional = {{{U'來', U'来'},
                                               {U'個', U'个'},
                                               {U'們', U'们'},
                                               {U'敵', U'敌'},
                                               {U'東', U'东'},
                                               {U'條', U'条'},
                                               {U'沒', U'没'},
                                               {U'紅', U'红'},
                                               {U'級', U'级'},
                                               {U'綠', U'绿'},
                                               {U'艦', U'舰'},
                                               {U'藍', U'蓝'},
                                               {U'裡', U'里'},
                                               {U'過', U'过'},
                                               {U'門', U'门'},
                                               {U'開', U'开'},
                                               {U'隊', U'队'}}};

// ---- Regular expressions -------------------------------------------------------------------

struct MatchDataFree {
    void operator()(pcre2_match_data* md) const { pcre2_match_data_free(md); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataFree>;

// A pattern compiled once; the compiled code is read-only afterwards and shared by all threads,
// each match bringing its own match data. Invalid UTF-8 in a subject is tolerated, not an error.
class Pattern {
public:
    explicit Pattern(const char* source) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source), PCRE2_ZERO_TERMINATED,
                              PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset,
                              nullptr);
        if (code_ != nullptr) pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
    }
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;
    ~Pattern() { pcre2_code_free(code_); }

    // The leftmost match's capture group 1 (or the whole match when the pattern has no group);
    // nothing when there is no match or matching fails.
    std::optional<std::string_view> find(std::string_view text, pcre2_match_data* md) const {
        if (code_ == nullptr || md == nullptr) return std::nullopt;
        const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                   0, 0, md, nullptr);
        if (rc <= 0) return std::nullopt;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        const std::size_t group = (rc >= 2) ? 1 : 0;
        if (ov[2 * group] == PCRE2_UNSET) return std::string_view{};
        return text.substr(ov[2 * group], ov[2 * group + 1] - ov[2 * group]);
    }

private:
    pcre2_code* code_ = nullptr;
};

constexpr const char* kClearSource =
    "(?i)\\b(?:clear|cleared|clr|safe|gone|empty|clean|all clear|stood down|no hostiles|no "
    "reds)\\b";
constexpr const char* kHostileSource =
    "(?i)\\b(?:red|reds|hostile|hostiles|enemy|enemies|neut|neuts|neutral|neutrals|pirate|"
    "pirates|ganker|gankers|aggressor|aggressors)\\b";
constexpr const char* kFriendlySource = "(?i)\\b(?:blue|blues|friendly|friendlies|green|greens)\\b";
constexpr const char* kNotClearSource =
    "(?i)\\b(?:not|isn'?t|ain'?t|never)\\s+(?:yet\\s+|all\\s+|fully\\s+)?(?:clear|cleared|clr|safe|gone|empty|clean)\\b";

// The count patterns in the order they are tried.
constexpr std::array<const char*, 6> kCountSources = {
    "(\\d{1,4})\\s*(?:个|人|条|艘|支|队)?\\s*(?:红|白|蓝|敌|友)",
    "(?:红|白|蓝|敌|友)(?:名|人|个)?\\s*(\\d{1,4})",
    "(?i)\\b(\\d{1,4})\\s*(?:x\\s*)?(?:red|reds|hostile|hostiles|enemy|enemies|neut|"
    "neuts|neutral|neutrals|blue|blues|friendly|friendlies|ship|ships|pilot|pilots|guy|"
    "guys|people|man|men)\\b",
    "(?i)\\b(?:red|reds|hostile|hostiles|enemy|enemies|neut|neuts|neutral|neutrals|"
    "blue|blues|friendly|friendlies)\\s*(?:x\\s*)?(\\d{1,4})\\b",
    "(\\d{1,4})\\s*(?:个|人|条|艘)",
    // "10+", but not the digits that end a pilot's or a ship's name.
    "(?<![A-Za-z0-9])(\\d{1,4})\\s*\\+",
};

// Counts players write standing apart, tried after the patterns above: "+3" after a pilot's name
// (that pilot and three more), "x2" and "2x", and a lone number. Apart means after the start, a
// blank, a masked name, "," ";" or "(", and before the end, a blank, a masked name, a sentence's
// end or ")". The names of systems are masked by then, so these never read a name's digits; a lone
// number of jumps, minutes or distance is no count.
constexpr const char* kOneMoreSource = "(?<![^\\s\\x1f,;(])\\+(\\d{1,4})(?=$|[\\s\\x1f,;!?)、。]|\\.(?!\\d))";
constexpr std::array<const char*, 3> kApartSources = {
    "(?i)(?<![^\\s\\x1f,;(])[x×](\\d{1,4})(?=$|[\\s\\x1f,;!?)、。]|\\.(?!\\d))",
    "(?i)(?<![^\\s\\x1f,;(])(\\d{1,4})[x×](?=$|[\\s\\x1f,;!?)、。]|\\.(?!\\d))",
    "(?<![^\\s\\x1f,;(])(\\d{1,4})(?=$|[\\s\\x1f,;!?)、。]|\\.(?!\\d))"
    "(?!\\s*(?:jumps?|jmps?|j|mins?|minutes?|secs?|au|km)\\b)(?!\\s*(?:跳|分钟|秒))",
};

const Pattern& clear_re() {
    static const Pattern p(kClearSource);
    return p;
}

const Pattern& hostile_re() {
    static const Pattern p(kHostileSource);
    return p;
}

const Pattern& friendly_re() {
    static const Pattern p(kFriendlySource);
    return p;
}

const Pattern& not_clear_re() {
    static const Pattern p(kNotClearSource);
    return p;
}

const Pattern& one_more_re() {
    static const Pattern p(kOneMoreSource);
    return p;
}

const std::array<Pattern, 3>& apart_res() {
    static const std::array<Pattern, 3> patterns = {
        Pattern(kApartSources[0]), Pattern(kApartSources[1]), Pattern(kApartSources[2])};
    return patterns;
}

const std::array<Pattern, 6>& count_res() {
    static const std::array<Pattern, 6> patterns = {
        Pattern(kCountSources[0]), Pattern(kCountSources[1]), Pattern(kCountSources[2]),
        Pattern(kCountSources[3]), Pattern(kCountSources[4]), Pattern(kCountSources[5]),
    };
    return patterns;
}

// ---- Classification ------------------------------------------------------------------------

// The English keyword tests of one message, run on one lowered copy of it.
class EnglishWords {
public:
    explicit EnglishWords(std::string_view text) : lowered_(ascii_lower(text)) {}

    // The keyword is lower case, as every table entry is.
    bool keyword(std::string_view kw) const {
        if (has_separator(kw)) return contains(lowered_, kw);
        return word(kw);
    }
    bool word(std::string_view w) const {
        return any_word(lowered_, [&](std::string_view piece) { return piece == w; });
    }

private:
    std::string lowered_;
};

struct Classified {
    IntelSide side = IntelSide::Unknown;
    std::optional<std::uint32_t> count;
    bool approximate = false;
    IntelCategory category = IntelCategory::Unclassified;
    std::optional<IntelDirection> direction;
};

IntelSide find_side(std::string_view text, pcre2_match_data* md) {
    if (contains_any(text, kZhHostile) || hostile_re().find(text, md)) return IntelSide::Hostile;
    if (contains_any(text, kZhFriendly) || friendly_re().find(text, md)) return IntelSide::Friendly;
    return IntelSide::Unknown;
}

// The size words, which stand for approximate counts.
void find_size(std::string_view text, const EnglishWords& en, Classified& out) {
    for (const auto& size : kZhSize) {
        if (contains(text, size.word)) {
            out.count = size.count;
            out.approximate = true;
            return;
        }
    }
    for (const auto& size : kEnSize) {
        if (en.keyword(size.word)) {
            out.count = size.count;
            out.approximate = true;
            return;
        }
    }
}

void find_count(std::string_view text, const EnglishWords& en, pcre2_match_data* md,
                Classified& out) {
    // Every count the expressions find is ASCII digits.
    if (std::none_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return find_size(text, en, out);
    for (const Pattern& pattern : count_res()) {
        const auto digits = pattern.find(text, md);
        if (!digits) continue;
        if (const auto value = parse_count(*digits)) {
            out.count = value;
            return;
        }
    }
    if (const auto digits = contains(text, "+") ? one_more_re().find(text, md) : std::nullopt) {
        if (const auto value = parse_count(*digits); value && *value < 2000) {
            out.count = *value + 1;
            return;
        }
    }
    for (const Pattern& pattern : apart_res()) {
        const auto digits = pattern.find(text, md);
        if (!digits) continue;
        if (const auto value = parse_count(*digits)) {
            out.count = value;
            return;
        }
    }
    find_size(text, en, out);
}

IntelCategory find_category(std::string_view text, const EnglishWords& en) {
    for (const auto& group : zh_categories())
        for (const auto word : group.words)
            if (contains(text, word)) return group.category;
    for (const auto& group : en_categories())
        for (const auto word : group.words)
            if (en.keyword(word)) return group.category;
    return IntelCategory::Unclassified;
}

std::optional<IntelDirection> find_direction(std::string_view text, const EnglishWords& en) {
    for (const auto& group : kDirections)
        if (contains_any(text, group.zh)) return group.direction;
    for (const auto& group : kDirections)
        for (const auto word : group.en)
            if (en.word(word)) return group.direction;
    return std::nullopt;
}

Classified classify(std::string_view text) {
    Classified out;
    const EnglishWords en(text);
    MatchData md(pcre2_match_data_create(2, nullptr));
    // "Not clear" is no clear: the hostiles are still there.
    const bool clear_word = contains_any(text, kZhClear) || clear_re().find(text, md.get());
    const bool not_clear = contains_any(text, kZhNotClear) || (clear_word && not_clear_re().find(text, md.get()));
    if (clear_word && !not_clear) {
        out.category = IntelCategory::Cleared;
        out.side = IntelSide::Friendly;
        out.count = 0;
    } else {
        out.side = find_side(text, md.get());
        if (not_clear && out.side == IntelSide::Unknown) out.side = IntelSide::Hostile;
        find_count(text, en, md.get(), out);
        out.category = find_category(text, en);
    }
    out.direction = find_direction(text, en);
    return out;
}

constexpr float kScoreWeight = 0.45f;
constexpr float kExactBonus = 0.25f;
constexpr float kApproximateBonus = 0.15f;
constexpr float kCategoryBonus = 0.20f;
constexpr float kUnclassifiedBonus = 0.08f;
constexpr float kCut = 0.40f;

float round_hundredths(float value) { return std::round(value * 100.0f) / 100.0f; }

// ---- Names in the line ---------------------------------------------------------------------

// Stands for each byte of a system's name once the names are masked: neither a blank nor a word
// character, so no expression reads across it or into it.
constexpr char kMask = '\x1f';

constexpr std::string_view kGateZh = "门";

bool word_byte_at(std::string_view text, std::size_t i) { return i < text.size() && is_ascii_alnum(text[i]); }

// The line with the systems' names masked: the hits' own bytes and every other place a hit's name
// is written (as a whole word where it is ASCII), so that no digit, side word or keyword inside a
// name is read as the message's ("埃卓蓝德 5" holds no 蓝, "OBK-K8 红" no 8).
std::string mask_names(std::string_view text, const std::vector<ByteSpan>& spans) {
    std::string masked(text);
    const auto fill = [&masked](std::size_t begin, std::size_t end) {
        std::fill(masked.begin() + static_cast<std::ptrdiff_t>(begin), masked.begin() + static_cast<std::ptrdiff_t>(end), kMask);
    };
    for (const ByteSpan& span : spans) fill(span.begin, span.end);
    const std::string lowered = ascii_lower(text);
    for (const ByteSpan& span : spans) {
        const std::string_view name = std::string_view(lowered).substr(span.begin, span.end - span.begin);
        if (name.empty()) continue;
        const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        for (std::size_t at = lowered.find(name); at != std::string::npos; at = lowered.find(name, at + 1)) {
            const std::size_t end = at + name.size();
            if (ascii && (word_byte_at(lowered, end) || (at > 0 && word_byte_at(lowered, at - 1)))) continue;
            fill(at, end);
        }
    }
    return masked;
}

// A statement's own text: its pieces of the masked line joined by blanks, each masked name one mask
// byte. A name that names a gate in Chinese ("堵X门", "X门口") leaves nothing, so the words around it
// read as one ("堵门", "门口").
std::string statement_text(std::string_view masked, const Statement& statement) {
    std::string out;
    for (const ByteSpan& piece : statement.pieces) {
        if (!out.empty()) out.push_back(' ');
        for (std::size_t i = piece.begin; i < piece.end;) {
            if (masked[i] != kMask) {
                out.push_back(masked[i++]);
                continue;
            }
            while (i < piece.end && masked[i] == kMask) ++i;
            if (!masked.substr(i).starts_with(kGateZh)) out.push_back(kMask);
        }
    }
    return out;
}

std::string_view word_after(std::string_view text, std::size_t& i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '*')) ++i;
    const std::size_t start = i;
    while (word_byte_at(text, i)) ++i;
    return text.substr(start, i - start);
}

std::string_view word_before(std::string_view text, std::size_t& i) {
    while (i > 0 && text[i - 1] == ' ') --i;
    const std::size_t end = i;
    while (i > 0 && word_byte_at(text, i - 1)) --i;
    return text.substr(i, end - i);
}

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

constexpr std::array<std::string_view, 3> kGateWords = {"gate", "gates", "stargate"};
// Before "X gate": the gate is taken, so X is where they went.
constexpr std::array<std::string_view, 11> kThroughWords = {
    "jumped", "jumping", "jump", "jumps", "jumpin", "through", "thru", "via", "took", "taking", "going"};
// Before "X门": toward X.
constexpr std::array<std::string_view, 5> kTowardZh = {"往", "去", "过", "跳", "进"};

// Whether the name at `span` names the gate toward that system rather than a place: "X gate",
// "the X gate", "X门", "堵X门", "X门口"; not "X gate camp" (a camp in X) nor "jumped X gate",
// "往X门". `lowered` is the masked line, ASCII-lowered.
bool names_a_gate(std::string_view lowered, ByteSpan span) {
    std::size_t i = span.end;
    while (i < lowered.size() && lowered[i] == '*') ++i;
    if (lowered.substr(i).starts_with(kGateZh)) {
        const std::string_view before = lowered.substr(0, span.begin);
        return std::none_of(kTowardZh.begin(), kTowardZh.end(), [&](std::string_view w) { return before.ends_with(w); });
    }
    if (!is_one_of(word_after(lowered, i), kGateWords)) return false;
    if (word_after(lowered, i).starts_with("camp")) return false;
    std::size_t b = span.begin;
    std::string_view before = word_before(lowered, b);
    if (before == "the") before = word_before(lowered, b);
    return !is_one_of(before, kThroughWords);
}

constexpr std::array<std::string_view, 8> kTowardWords = {"to", "towards", "toward", "into", "heading", "going", "moving", "inbound"};
constexpr std::array<std::string_view, 8> kTowardMarks = {"往", "去", "向", "到", "->", ">>", "→", "»"};

// Whether the name at `span` is where they are going ("heading to X", "往X", "-> X"), which is not
// the system they are in.
bool names_a_destination(std::string_view lowered, ByteSpan span) {
    std::size_t b = span.begin;
    while (b > 0 && lowered[b - 1] == ' ') --b;
    const std::string_view before = lowered.substr(0, b);
    if (std::any_of(kTowardMarks.begin(), kTowardMarks.end(), [&](std::string_view m) { return before.ends_with(m); })) return true;
    std::string_view word = word_before(lowered, b);
    if (word == "the") word = word_before(lowered, b);
    return is_one_of(word, kTowardWords);
}

// The hits of a statement that are places: all but those naming gates when the statement names the
// system it is in (a system that is not only where they are going); all of them otherwise.
std::vector<std::size_t> places_in(const Statement& statement, std::string_view lowered, const std::vector<ByteSpan>& spans) {
    std::vector<std::size_t> places;
    bool names_where = false;
    for (const std::size_t h : statement.hits) {
        if (names_a_gate(lowered, spans[h])) continue;
        places.push_back(h);
        names_where = names_where || !names_a_destination(lowered, spans[h]);
    }
    return names_where ? places : statement.hits;
}

// Splits a keyword or an expression's source into its runs of ASCII letters, lower-cased;
// an escape such as \\b or \\d is no letter of a word.
void add_words(std::string_view text, std::vector<std::string>& out) {
    std::string word;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        if (c == '\\') {
            ++i;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            word.push_back(lower_ascii(c));
            continue;
        }
        if (!word.empty()) out.push_back(std::move(word));
        word.clear();
    }
}

}  // namespace

std::vector<std::string> parser_english_words() {
    std::vector<std::string> words;
    for (const auto kw : kEnNoise) add_words(kw, words);
    for (const auto& size : kEnSize) add_words(size.word, words);
    for (const auto& group : en_categories())
        for (const auto kw : group.words) add_words(kw, words);
    for (const auto& group : kDirections)
        for (const auto kw : group.en) add_words(kw, words);
    for (const char* source : {kClearSource, kHostileSource, kFriendlySource, kNotClearSource}) add_words(source, words);
    for (const char* source : kCountSources) add_words(source, words);
    for (const char* source : kApartSources) add_words(source, words);
    return words;
}

std::string_view category_label(IntelCategory category) {
    switch (category) {
        case IntelCategory::Gatecamp: return "堵门";
        case IntelCategory::JumpBridge: return "跳桥";
        case IntelCategory::Roaming: return "收割";
        case IntelCategory::Moving: return "移动";
        case IntelCategory::StationCamp: return "蹲站";
        case IntelCategory::NeedHelp: return "求援";
        case IntelCategory::Wormhole: return "虫洞";
        case IntelCategory::Cleared: return "已清";
        case IntelCategory::Unclassified: break;
    }
    return "未分类";
}

bool has_word(std::string_view text, std::string_view word) {
    if (word.empty() || has_separator(word)) return false;
    return any_word(text, [&](std::string_view piece) { return equals_ascii_nocase(piece, word); });
}

bool has_keyword(std::string_view text, std::string_view keyword) {
    if (!has_separator(keyword)) return has_word(text, keyword);
    return contains(ascii_lower(text), keyword);
}

std::optional<std::uint32_t> parse_count(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    if (value < 1 || value > 2000) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

bool is_game_speaker(std::string_view speaker) {
    const std::string_view who = trim_unicode_space(speaker);
    return std::find(kGameSpeakers.begin(), kGameSpeakers.end(), who) != kGameSpeakers.end();
}

bool is_noise_message(std::string_view speaker, std::string_view text) {
    if (is_game_speaker(speaker)) return true;
    const std::string_view trimmed = trim_unicode_space(text);
    if (trimmed.empty()) return true;
    if (contains_any(trimmed, kZhNoise)) return true;
    if (contains_any(std::string_view(ascii_lower(trimmed)), kEnNoise)) return true;
    return count_chars(trimmed, 121) >= 121;
}

std::string normalize_intel_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool previous_space = false;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char d = decode_utf8_at(text, i);
        i += d.len;
        char32_t cp = d.cp;
        if (cp >= 0xFF01 && cp <= 0xFF5E) {
            cp -= 0xFEE0;
        } else if (cp == 0x3000) {
            cp = U' ';
        } else {
            for (const auto& fold : kTraditional) {
                if (fold.from == cp) {
                    cp = fold.to;
                    break;
                }
            }
        }
        if (cp == 0xFE0F || (cp >= 0x1F300 && cp <= 0x1FAFF) || (cp >= 0x2600 && cp <= 0x27BF))
            continue;
        if (is_white_space(cp)) {
            if (!out.empty() && !previous_space) out.push_back(' ');
            previous_space = true;
            continue;
        }
        previous_space = false;
        append_utf8(out, cp);
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::vector<IntelReport> parse_intel(std::string_view text, const Dictionary& dictionary) {
    std::vector<IntelReport> reports;
    std::string normalized = normalize_intel_text(text);
    if (normalized.empty()) return reports;
    const std::vector<DictHit> hits = match_systems(dictionary, normalized);
    if (hits.empty()) return reports;

    const std::vector<ByteSpan> spans = hit_spans(normalized, hits);
    const std::string masked = mask_names(normalized, spans);
    const std::string lowered = ascii_lower(masked);
    reports.reserve(hits.size());
    for (const Statement& statement : split_statements(masked, spans)) {
        if (statement.asks) continue;
        const Classified c = classify(statement_text(masked, statement));
        const float count_bonus = !c.count ? 0.0f : (c.approximate ? kApproximateBonus : kExactBonus);
        const float category_bonus =
            c.category == IntelCategory::Unclassified ? kUnclassifiedBonus : kCategoryBonus;
        const std::vector<std::size_t> places = places_in(statement, lowered, spans);
        for (std::size_t k = 0; k < places.size(); ++k) {
            const DictHit& hit = hits[places[k]];
            const float confidence = (hit.score * kScoreWeight + count_bonus) + category_bonus;
            if (confidence < kCut) continue;
            IntelReport r;
            r.text = normalized;
            if (k == 0) r.count = c.count;
            r.system_id = hit.system_id;
            r.confidence = round_hundredths(confidence);
            r.approximate = c.approximate;
            r.side = c.side;
            r.direction = c.direction;
            r.category = c.category;
            reports.push_back(std::move(r));
        }
    }
    return reports;
}

}  // namespace zid_orize
