#pragma once
// Which character a fresh access token belongs to, and the link status of the current server.

#include "result.hpp"
#include "services/http.hpp"
#include "services/profile.hpp"
#include "state.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::services {

struct CharacterIdentity {
    std::string name;
    std::int64_t character_id = 0;  // never 0 on success
    std::int64_t corporation_id = 0;  // 0 when the web services give none
};

// The bytes of a token's payload part: URL-safe Base64 without padding, strictly (trailing "="
// and surrounding white space are dropped first). Empty on failure.
std::optional<std::string> decode_jwt_payload(std::string_view text);

// From the token's own payload when it names the character, else from /verify; then the
// character record for the corporation. Runs without the state lock.
Result<CharacterIdentity> identify_character(const HttpClient& client, const ServerProfile& profile,
                                             std::string_view access_token);

struct EsiStatus {
    bool bound = false;
    bool tokenValid = false;
    bool configured = false;
    std::string character;
    std::int64_t characterId = 0;
    std::int64_t corporationId = 0;
    std::string clientId;
    std::string server;
    std::string serverLabel;
    std::string ssoHost;
};

// Takes the state lock itself; the caller must not hold it.
EsiStatus esi_status_snapshot(const Scanor& state);
// The same from a locked state (for callers that already hold the lock).
EsiStatus esi_status_of(const ScanorShared& shared, std::int64_t now);

OrderedJson esi_status_json(const EsiStatus& status);
// Compact JSON, keys in record order.
std::string write_esi_status(const EsiStatus& status);

// A signed 64-bit decimal with an optional "+" or "-" and nothing else around it.
std::optional<std::int64_t> read_decimal_i64(std::string_view text);

}  // namespace velk::services
