#pragma once
// The web front end embedded in the executable. The build compresses every file with Brotli and
// generates a source holding them; the host decompresses them once when the configuration is made.

#include "result.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velk::assets {

// One file as the build embedded it.
struct EmbeddedFile {
    const char* path;  // address path, "/index.html", "/assets/index-1a2b.js"
    const std::uint8_t* data;  // Brotli stream
    std::size_t size;
    std::size_t raw_size;  // length after decompression
};

// What the build embedded: the front end's files (served) and the bundle icons (window icon only).
std::span<const EmbeddedFile> embedded_files();
std::span<const EmbeddedFile> bundle_icons();

struct Asset {
    std::string path;
    std::string_view content_type;
    std::string body;
};

// Decompressed files looked up by address path.
class AssetTable {
public:
    AssetTable() = default;
    explicit AssetTable(std::vector<Asset> files);

    // "/" and "" mean the entry page; the query is not part of the path. None when missing.
    const Asset* find(std::string_view path) const;
    const std::vector<Asset>& files() const { return files_; }

private:
    std::vector<Asset> files_;
};

// Decompresses a whole Brotli stream whose length after decompression is known.
Result<std::string> brotli_decompress(std::span<const std::uint8_t> data, std::size_t raw_size);

// Decompresses every embedded file of the given list.
Result<AssetTable> load_assets(std::span<const EmbeddedFile> files);

// The Content-Type to send for a path, by its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace velk::assets
