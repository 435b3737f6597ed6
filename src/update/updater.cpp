/*
 * Checks for, fetches, verifies and installs releases of the program. Settings give an
 * UpdaterConfig, Updater::build parses its minisign public key, check reads the manifest and
 * offers a newer version, download and download_module fetch each file and verify its minisign
 * signature before handing the bytes back, and install_release writes them and restart brings up
 * the new program. On Linux the module and executable are replaced in place and the program execs
 * itself with its own arguments. On Windows the package is an installer that is started in the
 * program's place while the process ends. Installing and restarting are refused once the process
 * has begun to end.
 */
#include "update/updater.hpp"

#include "atomic_file.hpp"
#include "base64.hpp"
#include "shell/gtk_module_path.hpp"
#include "json_read.hpp"
#include "services/hosts.hpp"
#include "services/http.hpp"
#include "version.hpp"

#include "platform/executable.hpp"

#include <sodium.h>

#include "process_end.hpp"

#ifdef _WIN32
#include "platform/win_text.hpp"
#else
#include <linux/close_range.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace velk::platform {
namespace {

using namespace std::chrono_literals;
using services::HostSetting;

// The player quit while the update was on its way: nothing is installed, nothing restarted.
constexpr const char kEndingText[] = "程序正在退出，更新已取消";

// Time limits for the HttpClient: the manifest fetch gets 30 seconds, a package download 600.
constexpr auto kManifestLimit = 30s;
constexpr auto kDownloadLimit = 600s;

#ifndef _WIN32
std::string errno_text(int err) { return std::strerror(err); }
#endif

// Splits at "\n", dropping a "\r" before it; a final empty piece after the last newline is dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // Example: "a\r\nb\n" gives "a" and "b", while "a\n\nb" keeps the empty middle line and
        // gives "a", "", "b".
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text made only of spaces, tabs and line ends trims to an empty view.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool sodium_ready() {
    // sodium_init runs once; a negative result means the library could not start, and that answer
    // is kept for every later call.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// A dotted version's parts, with the pre-release identifiers; build metadata is ignored.
struct Version {
    std::array<std::uint64_t, 3> core{};
    std::vector<std::string> pre;
};

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::optional<Version> parse_version(std::string_view text) {
    // Example: "v1.2.3-rc.1+abc" loses the "v" and the "+abc", leaving core "1.2.3" and
    // pre-release identifiers "rc" and "1".
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    if (const auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
    Version v;
    std::string_view core = text;
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        core = text.substr(0, dash);
        std::string_view pre = text.substr(dash + 1);
        // A dash with nothing after it, or an empty identifier such as in "1.2.3-rc..1", makes the
        // whole version invalid.
        if (pre.empty()) return std::nullopt;
        while (true) {
            const auto dot = pre.find('.');
            const auto id = pre.substr(0, dot);
            if (id.empty()) return std::nullopt;
            v.pre.emplace_back(id);
            if (dot == std::string_view::npos) break;
            pre.remove_prefix(dot + 1);
        }
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = core.find('.');
        const auto part = core.substr(0, dot);
        // Each core part must be digits, with no leading zero except "0" itself, so "01" is
        // refused; at most 18 digits stay below 10^18, which stoull holds without overflow.
        if (!all_digits(part) || part.size() > 18 || (part.size() > 1 && part.front() == '0')) return std::nullopt;
        v.core[i] = std::stoull(std::string(part));
        if (i < 2) {
            if (dot == std::string_view::npos) return std::nullopt;
            core.remove_prefix(dot + 1);
        } else if (dot != std::string_view::npos) {
            return std::nullopt;
        }
    }
    return v;
}

int compare_identifiers(const std::string& a, const std::string& b) {
    const bool an = all_digits(a);
    const bool bn = all_digits(b);
    if (an && bn) {
        // Numeric identifiers compare by length first and only then digit by digit, so "9" sorts
        // before "10" without converting either.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    if (an != bn) return an ? -1 : 1;  // numeric identifiers sort before alphanumeric ones
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

Error signature_error(std::string_view why) { return error("更新包签名校验失败：" + std::string(why)); }

Result<std::string> read_member(const Json& object, std::string_view key, std::string_view where) {
    auto it = object.find(key);
    // A missing key and a key holding a non-string give the same error, naming the place and the
    // key.
    if (it == object.end() || !it->is_string()) {
        return error("更新清单无效：" + std::string(where) + "缺少文本字段 " + std::string(key));
    }
    return it->get<std::string>();
}

#ifndef _WIN32
// Copies belonging to the system's package manager are updated through it, never replaced here.
bool managed_by_the_system(const std::filesystem::path& executable) {
    const std::string path = executable.lexically_normal().string();
    // Example: "/usr/bin/velkscanor" counts as the system's, while "/usr/local/bin/velkscanor" and
    // anything under "/opt" or a home folder do not.
    for (const std::string_view prefix : {"/usr/", "/bin/", "/sbin/"}) {
        if (path.starts_with(prefix) && !path.starts_with("/usr/local/")) return true;
    }
    return false;
}

Error install_refused(const std::filesystem::path& dir, std::string_view why) {
    return error("无法安装更新：程序所在的文件夹 " + dir.string() + " " + std::string(why) +
                 "。这份程序是系统安装的，请用系统的软件包管理器（例如 apt）更新它。");
}

#endif

std::filesystem::path running_executable() {
    return executable_path();
}

}  // namespace

// The name is the key looked up under the manifest's "platforms" object.
std::string_view update_platform_name() {
#if defined(_WIN32)
    return "windows-x86_64";
#else
    return "linux-x86_64";
#endif
}

Result<UpdaterConfig> updater_config_from_settings() {
    // Both the update host and the public key are required; the first missing one is returned as
    // the error.
    auto host = services::required_host_setting(HostSetting::UpdateHost);
    if (!host) return std::move(host).take_error();
    auto key = services::required_host_setting(HostSetting::UpdatePubkey);
    if (!key) return std::move(key).take_error();
    UpdaterConfig config{*host + std::string(kManifestPath), *key, std::string(kVersion),
                         std::string(update_platform_name()), running_executable(), {}};
    // The first candidate that is a regular file becomes the module to keep updated; with none,
    // `module` stays empty and no module is downloaded or installed.
    if (!config.executable.empty()) {
        for (const auto& candidate : gtk_module_candidates(config.executable.parent_path())) {
            std::error_code ec;
            if (std::filesystem::is_regular_file(candidate, ec)) {
                config.module = candidate;
                break;
            }
        }
    }
    return config;
}

Result<MinisignKey> parse_minisign_key(std::string_view file_text) {
    const Error invalid = error("更新签名公钥无效");
    const auto lines = split_lines(file_text);
    // The key file has exactly two lines: an untrusted comment, then the base64 key.
    if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:")) return invalid;
    const auto raw = base64_decode(trim(lines[1]));
    // The 42 decoded bytes are the two-byte algorithm "Ed", an 8-byte key id and the 32-byte
    // public key, as the copies below take them.
    if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return invalid;
    MinisignKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.public_key.data(), raw->data() + 10, 32);
    return key;
}

Status verify_minisign(const MinisignKey& key, std::string_view signature_file, std::string_view message) {
    if (!sodium_ready()) return signature_error("无法初始化加密库");
    const auto lines = split_lines(signature_file);
    constexpr std::string_view kTrusted = "trusted comment: ";
    // A signature file has exactly four lines: untrusted comment, signature, trusted comment and
    // the global signature.
    if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted)) {
        return signature_error("签名格式无效");
    }
    const auto sig = base64_decode(trim(lines[1]));
    const auto global = base64_decode(trim(lines[3]));
    // 74 bytes are the two-byte algorithm, the 8-byte key id and the 64-byte signature; the global
    // signature must be exactly crypto_sign_BYTES (64).
    if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) {
        return signature_error("签名格式无效");
    }
    const std::string algorithm = sig->substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") return signature_error("不支持的签名算法");
    // The key id is compared before any cryptography, so a file signed with another key gets its
    // own message rather than a plain mismatch.
    if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) return signature_error("签名所用的密钥与配置的公钥不符");

    const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);
    std::string signed_bytes(message);
    // "Ed" signs the file's bytes as they are; "ED" signs a digest of them.
    if (algorithm == "ED") {
        // Prehashed: the signature covers the BLAKE2b-512 digest of the file.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(message.data()),
                           message.size(), nullptr, 0);
        signed_bytes.assign(reinterpret_cast<const char*>(digest.data()), digest.size());
    }
    if (crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                                    signed_bytes.size(), key.public_key.data()) != 0) {
        return signature_error("签名与更新包不符");
    }
    // The trusted comment is bound to the signature by a second signature over both.
    std::string global_bytes(reinterpret_cast<const char*>(signature), crypto_sign_BYTES);
    // The global signature covers the 64 signature bytes followed by the trusted comment's text
    // after its prefix.
    global_bytes += lines[2].substr(kTrusted.size());
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                    reinterpret_cast<const unsigned char*>(global_bytes.data()), global_bytes.size(),
                                    key.public_key.data()) != 0) {
        return signature_error("可信注释的签名不符");
    }
    return {};
}

