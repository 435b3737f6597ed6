#include "services/esi_config.hpp"

#include "atomic_file.hpp"
#include "paths.hpp"
#include "services/profile.hpp"

#include <filesystem>
#include <optional>

namespace velk::services {
namespace {

struct NoCtx {};

template <std::string EsiCfgEntry::*Member>
Status read_text(const Json& value, EsiCfgEntry& out, const NoCtx&) {
    auto text = read_string(value);
    if (!text) return std::move(text).take_error();
    out.*Member = std::move(text).value();
    return {};
}

const std::array<FieldSpec<EsiCfgEntry, NoCtx>, 3> kEntryFields{{
    {"client_id", false, &read_text<&EsiCfgEntry::client_id>},
    {"client_secret", false, &read_text<&EsiCfgEntry::client_secret>},
    {"redirect", false, &read_text<&EsiCfgEntry::redirect>},
}};

template <std::size_t Index>
Status read_entry(const Json& value, EsiCfg& out, const NoCtx& ctx) {
    return read_record(value, kEntryFields, "struct EsiCfgEntry", out.servers[Index], ctx);
}

const std::array<FieldSpec<EsiCfg, NoCtx>, 3> kCfgFields{{
    {"serenity", false, &read_entry<0>},
    {"dawn", false, &read_entry<1>},
    {"tq", false, &read_entry<2>},
}};

void merge_into(EsiCfgEntry& acc, const EsiCfgEntry& file) {
    if (!file.client_id.empty()) acc.client_id = file.client_id;
    if (!file.client_secret.empty()) acc.client_secret = file.client_secret;
    if (!file.redirect.empty()) acc.redirect = file.redirect;
}

}  // namespace

Result<EsiCfg> parse_esi_cfg(std::string_view text) {
    auto doc = parse_json_strict(text);
    if (!doc) return std::move(doc).take_error();
    EsiCfg cfg;
    if (auto st = read_record(*doc, kCfgFields, "struct EsiCfg", cfg, NoCtx{}); !st) return std::move(st).take_error();
    return cfg;
}

std::string default_redirect(eve_sde::Server server) {
    if (server == eve_sde::Server::Tq) return "http://127.0.0.1:17890/callback";
    return server_profile(server).redirect_page;
}

EsiClientConfig load_esi_client_config(const Options& options, eve_sde::Server server) {
    EsiCfg acc;
    std::array<std::optional<std::filesystem::path>, 2> folders{find_datas_dir(), app_data_dir()};
    for (const auto& folder : folders) {
        if (!folder) continue;
        const auto text = read_whole_file(*folder / "esi.json");
        if (!text) continue;
        // An unusable file counts for nothing, not even its good entries.
        const auto cfg = parse_esi_cfg(*text);
        if (!cfg) continue;
        for (std::size_t i = 0; i < acc.servers.size(); ++i) merge_into(acc.servers[i], cfg->servers[i]);
    }

    const EsiCfgEntry& merged = acc.servers[static_cast<std::size_t>(server)];
    EsiClientConfig out{merged.client_id, merged.client_secret, merged.redirect};
    const auto saved = options.esiClients.find(std::string(eve_sde::server_key(server)));
    if (saved != options.esiClients.end()) {
        if (!saved->second.id.empty()) out.client_id = saved->second.id;
        if (!saved->second.secret.empty()) out.client_secret = saved->second.secret;
    }
    if (out.redirect.empty()) out.redirect = default_redirect(server);
    return out;
}

}  // namespace velk::services
