/*
 * Gives the chat-log tests throwaway folders, file input and output, environment switches and
 * sample texts in each encoding the log reader handles. Each test makes a TempDir, writes fixtures
 * or encoded text into it with write_file or append_file, and reads results back with read_file.
 * encode turns UTF-8 into a TextEncoding's bytes, bom gives the mark to put in front, and crlf
 * gives Windows line ends. The Windows build encodes through the system code pages and the other
 * builds through ICU, with the same results expected.
 */
#pragma once
// Temp folders, files and text encoders shared by the chat-log tests.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#endif

#include "rod_aru/tail.hpp"

namespace rod_aru::testing {

// A fresh folder under the system temp folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        // The process id plus this per-process counter keeps names apart across parallel test
        // processes and across TempDirs of one process.
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("rod-aru-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // Clears a folder left behind by an earlier process that had the same pid.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets (or with none, removes) an environment variable of this process.
inline void set_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // Through the C runtime, so that getenv and the system's own copy both see it.
    _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    // A value of 1 for overwrite replaces an existing value.
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
#endif
}

// u8string yields UTF-8 on every platform; its char8_t units are copied byte for byte into a plain
// string.
inline std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Creates missing parent folders and replaces any earlier content.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// Unlike write_file this creates no folders, so the parent must already exist; a missing file is
// created.
inline void append_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot append to " + path.string());
    }
}

// A missing or unreadable file yields an empty string rather than an error.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Looks the name up in the folder given by the ROD_ARU_FIXTURES build macro.
inline std::string fixture(std::string_view name) {
    return read_file(std::filesystem::path(ROD_ARU_FIXTURES) / name);
}

#ifdef _WIN32
inline std::u16string to_utf16(std::string_view utf8) {
    // A UTF-8 sequence of n bytes never makes more than n UTF-16 units, so the input length bounds
    // the output.
    std::u16string out(utf8.size() + 1, u'\0');
    const int len = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                        reinterpret_cast<wchar_t*>(out.data()), static_cast<int>(out.size()));
    // Empty input makes len 0 legitimately, so only non-empty input is treated as a failure.
    if (len <= 0 && !utf8.empty()) {
        throw std::runtime_error("not UTF-8");
    }
    out.resize(static_cast<std::size_t>(len));
    return out;
}

// GB18030 through Windows' code page. Where it is missing (Wine) the test texts encode the same
// through code page 936 (GBK), and characters beyond the BMP by GB18030's fixed arithmetic.
inline std::string encode_legacy(const std::u16string& units) {
    CPINFO info;
    const UINT cp = GetCPInfo(54936, &info) ? 54936 : 936;
    std::string out;
    const auto append = [&](const char16_t* from, std::size_t n) {
        const auto* wide = reinterpret_cast<const wchar_t*>(from);
        const int len = WideCharToMultiByte(cp, 0, wide, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
        const std::size_t old = out.size();
        out.resize(old + static_cast<std::size_t>(len));
        WideCharToMultiByte(cp, 0, wide, static_cast<int>(n), out.data() + old, len, nullptr, nullptr);
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
        // Only code page 936 needs help, and only at a high surrogate with a unit after it;
        // everything else goes through in one run.
        if (cp != 936 || units[i] < 0xD800 || units[i] > 0xDBFF || i + 1 == units.size()) continue;
        append(units.data() + start, i - start);
        // The pair's offset from U+10000: D800 DC00 gives index 0, which becomes the bytes 0x90
        // 0x30 0x81 0x30; index 12600 moves the first byte to 0x91.
        unsigned index = ((units[i] - 0xD800u) << 10) + (units[i + 1] - 0xDC00u);
        const char bytes[] = {static_cast<char>(0x90 + index / 12600), static_cast<char>(0x30 + index / 1260 % 10),
                              static_cast<char>(0x81 + index / 10 % 126), static_cast<char>(0x30 + index % 10)};
        out.append(bytes, 4);
        // Skips the low surrogate as well, so the next run starts after the pair.
        start = ++i + 1;
    }
    append(units.data() + start, units.size() - start);
    return out;
}
#else
inline std::u16string to_utf16(std::string_view utf8) {
    std::u16string out(utf8.size() + 1, u'\0');
    int32_t len = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &len, utf8.data(),
                  static_cast<int32_t>(utf8.size()), &status);
    if (U_FAILURE(status)) {
        throw std::runtime_error("not UTF-8");
    }
    out.resize(static_cast<std::size_t>(len));
    return out;
}

inline std::string encode_legacy(const std::u16string& units) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open("GB18030", &status);
    // A UTF-16 unit never becomes more than four GB18030 bytes.
    std::string out(units.size() * 4 + 1, '\0');
    const int32_t len = ucnv_fromUChars(conv, out.data(), static_cast<int32_t>(out.size()),
                                        reinterpret_cast<const UChar*>(units.data()),
                                        static_cast<int32_t>(units.size()), &status);
    ucnv_close(conv);
    // A failed ucnv_open leaves status failed, so both open and conversion failures land here.
    if (U_FAILURE(status)) {
        throw std::runtime_error("cannot encode GB18030");
    }
    out.resize(static_cast<std::size_t>(len));
    return out;
}
#endif

// The text in the given encoding, without a byte-order mark (see bom()).
inline std::string encode(std::string_view utf8, TextEncoding encoding) {
    if (encoding == TextEncoding::Utf8 || encoding == TextEncoding::Utf8Bom) {
        return std::string(utf8);
    }
    const std::u16string units = to_utf16(utf8);
    if (encoding == TextEncoding::Legacy) {
        return encode_legacy(units);
    }
    std::string out;
    // Surrogate pairs go out as their two units; 'A' (0x0041) gives 41 00 in little-endian and 00
    // 41 in big-endian.
    for (const char16_t u : units) {
        const char lo = static_cast<char>(u & 0xFF);
        const char hi = static_cast<char>(u >> 8);
        if (encoding == TextEncoding::Utf16Le) {
            out += lo, out += hi;
        } else {
            out += hi, out += lo;
        }
    }
    return out;
}

// Legacy and plain UTF-8 carry no mark, so they get the empty string.
inline std::string bom(TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Utf8Bom: return "\xEF\xBB\xBF";
    case TextEncoding::Utf16Le: return "\xFF\xFE";
    case TextEncoding::Utf16Be: return "\xFE\xFF";
    default: return "";
    }
}

// Every LF gets a CR before it, so "a\nb" becomes "a\r\nb".
inline std::string crlf(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

}  // namespace rod_aru::testing