Result<int> compare_versions(std::string_view a, std::string_view b) {
    const auto va = parse_version(a);
    if (!va) return error("版本号无效：" + std::string(a));
    const auto vb = parse_version(b);
    if (!vb) return error("版本号无效：" + std::string(b));
    // Example: "1.10.0" against "1.9.5" decides at the second part, 10 above 9, and returns 1.
    for (std::size_t i = 0; i < 3; ++i) {
        if (va->core[i] != vb->core[i]) return va->core[i] < vb->core[i] ? -1 : 1;
    }
    // A pre-release sorts below the release itself.
    if (va->pre.empty() || vb->pre.empty()) {
        if (va->pre.empty() == vb->pre.empty()) return 0;
        return va->pre.empty() ? 1 : -1;
    }
    // Identifiers compare pairwise: "alpha" sorts before "beta" by bytes, and "1" sorts before
    // "alpha" as numeric before alphanumeric.
    for (std::size_t i = 0; i < std::min(va->pre.size(), vb->pre.size()); ++i) {
        if (const int c = compare_identifiers(va->pre[i], vb->pre[i]); c != 0) return c;
    }
    if (va->pre.size() == vb->pre.size()) return 0;
    // When every shared identifier matches, the longer list is the later one: "rc.1" sorts before
    // "rc.1.1".
    return va->pre.size() < vb->pre.size() ? -1 : 1;
}

