// The account commands: link status, the saved client, logout, the sign-on's logoff page, opening
// a web address, and the steps of the two logins.

#include "commands/commands.hpp"

#include "services/browser.hpp"
#include "services/esi_config.hpp"
#include "services/identity.hpp"
#include "services/login.hpp"
#include "services/profile.hpp"

#include <zid_orize/dict.hpp>

namespace velk::commands {
namespace {

// Copies the trimmed view into an owned string. It is applied to the client id, the secret and the
// address before they are used.
std::string trimmed(std::string_view text) { return std::string(zid_orize::trim_unicode_space(text)); }

// A failed login step becomes the error reply; a successful one gives the same status JSON as
// esi_status.
CommandReply status_reply(Result<services::EsiStatus> status) {
    if (!status) return std::move(status).take_error();
    return services::esi_status_json(*status);
}

}  // namespace

// Takes no arguments and hands the whole state to the snapshot rather than locking it here.
CommandReply esi_status(CommandContext& ctx) { return services::esi_status_json(services::esi_status_snapshot(ctx.state)); }

CommandReply esi_save_client(CommandContext& ctx) {
    auto id = ctx.args.text("clientId");
    if (!id) return std::move(id).take_error();
    auto secret = ctx.args.text("clientSecret");
    if (!secret) return std::move(secret).take_error();

    auto shared = ctx.state.lock();
    // Trimming keeps spaces picked up from a paste out of both the file and the settings.
    EsiClient client{trimmed(*id), trimmed(*secret)};
    // esi.json in the application-data folder holds the player's own application, where the
    // program and its tools look for one; the settings keep the same, so neither hides the other.
    if (auto written = services::save_app_esi_client(shared->server, client.id, client.secret); !written) {
        // A failed file write returns before the settings change, so the two stay alike.
        return std::move(written).take_error();
    }
    // Keyed by the server, so each server keeps its own client, and a new one replaces the old.
    shared->options.esiClients[std::string(eve_sde::server_key(shared->server))] = std::move(client);
    if (auto saved = save_options(shared->options); !saved) return std::move(saved).take_error();
    return OrderedJson(nullptr);
}

CommandReply esi_logout(CommandContext& ctx) {
    auto shared = ctx.state.lock();
    // Only the current server's binding goes; the saved client and other servers' bindings stay.
    // Erasing a missing key changes nothing, but the settings are still written.
    shared->options.esiBindings.erase(std::string(eve_sde::server_key(shared->server)));
    if (auto saved = save_options(shared->options); !saved) return std::move(saved).take_error();
    return OrderedJson(nullptr);
}

CommandReply esi_open_logoff(CommandContext& ctx) {
    // Only the server is read; the lock is released at the end of this statement, before the
    // profile is looked up.
    const eve_sde::Server server = ctx.state.lock()->server;
    const auto profile = services::server_profile(server);
    // A server profile without sign-on fails here, before any browser is opened.
    if (auto st = profile.require_sso(); !st) return std::move(st).take_error();
    // Whether a browser came up is not the reply's concern.
    (void)services::open_in_browser(profile.logoff_endpoint);
    // The reply is the address itself, so the page still has it when no browser opened.
    return OrderedJson(profile.logoff_endpoint);
}

CommandReply open_external(CommandContext& ctx) {
    auto url = ctx.args.text("url");
    if (!url) return std::move(url).take_error();
    const std::string address = trimmed(*url);
    // The prefix is checked on the trimmed text, so leading spaces do not cause a refusal.
    if (!address.starts_with("https://") && !address.starts_with("http://")) return error("只允许打开 http(s) 链接");
    // Unlike esi_open_logoff, a failure to open is reported back.
    if (auto opened = services::shell_open_url(address); !opened) return std::move(opened).take_error();
    return OrderedJson(nullptr);
}

CommandReply esi_auth_url(CommandContext& ctx) {
    auto id = ctx.args.optional_text("clientId");
    if (!id) return std::move(id).take_error();
    auto secret = ctx.args.optional_text("clientSecret");
    if (!secret) return std::move(secret).take_error();
    auto redirect = ctx.args.optional_text("redirectUri");
    if (!redirect) return std::move(redirect).take_error();
    // All three arguments are optional and passed on as they are, empty or not.
    auto url = services::esi_auth_url(ctx.state, *id, *secret, *redirect);
    if (!url) return std::move(url).take_error();
    return OrderedJson(*url);
}

CommandReply esi_auth_complete(CommandContext& ctx) {
    auto callback = ctx.args.text("callback");
    if (!callback) return std::move(callback).take_error();
    return status_reply(services::esi_auth_complete(ctx.state, *callback));
}

CommandReply esi_quick_url(CommandContext& ctx) {
    auto redirect = ctx.args.optional_text("redirect");
    if (!redirect) return std::move(redirect).take_error();
    auto url = services::esi_quick_url(ctx.state, *redirect);
    if (!url) return std::move(url).take_error();
    return OrderedJson(*url);
}

CommandReply esi_quick_complete(CommandContext& ctx) {
    auto callback = ctx.args.text("callback");
    if (!callback) return std::move(callback).take_error();
    return status_reply(services::esi_quick_complete(ctx.state, *callback));
}

}  // namespace velk::commands
