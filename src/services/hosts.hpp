#pragma once
// Settings that live outside options.json: the game's service hosts, the quick-login client id,
// the NetEase game id and the update endpoint with its signing key. Each has a built-in default and
// can be replaced by its environment variable (a full base address with scheme for the hosts, so a
// test can point every service at a stand-in on 127.0.0.1).

#include "result.hpp"

#include <string>
#include <string_view>

namespace velk::services {

enum class HostSetting {
    SsoSerenity,
    SsoDawn,
    SsoTq,
    EsiNetease,
    EsiTq,
    DeviceRegistration,
    EsiWebOrigin,
    QuickClientId,
    NeteaseGameId,
    UpdateHost,
    UpdatePubkey,
};

struct HostSettingInfo {
    HostSetting setting;
    std::string_view variable;       // the environment variable that overrides it
    std::string_view default_value;  // empty when no public value is known
    std::string_view label;          // how the user-facing messages name it
};

const HostSettingInfo& host_setting_info(HostSetting setting);

// The variable's value when it is set and not blank, else the default; hosts lose a trailing "/".
std::string host_setting(HostSetting setting);

// The value, or "{label}未设置：请设置环境变量 {VARIABLE}" when it is empty.
Result<std::string> required_host_setting(HostSetting setting);

// The same without the built-in default: only what the variable holds counts.
Result<std::string> required_host_variable(HostSetting setting);

}  // namespace velk::services