Result<Updater> Updater::build(UpdaterConfig config) {
    // The setting holds the whole minisign key file in base64, so it is decoded once here and then
    // parsed as that file.
    const auto file = base64_decode(trim(config.public_key));
    if (!file) return error("更新签名公钥无效");
    auto key = parse_minisign_key(*file);
    if (!key) return std::move(key).take_error();
    return Updater(std::move(config), *key);
}

Result<std::optional<ReleaseOffer>> Updater::check() const {
    auto client = services::HttpClient::build(kManifestLimit);
    if (!client) return std::move(client).take_error();
    auto reply = client->get(config_.endpoint, {{"Accept", "application/json"}});
    if (!reply) return error("获取更新清单失败：" + reply.error());
    if (!reply->success()) return error("获取更新清单失败：" + services::status_text(reply->status));
    auto manifest = parse_json_strict(reply->body);
    if (!manifest) return error("更新清单无效：" + manifest.error());
    if (!manifest->is_object()) return error("更新清单无效：不是 JSON 对象");

    auto version = read_member(*manifest, "version", "");
    if (!version) return std::move(version).take_error();
    auto order = compare_versions(*version, config_.current_version);
    if (!order) return std::move(order).take_error();
    // The same or an older version is no offer at all, an empty optional rather than an error.
    if (*order <= 0) return std::optional<ReleaseOffer>();

    ReleaseOffer offer;
    offer.current = config_.current_version;
    offer.version = *version;
    // "notes" may be missing or null; any other non-string value makes the manifest invalid.
    if (auto notes = manifest->find("notes"); notes != manifest->end() && !notes->is_null()) {
        if (!notes->is_string()) return error("更新清单无效：notes 不是文本");
        offer.notes = notes->get<std::string>();
    }
    const auto platforms = manifest->find("platforms");
    const Json* entry = nullptr;
    if (platforms != manifest->end() && platforms->is_object()) {
        // The offer needs an object under this platform's name; without one the error names the
        // new version and the platform.
        if (auto it = platforms->find(config_.platform); it != platforms->end() && it->is_object()) entry = &*it;
    }
    if (!entry) return error("新版本 " + offer.version + " 没有本平台（" + config_.platform + "）的安装包");
    const std::string where = "platforms." + config_.platform + " ";
    auto url = read_member(*entry, "url", where);
    if (!url) return std::move(url).take_error();
    auto signature = read_member(*entry, "signature", where);
    if (!signature) return std::move(signature).take_error();
    offer.url = std::move(*url);
    offer.signature = std::move(*signature);
    // "module" is optional, but when present it must be an object carrying both a url and a
    // signature.
    if (auto module = entry->find("module"); module != entry->end() && !module->is_null()) {
        if (!module->is_object()) return error("更新清单无效：" + where + "module 不是对象");
        auto module_url = read_member(*module, "url", where + "module ");
        if (!module_url) return std::move(module_url).take_error();
        auto module_signature = read_member(*module, "signature", where + "module ");
        if (!module_signature) return std::move(module_signature).take_error();
        offer.module_url = std::move(*module_url);
        offer.module_signature = std::move(*module_signature);
    }
    return std::optional<ReleaseOffer>(std::move(offer));
}

