#pragma once
// The per-user application-data folder, the settings file, the diagnostic log and the search
// for the shipped data folder.

#include <filesystem>
#include <optional>
#include <string_view>

namespace velk {

std::optional<std::filesystem::path> app_data_dir();
std::optional<std::filesystem::path> options_path();
void append_update_log(std::string_view message) noexcept;
std::optional<std::filesystem::path> find_datas_dir();
// Set once by the window's setup hook with the resource folder's data folder; later calls are ignored.
void set_datas_dir_cell(std::filesystem::path dir);

// A path as UTF-8 text: the bytes as they are on Linux, the UTF-16 name converted on Windows.
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace velk
