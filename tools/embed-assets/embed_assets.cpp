// Build-time tool: compresses the front end's files with Brotli and writes a C++ source that
// holds them, for the host to serve from memory.
//
//   embed_assets --out <file.cpp> --dir <dist> [--file </path>=<file>]... [--icon <file>]...
//
// Every file below --dir is embedded under "/" + its relative path; --file adds one more under the
// given path unless the folder already has it; --icon adds a bundle icon (window icon, not served).

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Pairs the path a file is served under with the file on disk that gets read. Folder files get "/"
// plus their relative path with forward slashes, a --file entry gets the text before "=", and an
// icon gets its bare file name.
struct Entry {
    std::string path;
    fs::path file;
};

// Reads the whole file as bytes. It fails only when the file cannot be opened or a read error sets
// badbit, because reaching end of file is expected. An empty file gives an empty string and true.
bool read_file(const fs::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool compress(const std::string& raw, std::vector<std::uint8_t>& out) {
    // Brotli's worst-case bound plus some slack means the encoder cannot run out of room. n goes
    // in as the capacity and comes back as the number of bytes written, and the buffer is then
    // shrunk to that count.
    out.resize(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
    std::size_t n = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                               reinterpret_cast<const std::uint8_t*>(raw.data()), &n, out.data()))
        return false;
    out.resize(n);
    return true;
}

// A path as a C++ string literal; only plain printable ASCII reaches here unescaped.
std::string literal(const std::string& s) {
    // For example, a"b becomes "a\"b" and the byte 0xE9 becomes \351. An octal escape takes at
    // most three digits, so a digit that follows it in the path is not read as part of the escape.
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Arrays are named prefix plus the entry's index (file0, file1, …), and each row holds the path,
// the array, the compressed size and the raw size. Rows come in the entries' order. The function
// stops at the first unreadable or uncompressible file, and main then exits with 1 without writing
// any output.
bool emit_list(std::ostringstream& src, const std::string& prefix, const std::vector<Entry>& entries,
               std::vector<std::string>& rows) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string raw;
        if (!read_file(entries[i].file, raw)) {
            std::fprintf(stderr, "embed_assets: cannot read %s\n", entries[i].file.c_str());
            return false;
        }
        std::vector<std::uint8_t> packed;
        if (!compress(raw, packed)) {
            std::fprintf(stderr, "embed_assets: cannot compress %s\n", entries[i].file.c_str());
            return false;
        }
        const std::string name = prefix + std::to_string(i);
        src << "const std::uint8_t " << name << "[] = {";
        for (std::size_t b = 0; b < packed.size(); ++b) {
            // A line break every 24 bytes keeps the generated source's lines short.
            if (b % 24 == 0) src << "\n";
            src << static_cast<unsigned>(packed[b]) << ',';
        }
        src << "\n};\n";
        // Appended piece by piece: GCC 12 at -O3 takes "literal" + string&& for an overlapping copy.
        std::string row = "{";
        row.append(literal(entries[i].path)).append(", ").append(name).append(", sizeof ").append(name);
        row.append(", ").append(std::to_string(raw.size())).append("}");
        rows.push_back(std::move(row));
    }
    return true;
}

// The table of one list, inside the unnamed namespace; empty lists get none.
void emit_table(std::ostringstream& src, const char* array, const std::vector<std::string>& rows) {
    if (rows.empty()) return;
    src << "const EmbeddedFile " << array << "[] = {\n";
    for (const auto& r : rows) src << "    " << r << ",\n";
    src << "};\n";
}

void emit_accessor(std::ostringstream& src, const char* fn, const char* array, const std::vector<std::string>& rows) {
    // With no rows no array was emitted, so the accessor returns an empty span instead of naming
    // it.
    src << "std::span<const EmbeddedFile> " << fn << "() { return " << (rows.empty() ? "{}" : array) << "; }\n";
}

}  // namespace

int main(int argc, char** argv) {
    fs::path out;
    fs::path dir;
    std::vector<Entry> extra;
    std::vector<Entry> icons;
    // Arguments are read in pairs, flag then value. A trailing flag with no value is skipped by
    // the loop bound, and a repeated --out or --dir keeps its last value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--out") {
            out = value;
        } else if (flag == "--dir") {
            dir = value;
        } else if (flag == "--file") {
            const auto eq = value.find('=');
            if (eq == std::string::npos) {
                std::fprintf(stderr, "embed_assets: --file wants /path=file\n");
                return 2;
            }
            extra.push_back({value.substr(0, eq), value.substr(eq + 1)});
        } else if (flag == "--icon") {
            // Only the file name is kept, so two icons with the same name in different folders end
            // up with the same path.
            icons.push_back({fs::path(value).filename().string(), value});
        } else {
            std::fprintf(stderr, "embed_assets: unknown flag %s\n", flag.c_str());
            return 2;
        }
    }
    if (out.empty() || dir.empty()) {
        std::fprintf(stderr, "usage: embed_assets --out <file.cpp> --dir <dist> [--file /p=f] [--icon f]\n");
        return 2;
    }

    std::vector<Entry> files;
    std::error_code ec;
    // The error_code overloads end the walk at the first error instead of throwing. The condition
    // checks ec before each step.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::string path = "/";
        path += fs::relative(it->path(), dir).generic_string();
        files.push_back({std::move(path), it->path()});
    }
    if (ec) {
        std::fprintf(stderr, "embed_assets: cannot list %s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }
    for (auto& e : extra) {
        // A file from the folder wins over a --file with the same path. Each added --file also
        // joins files, so a later --file with a repeated path is dropped.
        const bool present = std::any_of(files.begin(), files.end(), [&](const Entry& f) { return f.path == e.path; });
        if (!present) files.push_back(std::move(e));
    }
    // A stable order keeps the generated source identical between builds of the same files.
    std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });

    std::ostringstream src;
    src << "// Generated at build time by embed_assets from the front end's build output.\n"
           "#include \"shell/assets.hpp\"\n\n#include <cstdint>\n\nnamespace velk::assets {\nnamespace {\n";
    std::vector<std::string> file_rows;
    std::vector<std::string> icon_rows;
    // Both lists write into one stream, so the file arrays come before the icon arrays. If either
    // list fails, main returns before anything is written.
    if (!emit_list(src, "file", files, file_rows) || !emit_list(src, "icon", icons, icon_rows)) return 1;
    emit_table(src, "kFiles", file_rows);
    emit_table(src, "kIcons", icon_rows);
    src << "}  // namespace\n\n";
    emit_accessor(src, "embedded_files", "kFiles", file_rows);
    emit_accessor(src, "bundle_icons", "kIcons", icon_rows);
    src << "\n}  // namespace velk::assets\n";

    std::string old;
    const std::string text = src.str();
    if (read_file(out, old) && old == text) return 0;  // unchanged: keep the timestamp
    // The text is first written to a sibling .tmp file and then renamed over the output. A failed
    // write therefore leaves the previous output in place.
    const fs::path tmp = out.string() + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << text;
        if (!f) {
            std::fprintf(stderr, "embed_assets: cannot write %s\n", tmp.c_str());
            return 1;
        }
    }
    fs::rename(tmp, out, ec);
    if (ec) {
        std::fprintf(stderr, "embed_assets: cannot write %s: %s\n", out.c_str(), ec.message().c_str());
        return 1;
    }
    return 0;
}