Result<std::string> Updater::download(const ReleaseOffer& offer, const ProgressSink& progress) const {
    auto client = services::HttpClient::build(kDownloadLimit);
    if (!client) return std::move(client).take_error();
    std::string package;
    // The whole package is gathered in memory; the progress sink, when set, is told each piece's
    // size and the total when the server gives one.
    auto reply = client->send_streaming(
        {"GET", offer.url, {{"Accept", "application/octet-stream"}}, {}},
        [&](std::string_view piece, std::optional<std::uint64_t> total) {
            package.append(piece);
            if (progress) progress(piece.size(), total);
            return true;
        });
    if (!reply) return error("下载更新失败：" + reply.error());
    if (!reply->success()) {
        return error("Download request failed with status: " + services::status_text(reply->status));
    }
    // The signature is checked over the complete package before it is returned, so a caller only
    // ever receives bytes that passed verification.
    if (auto verified = verify_minisign(key_, offer.signature, package); !verified) {
        return std::move(verified).take_error();
    }
    return package;
}

Result<std::optional<std::string>> Updater::download_module(const ReleaseOffer& offer) const {
    // No module on this machine, or none in the offer, yields an empty optional rather than an
    // error.
    if (config_.module.empty() || !offer.module_url) return std::optional<std::string>();
    ReleaseOffer module = offer;
    module.url = *offer.module_url;
    module.signature = offer.module_signature;
    // The module is fetched and verified through the same download path, using its own url and
    // signature, without progress reports.
    auto bytes = download(module, {});
    if (!bytes) return std::move(bytes).take_error();
    return std::optional<std::string>(std::move(*bytes));
}

Status Updater::install_release(std::string_view package, const std::optional<std::string>& module) const {
    if (end_begun()) return error(kEndingText);
    // Every check runs before anything is written, and the module is replaced before the
    // executable, so a failed module write leaves the executable untouched.
    if (auto installable = check_installable(); !installable) return installable;
    if (module) {
        if (auto installed = replace_module(*module); !installed) return installed;
    }
    return replace_executable(package);
}

Status Updater::check_installable() const {
#ifdef _WIN32
    // The installer replaces the program; nothing here is written before it runs.
    return {};
#else
    const auto& target = config_.executable;
    if (target.empty()) return error("无法安装更新：找不到正在运行的程序文件");
    const auto dir = target.parent_path();
    if (managed_by_the_system(target)) return install_refused(dir, "属于系统");
    // The folder is tested for writing, not the file itself, and errno from the failed access
    // names the reason in the message.
    if (::access(dir.c_str(), W_OK) != 0) return install_refused(dir, "不可写入（" + errno_text(errno) + "）");
    // A module found in a system folder refuses the install as well, even when the executable's
    // own folder is writable.
    if (!config_.module.empty() && managed_by_the_system(config_.module)) {
        return install_refused(config_.module.parent_path(), "属于系统");
    }
    return {};
#endif
}

