#pragma once
// The linked character's corporation structures: a token refresh at the server's sign-on, the
// structures request to ESI (every page of it), and the rows the page gets. A refreshed access
// token serves the one call it was fetched for and is never stored; a refresh token the sign-on
// rotates replaces the stored one.

#include "json_read.hpp"
#include "options.hpp"
#include "result.hpp"
#include "services/http.hpp"
#include "services/profile.hpp"
#include "state.hpp"

#include <eve_sde/star_map.hpp>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::services {

inline constexpr std::chrono::seconds kStructuresTimeLimit{25};
// ESI hands out at most 250 structures a page; this many pages is far beyond any corporation.
inline constexpr long kMaxStructurePages = 100;

// What the structure features take from the current server's binding, copied under the lock.
struct StructureAccess {
    eve_sde::Server server = eve_sde::Server::Dawn;
    std::string client_id;  // as stored: empty means the quick-login client identifier
    std::string client_secret;
    std::string refresh_token;
    std::string access_token;
    std::int64_t access_exp = 0;
    std::int64_t character_id = 0;
    std::int64_t corporation_id = 0;
};

// The current server's binding, or nothing when it has none.
std::optional<StructureAccess> structure_access(const ScanorShared& shared);
// The given server's binding, or nothing when it has none.
std::optional<StructureAccess> structure_access(const ScanorShared& shared, eve_sde::Server server);

// The client id that refreshes the binding's tokens: its own, or the quick-login client identifier.
Result<std::string> refresh_client_id(const StructureAccess& access);

struct RefreshedTokens {
    std::string access_token;
    // The refresh token the sign-on sent in place of the one used; empty when it sent none or the same.
    std::string rotated_refresh_token;
};

// A new access token for the refresh token. The client id travels in the body; a non-empty
// secret adds Basic authorization.
Result<RefreshedTokens> refresh_access_token(const HttpClient& client, std::string_view token_endpoint,
                                             std::string_view refresh_token, std::string_view client_id,
                                             std::string_view client_secret);

// The corporation's structures as ESI lists them: every page the first one announces (X-Pages),
// in order, in one JSON array; a page that fails fails the whole list.
Result<Json> fetch_corp_structures(const HttpClient& client, std::string_view esi_base, std::string_view datasource,
                                   std::string_view access_token, std::int64_t corporation_id);

// Stores a rotated refresh token in the binding it came from, sealed in options.json, as long as
// that binding is still the one refreshed (same character, same old refresh token).
void keep_rotated_refresh_token(const Scanor& state, const StructureAccess& access, const std::string& rotated);

// The refreshes of one server's binding run one at a time: against a sign-on that rotates, a
// refresh sent while another is under way carries the token that one retires, and a strict
// sign-on then revokes the whole grant. The binding is read once the turn is held, so a caller that
// waited refreshes with the token the refresh before it left, never with a copy taken earlier.
// Each caller refreshes for itself: an access token serves the one request it was fetched for.
// The state lock is never held while waiting for a turn; other servers' refreshes do not wait.
struct RefreshTurn {
    std::unique_lock<std::mutex> turn;
    std::optional<StructureAccess> access;  // the server's binding, read in the turn
};
RefreshTurn take_refresh_turn(const Scanor& state, eve_sde::Server server);

// In the turn, whose binding holds a refresh token: refreshes (keeping a rotated token), passes
// the turn on, then fetches with the new access token: the steps the command and the fuel watch
// share.
Result<Json> refresh_and_fetch_structures(const HttpClient& client, const ServerProfile& profile, RefreshTurn turn,
                                          const Scanor& state);

struct CorpStructureRow {
    std::int64_t id = 0;
    std::string name;
    std::int64_t systemId = 0;
    std::int64_t typeId = 0;
    std::string state;
    std::optional<std::string> fuelExpires;

    bool operator==(const CorpStructureRow&) const = default;
};

// The rows of the elements that have an integer structure_id, system_id (or, without it,
// solar_system_id) and type_id and a text name; every other element is left out.
std::vector<CorpStructureRow> corp_structure_rows(const Json& elements);
OrderedJson corp_structure_rows_json(const std::vector<CorpStructureRow>& rows);

// A JSON integer that fits a signed 64-bit value; a fraction or a larger number is not one.
std::optional<std::int64_t> json_i64(const Json& object, std::string_view key);

// The esi_structures command at the given Unix second: the current server's binding, a usable
// access token, the structures request and the rows.
Result<OrderedJson> esi_structures_reply(const Scanor& state, std::int64_t now);

}  // namespace velk::services
