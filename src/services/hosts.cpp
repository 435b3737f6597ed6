#include "services/hosts.hpp"

#include <array>
#include <cstdlib>

namespace velk::services {
namespace {

constexpr std::array kSettings{
    HostSettingInfo{HostSetting::SsoSerenity, "VELKSCANOR_SSO_SERENITY", "https://login.evepc.163.com",
                    "晨曦服务器的登录地址"},
    HostSettingInfo{HostSetting::SsoDawn, "VELKSCANOR_SSO_DAWN", "", "曙光服务器的登录地址"},
    HostSettingInfo{HostSetting::SsoTq, "VELKSCANOR_SSO_TQ", "https://login.eveonline.com", "宁静服务器的登录地址"},
    HostSettingInfo{HostSetting::EsiNetease, "VELKSCANOR_ESI_NETEASE", "https://esi.evepc.163.com",
                    "网易 ESI 地址"},
    HostSettingInfo{HostSetting::EsiTq, "VELKSCANOR_ESI_TQ", "https://esi.evetech.net", "宁静 ESI 地址"},
    HostSettingInfo{HostSetting::DeviceRegistration, "VELKSCANOR_DEVICE_REGISTRATION", "", "网易设备注册地址"},
    HostSettingInfo{HostSetting::EsiWebOrigin, "VELKSCANOR_ESI_WEB_ORIGIN", "", "网易 ESI 网站地址"},
    HostSettingInfo{HostSetting::QuickClientId, "VELKSCANOR_QUICK_CLIENT_ID", "", "一键授权的应用 ID"},
    HostSettingInfo{HostSetting::NeteaseGameId, "VELKSCANOR_NETEASE_GAME_ID", "", "网易游戏 ID"},
    HostSettingInfo{HostSetting::UpdateHost, "VELKSCANOR_UPDATE_HOST", "", "更新服务器地址"},
    HostSettingInfo{HostSetting::UpdatePubkey, "VELKSCANOR_UPDATE_PUBKEY", "", "更新签名公钥"},
};

constexpr bool in_enum_order() {
    for (std::size_t i = 0; i < kSettings.size(); ++i) {
        if (static_cast<std::size_t>(kSettings[i].setting) != i) return false;
    }
    return true;
}
static_assert(in_enum_order(), "kSettings is indexed by HostSetting");

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

bool is_address(HostSetting setting) {
    switch (setting) {
        case HostSetting::QuickClientId:
        case HostSetting::NeteaseGameId:
        case HostSetting::UpdatePubkey: return false;
        default: return true;
    }
}

}  // namespace

const HostSettingInfo& host_setting_info(HostSetting setting) { return kSettings[static_cast<std::size_t>(setting)]; }

std::string host_setting(HostSetting setting) {
    const auto& info = host_setting_info(setting);
    const char* env = std::getenv(std::string(info.variable).c_str());
    std::string value = env && !is_blank(env) ? std::string(env) : std::string(info.default_value);
    const auto first = value.find_first_not_of(" \t\r\n");
    const auto last = value.find_last_not_of(" \t\r\n");
    value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    if (is_address(setting)) {
        while (!value.empty() && value.back() == '/') value.pop_back();
    }
    return value;
}

Result<std::string> required_host_setting(HostSetting setting) {
    auto value = host_setting(setting);
    if (!value.empty()) return value;
    const auto& info = host_setting_info(setting);
    return error(std::string(info.label) + "未设置：请设置环境变量 " + std::string(info.variable));
}

}  // namespace velk::services