Status Updater::replace_module(std::string_view module) const {
    // Without a module on this machine there is nothing to replace, so this step succeeds at once.
    if (config_.module.empty()) return {};
#ifdef _WIN32
    (void)module;
    return error("无法安装更新：Windows 版没有桌面窗口模块");
#else
    // Mode 0755 keeps the replaced module readable and executable.
    if (auto written = write_file_atomically(config_.module, module, 0755); !written) {
        return error("无法安装更新：" + written.error());
    }
    return {};
#endif
}

#ifdef _WIN32
// The package is the installer: saved to the temp folder and started in its passive mode, which
// shows its progress and asks nothing. It waits for this program to end, installs over it for this
// user and starts the new one, so this program ends as soon as the installer has started.
Status Updater::replace_executable(std::string_view package) const {
    wchar_t temp_dir[MAX_PATH + 1];
    const DWORD len = GetTempPathW(MAX_PATH + 1, temp_dir);
    // GetTempPathW returns 0 on failure and a length above the buffer when the path would not fit.
    if (len == 0 || len > MAX_PATH) return error("无法安装更新：找不到临时文件夹");
    unsigned char noise[8];
    // Eight random bytes become sixteen hex digits in the file name, a byte 0x3a giving "3a", so
    // each download gets a name of its own.
    randombytes_buf(noise, sizeof noise);
    std::wstring name = L"velkscanor-setup-";
    for (const unsigned char b : noise) {
        name += L"0123456789abcdef"[b >> 4];
        name += L"0123456789abcdef"[b & 15];
    }
    const std::filesystem::path installer = std::filesystem::path(temp_dir) / (name + L".exe");
    {
        std::ofstream out(installer, std::ios::binary | std::ios::trunc);
        out.write(package.data(), static_cast<std::streamsize>(package.size()));
        out.close();
        // The stream is checked after close, so a write that failed only while flushing is
        // reported too.
        if (!out) return error("无法安装更新：无法写入 " + installer.string());
    }
    std::wstring command = win::quote_argument(installer.native()) + L" /PASSIVE";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    BOOL started = FALSE;
    DWORD code = 0;
    // The installer is started only if the process has not begun to end; otherwise the saved
    // installer is deleted and the ending message is returned.
    const bool handed_over = hand_over_unless_ending([&] {
        started = CreateProcessW(installer.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
        if (!started) code = GetLastError();
    });
    if (!handed_over) {
        DeleteFileW(installer.c_str());
        return error(kEndingText);
    }
    if (!started) {
        DeleteFileW(installer.c_str());
        return error("无法安装更新：" + win::error_text(code));
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // The installer is not waited for; this process ends at once so the installer can replace it.
    end_process(0);
}

// The installer starts the new program once this one has ended.
Status Updater::restart() const { end_process(0); }
#else
Status Updater::replace_executable(std::string_view package) const {
    if (auto written = write_file_atomically(config_.executable, package, 0755); !written) {
        return error("无法安装更新：" + written.error());
    }
    return {};
}

Status Updater::restart() const {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    // /proc/self/cmdline holds the arguments separated and ended by NUL bytes; "a\0b\0" splits
    // into "a" and "b", and the trailing NUL adds no empty argument.
    const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (std::size_t start = 0; start < cmdline.size();) {
        const auto end = cmdline.find('\0', start);
        args.push_back(cmdline.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // The replaced file is run by its configured path, while the old arguments, argv[0] included,
    // are passed on unchanged.
    const std::string program = config_.executable.string();
    // An empty or unreadable command line still gives execv one argument, the program's path.
    if (args.empty()) args.push_back(program);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The new program opens its own files and sockets; nothing of ours may leak into it, such as a
    // listening socket that would keep its port taken.
    int failed = 0;
    const bool handed_over = hand_over_unless_ending([&] {
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execv(program.c_str(), argv.data());
        // execv returns only on failure, and errno is saved at once for the message below.
        failed = errno;
    });
    if (!handed_over) return error(kEndingText);
    return error("重新启动失败：" + errno_text(failed));
}
#endif

}  // namespace velk::platform
