/*
 * Decompresses the Brotli-packed files embedded at build time into an in-memory table of path,
 * content type and body. load_assets runs each file through brotli_decompress and stops at the
 * first failure. It tags each file with a type chosen by its extension. AssetTable::find then
 * matches a request path against the stored paths by a straight scan.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace velk::assets {

AssetTable::AssetTable(std::vector<Asset> files) : files_(std::move(files)) {}

const Asset* AssetTable::find(std::string_view path) const {
    // The query and fragment are cut first, so "/app.js?v=2" looks up "/app.js", and "?x" falls
    // through to the entry page.
    if (const auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
    if (path.empty() || path == "/") path = "/index.html";
    const auto it = std::find_if(files_.begin(), files_.end(), [&](const Asset& a) { return a.path == path; });
    // The pointer points into the table's own vector, so it is valid only while the table lives.
    return it == files_.end() ? nullptr : &*it;
}

Result<std::string> brotli_decompress(std::span<const std::uint8_t> data, std::size_t raw_size) {
    // One byte more than announced, so that a stream that is longer is told apart.
    std::string out(raw_size + 1, '\0');
    std::size_t decoded = out.size();
    const auto status = BrotliDecoderDecompress(data.size(), data.data(), &decoded,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS) return error("embedded asset is not a valid Brotli stream");
    // decoded now holds the number of bytes written, so a short stream is refused here. For
    // example, a stream of 90 bytes where 100 were announced.
    if (decoded != raw_size) return error("embedded asset has the wrong length");
    out.resize(decoded);
    return out;
}

Result<AssetTable> load_assets(std::span<const EmbeddedFile> files) {
    std::vector<Asset> out;
    out.reserve(files.size());
    for (const EmbeddedFile& f : files) {
        auto body = brotli_decompress({f.data, f.size}, f.raw_size);
        // The first bad file ends loading, and its path is put in front of the message.
        if (!body) return error(std::string(f.path) + ": " + body.error());
        out.push_back(Asset{f.path, content_type_for(f.path), std::move(*body)});
    }
    return AssetTable(std::move(out));
}

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".svg", "image/svg+xml"},
        {".jpg", "image/jpeg"},
        {".webp", "image/webp"},
        {".woff2", "font/woff2"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // A dot counts only when it comes after the last slash, so "/v1.2/readme" has no extension and
    // gets the fallback type.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        const auto ext = path.substr(dot);
        for (const auto& [e, type] : kTypes) {
            if (std::equal(e.begin(), e.end(), ext.begin(), ext.end(),
                           [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); }))
                return type;
        }
    }
    return "application/octet-stream";
}

}  // namespace velk::assets
