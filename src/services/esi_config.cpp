/*
 * Reads and writes esi.json, which holds a client id, secret and redirect for each of three
 * servers. Parsing maps named fields into EsiCfg through FieldSpec tables. Loading merges the file
 * in the first folder and then the one in the application-data folder, so later non-empty fields
 * win, and the options' esiClients then override the id and secret. Saving reads the existing
 * file, replaces one server's id and secret, and rewrites all three entries.
 */
#include "services/esi_config.hpp"

#include "atomic_file.hpp"
#include "paths.hpp"
#include "platform/protect.hpp"
#include "services/profile.hpp"

#include <filesystem>
#include <optional>

namespace velk::services {
namespace {

// The field readers need no context; this empty type fills FieldSpec's context slot.
struct NoCtx {};

// The member pointer picks which string field is set, so all three specs share one body.
template <std::string EsiCfgEntry::*Member>
Status read_text(const Json& value, EsiCfgEntry& out, const NoCtx&) {
    auto text = read_string(value);
    if (!text) return std::move(text).take_error();
    out.*Member = std::move(text).value();
    return {};
}

// Spec order gives the field order used when an entry is written as an array.
const std::array<FieldSpec<EsiCfgEntry, NoCtx>, 3> kEntryFields{{
    {"client_id", false, &read_text<&EsiCfgEntry::client_id>},
    {"client_secret", false, &read_text<&EsiCfgEntry::client_secret>},
    {"redirect", false, &read_text<&EsiCfgEntry::redirect>},
}};

// Index selects the slot in servers, in eve_sde::Server order: serenity, dawn, tq.
template <std::size_t Index>
Status read_entry(const Json& value, EsiCfg& out, const NoCtx& ctx) {
    return read_record(value, kEntryFields, "struct EsiCfgEntry", out.servers[Index], ctx);
}

const std::array<FieldSpec<EsiCfg, NoCtx>, 3> kCfgFields{{
    {"serenity", false, &read_entry<0>},
    {"dawn", false, &read_entry<1>},
    {"tq", false, &read_entry<2>},
}};

// A secret saved by the program is protected; one that cannot be opened (the key file lost, the
// file brought from another account) counts as absent. A plain one is taken as written.
std::string opened_secret(const std::string& stored) {
    if (!is_protected(stored)) return stored;
    auto plain = unprotect_secret(stored);
    // A secret that cannot be opened becomes empty, so merge_into keeps the earlier value.
    return plain ? std::move(plain).value() : std::string();
}

// Only non-empty fields override. If the first file gives id A and the second gives an empty id,
// the result stays A.
void merge_into(EsiCfgEntry& acc, const EsiCfgEntry& file) {
    if (!file.client_id.empty()) acc.client_id = file.client_id;
    if (auto secret = opened_secret(file.client_secret); !secret.empty()) acc.client_secret = std::move(secret);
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

Status save_app_esi_client(eve_sde::Server server, std::string_view client_id, std::string_view client_secret) {
    const auto folder = app_data_dir();
    if (!folder) return error("找不到 APPDATA");
    const auto path = *folder / "esi.json";
    EsiCfg cfg;
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        const auto text = read_whole_file(path);
        if (!text) return error("读不出 " + path.string() + "，没有保存");
        auto parsed = parse_esi_cfg(*text);
        // The save is refused rather than overwrite a file it cannot parse, which would drop that
        // file's other entries.
        if (!parsed) return error(path.string() + " 不是有效的 esi.json，没有保存（请改正或删掉它）：" + parsed.error());
        cfg = std::move(parsed).value();
    }
    // The cast depends on Server values matching the array order of servers.
    EsiCfgEntry& entry = cfg.servers[static_cast<std::size_t>(server)];
    entry.client_id = std::string(client_id);
    // Cleared first, so an empty secret removes a stored one instead of keeping it.
    entry.client_secret.clear();
    if (!client_secret.empty()) {
        auto sealed = protect_secret(client_secret);
        if (!sealed) return std::move(sealed).take_error();
        entry.client_secret = std::move(sealed).value();
    }

    // OrderedJson keeps insertion order, so the servers appear in kAllServers order and the fields
    // in the order written.
    OrderedJson doc = OrderedJson::object();
    for (const auto s : eve_sde::kAllServers) {
        const EsiCfgEntry& e = cfg.servers[static_cast<std::size_t>(s)];
        OrderedJson j = OrderedJson::object();
        j["client_id"] = e.client_id;
        j["client_secret"] = e.client_secret;
        j["redirect"] = e.redirect;
        doc[std::string(eve_sde::server_key(s))] = std::move(j);
    }
    std::filesystem::create_directories(*folder, ec);
    if (ec) return error(ec.message());
    return write_file_atomically(path, doc.dump(2) + "\n");
}

std::string default_redirect(eve_sde::Server server) {
    // tq gets a fixed loopback callback; the other servers take their profile's redirect page.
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
        // A file that fails to parse adds nothing, and the other folder's file still counts.
        if (!cfg) continue;
        for (std::size_t i = 0; i < acc.servers.size(); ++i) merge_into(acc.servers[i], cfg->servers[i]);
    }

    const EsiCfgEntry& merged = acc.servers[static_cast<std::size_t>(server)];
    EsiClientConfig out{merged.client_id, merged.client_secret, merged.redirect};
    const auto saved = options.esiClients.find(std::string(eve_sde::server_key(server)));
    if (saved != options.esiClients.end()) {
        // Options override the files only where they are non-empty; the redirect comes only from
        // the files or the default.
        if (!saved->second.id.empty()) out.client_id = saved->second.id;
        if (!saved->second.secret.empty()) out.client_secret = saved->second.secret;
    }
    if (out.redirect.empty()) out.redirect = default_redirect(server);
    return out;
}

}  // namespace velk::services
