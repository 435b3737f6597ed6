#pragma once
// Linking a character through the current server's sign-on: the code login with PKCE (the user's
// own application) and the quick login (the built-in client with NetEase device registration).
// Both end by pasting the address the browser shows back into the page.

#include "result.hpp"
#include "services/identity.hpp"
#include "state.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velk::services {

inline constexpr std::string_view kLoginScope = "esi-corporations.read_structures.v1";

// Stores the non-blank client id and secret given, builds the authorize address with a fresh
// verifier, remembers the login in progress, opens the address and returns it. Holds the state
// lock throughout.
Result<std::string> esi_auth_url(const Scanor& state, const std::optional<std::string>& client_id,
                                 const std::optional<std::string>& client_secret,
                                 const std::optional<std::string>& redirect_uri);

// Exchanges the code of the pasted address, identifies the character and stores the link.
Result<EsiStatus> esi_auth_complete(const Scanor& state, std::string_view callback);

// NetEase's device registration as it is sent, from the host settings.
Result<HttpRequest> device_registration_request();

// The quick-login address of a server for a registered device.
std::string quick_login_address(const ServerProfile& profile, std::string_view client_id, std::string_view redirect,
                                std::string_view state, std::string_view device);

// Registers a device, builds the quick-login address, opens it and returns it.
Result<std::string> esi_quick_url(const Scanor& state, const std::optional<std::string>& redirect);

// Takes the access token of the pasted address (or explains the sign-on's error), identifies the
// character and stores the link.
Result<EsiStatus> esi_quick_complete(const Scanor& state, std::string_view callback);

}  // namespace velk::services
