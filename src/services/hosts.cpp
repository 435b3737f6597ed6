/*
 * Resolves each HostSetting to a text value. The table kSettings holds, for each setting, the
 * environment variable that overrides it, a built-in default and a user-facing label, and it is
 * kept in enum order so that a setting's numeric value indexes it directly. host_setting reads the
 * variable through setting_value and falls back to the default. The value is then trimmed, and
 * addresses lose any trailing slashes. The two required_ functions turn an empty result into an
 * error naming the label and the variable: one counts the default, the other counts only the
 * variable.
 */
#include "services/hosts.hpp"

#include <array>
#include <cstdlib>

namespace velk::services {
namespace {

// Each entry's position must equal its setting's enum value, which in_enum_order checks at compile
// time; an empty default makes host_setting yield "" unless the variable is set.
constexpr std::array kSettings{
    HostSettingInfo{HostSetting::SsoSerenity, "VELKSCANOR_SSO_SERENITY", "https://login.evepc.163.com",
                    "晨曦服务器的登录地址"},
    HostSettingInfo{HostSetting::SsoDawn, "VELKSCANOR_SSO_DAWN", "https://login-infinity.evepc.163.com",
                    "曙光服务器的登录地址"},
    HostSettingInfo{HostSetting::SsoTq, "VELKSCANOR_SSO_TQ", "https://login.eveonline.com", "宁静服务器的登录地址"},
    HostSettingInfo{HostSetting::EsiNetease, "VELKSCANOR_ESI_NETEASE", "https://ali-esi.evepc.163.com",
                    "网易 ESI 地址"},
    HostSettingInfo{HostSetting::EsiTq, "VELKSCANOR_ESI_TQ", "https://esi.evetech.net", "宁静 ESI 地址"},
    HostSettingInfo{HostSetting::DeviceRegistration, "VELKSCANOR_DEVICE_REGISTRATION",
                    "https://mpay-web.g.mkey.163.com", "网易设备注册地址"},
    HostSettingInfo{HostSetting::EsiWebOrigin, "VELKSCANOR_ESI_WEB_ORIGIN", "https://ali-esi.evepc.163.com",
                    "网易 ESI 网站地址"},
    // NetEase's public client of its ESI explorer, registered for the explorer's redirect page. It
    // serves serenity and dawn only: tq has no public quick-login client (see quick_client_id).
    HostSettingInfo{HostSetting::QuickClientId, "VELKSCANOR_QUICK_CLIENT_ID", "bc90aa496a404724a93f41b4f4e97761",
                    "一键授权的应用 ID"},
    HostSettingInfo{HostSetting::NeteaseGameId, "VELKSCANOR_NETEASE_GAME_ID", "aecfu6bgiuaaaal2-g-ma79",
                    "网易游戏 ID"},
    HostSettingInfo{HostSetting::UpdateHost, "VELKSCANOR_UPDATE_HOST", "", "更新服务器地址"},
    HostSettingInfo{HostSetting::UpdatePubkey, "VELKSCANOR_UPDATE_PUBKEY", "", "更新签名公钥"},
};

// Runs only at compile time: adding a setting to the enum without its entry at the matching index
// makes the static_assert below fail the build.
constexpr bool in_enum_order() {
    for (std::size_t i = 0; i < kSettings.size(); ++i) {
        if (static_cast<std::size_t>(kSettings[i].setting) != i) return false;
    }
    return true;
}
static_assert(in_enum_order(), "kSettings is indexed by HostSetting");

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Only base addresses get trailing slashes stripped; the client id, game id and public key are
// kept exactly as trimmed.
bool is_address(HostSetting setting) {
    switch (setting) {
        case HostSetting::QuickClientId:
        case HostSetting::NeteaseGameId:
        case HostSetting::UpdatePubkey: return false;
        default: return true;
    }
}

// The variable's value when it is set and not blank, else `fallback`; trimmed, and hosts lose a
// trailing "/".
std::string setting_value(HostSetting setting, std::string_view fallback) {
    const auto& info = kSettings[static_cast<std::size_t>(setting)];
    const char* env = std::getenv(std::string(info.variable).c_str());
    // A variable holding only spaces, tabs or line breaks counts as unset, so a value of "  "
    // falls back to the default instead of yielding an empty setting.
    std::string value = env && !is_blank(env) ? std::string(env) : std::string(fallback);
    const auto first = value.find_first_not_of(" \t\r\n");
    const auto last = value.find_last_not_of(" \t\r\n");
    value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    if (is_address(setting)) {
        while (!value.empty() && value.back() == '/') value.pop_back();
    }
    return value;
}

Result<std::string> named_if_empty(HostSetting setting, std::string value) {
    if (!value.empty()) return value;
    const auto& info = kSettings[static_cast<std::size_t>(setting)];
    return error(std::string(info.label) + "未设置：请设置环境变量 " + std::string(info.variable));
}

}  // namespace

const HostSettingInfo& host_setting_info(HostSetting setting) { return kSettings[static_cast<std::size_t>(setting)]; }

std::string host_setting(HostSetting setting) {
    return setting_value(setting, host_setting_info(setting).default_value);
}

Result<std::string> required_host_setting(HostSetting setting) {
    return named_if_empty(setting, host_setting(setting));
}

Result<std::string> required_host_variable(HostSetting setting) {
    // Passes an empty fallback so the built-in default is ignored; a setting that has a default
    // still fails here when its variable is unset or blank.
    return named_if_empty(setting, setting_value(setting, {}));
}

}  // namespace velk::services
