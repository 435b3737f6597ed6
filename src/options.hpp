#pragma once
// The settings record, its link and structure records, options.json and the two JSON layouts.

#include "characters.hpp"
#include "json_read.hpp"
#include "result.hpp"

#include <eve_sde/star_map.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velk {

// The stored texts of a record's secrets that could not be opened when options.json was read, by
// field key. The field itself reads as empty (the link asks to be made again), and every save
// writes this text back in its place until the field gets a value of its own, so that a key file
// missing for one run, or a protection service not ready yet, costs no link for good. It never
// leaves the host: the page and the replies get the field empty.
using UnopenedTexts = std::map<std::string, std::string, std::less<>>;

// The user's own ESI application on one server.
struct EsiClient {
    std::string id;
    std::string secret;  // secret
    UnopenedTexts unopened{};

    bool operator==(const EsiClient&) const = default;
};

// The character linked on one server, with its tokens.
struct EsiBinding {
    std::string refresh_token;  // secret
    std::string access_token;   // secret
    std::int64_t access_exp = 0;
    std::int64_t character_id = 0;
    std::string character_name;
    std::int64_t corporation_id = 0;  // 0: no corporation known, counts as no binding for structures
    std::string client_id;
    std::string client_secret;  // secret
    UnopenedTexts unopened{};

    bool operator==(const EsiBinding&) const = default;
};

// A structure marked by hand.
struct ManualStructure {
    std::string id;  // Unix milliseconds at which it was added
    std::string name;
    std::uint32_t system_id = 0;
    std::string system_name;
    std::string note;
    std::string fuel;

    bool operator==(const ManualStructure&) const = default;
};

struct Options {
    bool sound = true;
    bool toast = true;
    std::uint8_t criticalJumps = 2;
    std::uint8_t warnJumps = 6;
    bool onlyHostile = true;
    std::int64_t cooldownSecs = 120;
    eve_sde::Server server = eve_sde::Server::Dawn;
    std::map<std::string, std::string> positions;
    bool autostart = false;
    std::vector<std::string> intelChannels;
    bool alertAllChannels = false;
    std::int64_t firstRun = 0;
    std::map<std::string, EsiClient> esiClients;
    std::map<std::string, EsiBinding> esiBindings;
    std::vector<ManualStructure> manualStructures;
    bool fuelAlerts = true;
    std::uint32_t activeDays = 0;
    std::string lastActiveDay;
    std::uint64_t totalIntel = 0;
    std::uint64_t totalAlerts = 0;
    // Per server key, the player's characters (characters.hpp); host-owned like `positions`.
    std::map<std::string, std::vector<Character>> characters;

    bool operator==(const Options&) const = default;
};

inline constexpr std::size_t kOptionsKeyCount = 21;

// The field a key names (its position in the key order), or -1 when the key is ignored.
int options_field_index(std::string_view key);

// Only the exact keys "serenity", "dawn" and "tq".
Result<eve_sde::Server> read_server_key(const Json& value);

// Where the secret fields come from: plain text (command arguments) or the stored form of
// options.json, where protected values are opened and plain ones from older files taken as they are.
enum class SecretSource { Plain, Stored };

// A stored secret that could not be opened and was read as empty.
struct UnopenedSecret {
    std::string server;  // the key of its entry in esiClients or esiBindings
    std::string field;   // its key in that entry

    bool operator==(const UnopenedSecret&) const = default;
};

// The reading rules on an already parsed value (object or array form). Stored secrets that cannot
// be opened read as empty, keep their stored text in their record and are noted in `unopened`
// when given.
Result<Options> read_options(const Json& value, SecretSource secrets,
                             std::vector<UnopenedSecret>* unopened = nullptr);
// The reading rules on the text of options.json: leading whitespace, then an object or array, then
// only whitespace; valid UTF-8; no repeated keys.
Result<Options> parse_options_file(std::string_view text, std::vector<UnopenedSecret>* unopened = nullptr);

// The load adjustments: a warnJumps of 4 becomes 6, then warnJumps is raised to criticalJumps.
void apply_load_adjustments(Options& options);

// Reads options.json at start-up; every problem silently gives the defaults, except a secret that
// cannot be opened: it alone reads as empty (its stored text kept for the saves), with a line in
// update.log. Adjustments applied.
Options load_options();

// Replaces options.json with the pretty layout, secrets protected. The file is written to a
// temporary file in the same folder and renamed over the old one, so a failed save leaves it whole.
Status save_options(const Options& options);

// The pretty layout of options.json (secrets protected, unopened ones as they were read); fails
// only when a secret cannot be sealed.
Result<std::string> options_file_text(const Options& options);

// The settings as sent to the page: the key order of the file, secrets blanked, since they never
// leave the host.
OrderedJson options_for_page(const Options& options);
// The same written compactly.
std::string write_options(const Options& options);

// Takes from `edited` only the keys the settings page edits; every host-owned key keeps `current`.
Options merge_page_edits(const Options& current, const Options& edited);

OrderedJson manual_structure_json(const ManualStructure& structure);
OrderedJson manual_structures_json(const std::vector<ManualStructure>& list);
// A list of manual structures as compact JSON, keys in record order.
std::string write_manual_structures(const std::vector<ManualStructure>& list);

// A new manual-structure id: the time as whole Unix milliseconds in decimal, or the next number
// after it that no entry of the list has yet.
std::string make_manual_structure_id(const std::vector<ManualStructure>& list, std::int64_t now_ms);

}  // namespace velk
