// Windows side of the chat-log library's platform services: the user's shell-folder registry
// values, the drive letters, and file handles that share read, write and delete with the game.

#include "platform.hpp"

#include <windows.h>

#include <utility>

namespace rod_aru::platform {
namespace {

// The first call measures and the second fills. WC_ERR_INVALID_CHARS makes an unpaired surrogate
// fail the conversion, which then gives empty text; env_var relies on this.
std::string to_utf8(const wchar_t* text, std::size_t len) {
    if (len == 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(len), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(len), out.data(), n, nullptr,
                        nullptr);
    return out;
}

// Empty input gives an empty wide string, while invalid UTF-8 gives none, so callers can tell the
// two apart.
std::optional<std::wstring> to_wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// Uses the system's message for the thread's last error code, or "error N" when there is none. The
// trailing line break and spaces are trimmed so the text can end a one-line description.
std::string last_error(const char* what) {
    const DWORD code = GetLastError();
    wchar_t* message = nullptr;
    const DWORD len = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text = len > 0 ? to_utf8(message, len) : "error " + std::to_string(code);
    if (message != nullptr) LocalFree(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return std::string(what) + ": " + text;
}

// The value "Personal" of HKCU\<key>, NULs trimmed, the parts of a multi-string joined by line feeds.
std::optional<std::string> personal_value(const wchar_t* key) {
    // A key that cannot be opened gives none. A value that is missing or not a string type also
    // gives none, after the key is closed.
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0, bytes = 0;
    std::optional<std::string> out;
    if (RegQueryValueExW(handle, L"Personal", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ)) {
        // One wide character of slack beyond the size the first query gave leaves room for the
        // value's final NUL.
        std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD got = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        if (RegQueryValueExW(handle, L"Personal", nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got) ==
            ERROR_SUCCESS) {
            // got is the byte count actually written, so it replaces the measured size.
            data.resize(got / sizeof(wchar_t));
            while (!data.empty() && data.back() == L'\0') data.pop_back();
            while (!data.empty() && data.front() == L'\0') data.erase(data.begin());
            // Inner NULs become line feeds, so a multi-string "a", "b" comes back as "a\nb"; an
            // expandable value keeps its %NAME% parts.
            for (wchar_t& c : data) {
                if (c == L'\0') c = L'\n';
            }
            out = to_utf8(data.data(), data.size());
        }
    }
    RegCloseKey(handle);
    return out;
}

}  // namespace

std::vector<std::string> registry_personal_values() {
    std::vector<std::string> out;
    // The keys are read in this order, and an unreadable one is skipped, so zero to two values
    // come back.
    for (const wchar_t* key : {L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                               L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"}) {
        if (std::optional<std::string> value = personal_value(key)) out.push_back(std::move(*value));
    }
    return out;
}

std::vector<std::filesystem::path> drive_roots() {
    std::vector<std::filesystem::path> out;
    const DWORD mask = GetLogicalDrives();
    // A and B are never offered. The mask's bit for a letter is its distance from A, so C is bit
    // 2.
    for (wchar_t letter = L'C'; letter <= L'Z'; ++letter) {
        if ((mask & (1u << (letter - L'A'))) == 0) continue;
        const wchar_t root[] = {letter, L':', L'\\', L'\0'};
        // A letter the mask reports still counts only when its root reads as a directory.
        const DWORD attributes = GetFileAttributesW(root);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            out.emplace_back(root);
        }
    }
    return out;
}

std::optional<std::string> env_var(const std::string& name) {
    if (name.empty() || name.find('=') != std::string::npos) return std::nullopt;
    const std::optional<std::wstring> wide_name = to_wide(name);
    if (!wide_name) return std::nullopt;
    // Clearing the last error lets a zero from the sizing call be read: not-found gives none, and
    // any other zero gives empty text.
    SetLastError(ERROR_SUCCESS);
    const DWORD need = GetEnvironmentVariableW(wide_name->c_str(), nullptr, 0);
    if (need == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(need, L'\0');
    const DWORD len = GetEnvironmentVariableW(wide_name->c_str(), value.data(), need);
    // A length at or past the buffer means the value needs more room than measured, for instance
    // it changed between the two calls, and none is given.
    if (len >= need) return std::nullopt;
    if (len == 0) return std::string();
    const std::string utf8 = to_utf8(value.data(), len);
    if (utf8.empty()) return std::nullopt;  // not valid text (an unpaired surrogate)
    return utf8;
}

namespace {

// Joins the two halves of a FILETIME into one 100 ns tick count.
std::uint64_t file_time_ticks(const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

}  // namespace

std::optional<std::int64_t> folder_changed_at(const std::filesystem::path& folder) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(folder.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::nullopt;
    // FILETIME counts 100 ns from 1601.
    constexpr std::int64_t kFrom1601 = 116444736000000000LL;
    // Subtracting the ticks between 1601 and 1970 moves the count to the Unix epoch, and times 100
    // gives nanoseconds.
    return (static_cast<std::int64_t>(file_time_ticks(data.ftLastWriteTime)) - kFrom1601) * 100;
}

std::optional<std::uint64_t> regular_file_length(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    // Folders and devices are refused by their attributes alone.
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) return std::nullopt;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // A link: what it names decides, as std::filesystem follows it.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
        const std::uintmax_t length = std::filesystem::file_size(path, ec);
        if (ec) return std::nullopt;
        return static_cast<std::uint64_t>(length);
    }
    // A plain file's size comes from the attributes already fetched, with no handle opened.
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool list_regular_files(const std::filesystem::path& folder,
                        const std::function<bool(const std::filesystem::path::string_type& name)>& wanted, std::vector<ListedFile>& out) {
    // A folder's listing names its entries with their attributes, sizes and times in a few calls,
    // where asking each file costs a round of its own.
    WIN32_FIND_DATAW found{};
    // The pattern "*" lists every entry. Basic info skips short names, and the large fetch asks
    // for bigger batches per call.
    const HANDLE listing = FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                            nullptr, FIND_FIRST_EX_LARGE_FETCH);
    // A folder that matches nothing gives file-not-found, which counts as a successful empty
    // listing; any other failure gives false.
    if (listing == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    // The listing's size of a file still open for writing may lag behind (the file system brings
    // it up to date when the file is closed): a file written in the last day is measured itself.
    FILETIME now_ft{};
    GetSystemTimeAsFileTime(&now_ft);
    constexpr std::uint64_t kDayTicks = 24ull * 3600 * 10'000'000;
    // The cutoff is one day before now, in ticks: 24 × 3600 × 10,000,000 = 864,000,000,000.
    const std::uint64_t recent = file_time_ticks(now_ft) - kDayTicks;
    do {
        const std::wstring name(found.cFileName);
        // The "." and ".." entries are directories and are skipped here with the rest.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !wanted(name)) continue;
        const bool plain = (found.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
        // Only a plain file untouched for a day keeps the listing's size; a link or device always
        // goes to regular_file_length.
        if (plain && file_time_ticks(found.ftLastWriteTime) < recent) {
            out.push_back(ListedFile{name, (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow});
            continue;
        }
        if (std::optional<std::uint64_t> length = regular_file_length(folder / name)) {
            out.push_back(ListedFile{name, length});
        } else if (plain) {
            out.push_back(ListedFile{name, std::nullopt});  // a regular file that could not be measured now
        }
    } while (FindNextFileW(listing, &found));
    FindClose(listing);
    return true;
}

// The name of the folder or file the handle is open on, as the file system keeps it: letter case,
// links and junctions (and, under Wine, the Unix side's links) resolved. Opening asks for no
// access at all, and the backup flag lets a folder be opened like a file.
std::optional<std::filesystem::path> final_path(const std::filesystem::path& path) {
    const HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    // The first attempt uses a MAX_PATH buffer, which most paths fit.
    std::wstring name(MAX_PATH, L'\0');
    DWORD len = GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (len >= name.size()) {  // too long for the buffer: `len` is the size it needs
        name.resize(len);
        len = GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    CloseHandle(h);
    // A failed second call, or a name that grew again in between, gives none.
    if (len == 0 || len >= name.size()) return std::nullopt;
    name.resize(len);
    // VOLUME_NAME_DOS gives the drive-letter form with its "\\?\" prefix.
    return std::filesystem::path(std::move(name));
}

// -1 is left behind, so the moved-from object's destructor closes nothing.
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        // The handle already held is closed before the other one is taken over.
        if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::optional<std::string> ReadOnlyFile::open(const std::filesystem::path& path) {
    // Sharing read, write and delete lets the writer keep appending to, renaming or removing the
    // file while it is open here.
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error("open");
    *this = ReadOnlyFile();
    // The assignment just before closes any earlier handle.
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return std::nullopt;
}

std::optional<std::string> ReadOnlyFile::size(std::uint64_t& out) const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size)) return last_error("size");
    out = static_cast<std::uint64_t>(size.QuadPart);
    return std::nullopt;
}

// Moves the handle's own file pointer, which the next ReadFile starts from and advances.
std::optional<std::string> ReadOnlyFile::seek(std::uint64_t offset) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), to, nullptr, FILE_BEGIN)) return last_error("seek");
    return std::nullopt;
}

std::optional<std::string> ReadOnlyFile::read(std::string& out, std::optional<std::size_t> limit) {
    constexpr std::size_t block = 64 * 1024;
    std::size_t left = limit.value_or(static_cast<std::size_t>(-1));
    while (left > 0) {
        const std::size_t want = left < block ? left : block;
        const std::size_t old = out.size();
        out.resize(old + want);
        DWORD got = 0;
        // A synchronous read moves the file pointer on by got, so consecutive calls continue.
        if (!ReadFile(reinterpret_cast<HANDLE>(handle_), out.data() + old, static_cast<DWORD>(want), &got, nullptr)) {
            out.resize(old);
            return last_error("read");
        }
        out.resize(old + got);
        // Zero bytes read means the end of the file, so a limit beyond what remains is not an
        // error.
        if (got == 0) break;
        left -= got;
    }
    return std::nullopt;
}

}  // namespace rod_aru::platform
