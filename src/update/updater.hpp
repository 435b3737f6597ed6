#pragma once
// The updater: reads the release manifest from the update host, offers a release only when it is
// newer than the running version, downloads its package with progress, verifies the package's
// minisign signature (Ed25519, plain or BLAKE2b-prehashed) against the configured key, and
// installs it over the running executable.
//
// Manifest (host + "/updates/scanor/latest.json"):
//   {"version": "1.0.26", "notes": "…",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<minisign .minisig text>",
//                                   "module": {"url": "https://…", "signature": "…"}},
//                  "windows-x86_64": {…}}}
// On Linux the desktop window is a module built together with the executable; "module" is its new
// copy, which replaces an installed module beside the new executable.

#include "result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velk::platform {

inline constexpr std::string_view kManifestPath = "/updates/scanor/latest.json";

// This build's entry in the manifest's "platforms".
std::string_view update_platform_name();

struct UpdaterConfig {
    std::string endpoint;    // the manifest's full address
    std::string public_key;  // Base64 of the minisign public-key file
    std::string current_version;
    std::string platform;  // the manifest's platform key
    // The executable that an install replaces and a restart starts again.
    std::filesystem::path executable;
    // The installed window module that belongs to the executable, when there is one.
    std::filesystem::path module;
};

// The configuration from the host settings: fails, naming the setting and its variable, when the
// update host or the signing key is not set.
Result<UpdaterConfig> updater_config_from_settings();

struct ReleaseOffer {
    std::string current;
    std::string version;
    std::optional<std::string> notes;
    std::string url;
    std::string signature;  // minisign signature file text
    // The window module's package, when the release has one.
    std::optional<std::string> module_url;
    std::string module_signature;
};

struct MinisignKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> public_key{};
};

// The public-key file: an "untrusted comment:" line, then the Base64 key line.
Result<MinisignKey> parse_minisign_key(std::string_view file_text);
// Verifies a signature file (untrusted comment, signature line, trusted comment, global
// signature) over the message: the key id must match and both signatures must hold.
Status verify_minisign(const MinisignKey& key, std::string_view signature_file, std::string_view message);

// Semantic-version order: <0, 0 or >0; fails for a text that is not MAJOR.MINOR.PATCH with
// optional "-pre-release" and "+build" parts (a leading "v" is allowed).
Result<int> compare_versions(std::string_view a, std::string_view b);

// Receives the length of each piece as it arrives and the announced total, if any.
using ProgressSink = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;

class Updater {
public:
    static Result<Updater> build(UpdaterConfig config);

    // Fetches the manifest: an offer when it names a newer version for this platform.
    Result<std::optional<ReleaseOffer>> check() const;
    // Downloads the package and verifies its signature; the verified bytes.
    Result<std::string> download(const ReleaseOffer& offer, const ProgressSink& progress) const;
    // The release's window module, verified, when this copy has a module installed and the
    // release carries one; nothing otherwise (the window then falls back to the browser).
    Result<std::optional<std::string>> download_module(const ReleaseOffer& offer) const;
    // Installs a verified release: every check first, then the window module (when there is
    // one), then the executable, so a refused update leaves the old executable and module together.
    // On Windows the package is the installer: it is started and this process ends, so only a
    // failure returns.
    Status install_release(std::string_view package, const std::optional<std::string>& module) const;
    // What an install checks before it writes anything: a folder we may not write, or a copy that
    // the system's package manager owns, is refused.
    Status check_installable() const;
    // Starts the executable again with this process's arguments, in place of this process.
    // Returns only when that fails.
    Status restart() const;

    const UpdaterConfig& config() const { return config_; }

private:
    Updater(UpdaterConfig config, MinisignKey key) : config_(std::move(config)), key_(key) {}
    // The writes of an install, once its checks have passed.
    Status replace_module(std::string_view module) const;
    Status replace_executable(std::string_view package) const;

    UpdaterConfig config_;
    MinisignKey key_;
};

}  // namespace velk::platform
