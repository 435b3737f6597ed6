#pragma once
// Builds a small map database from SQL for a test, replacing any file already there.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace velk::testing {

inline constexpr const char* kMapSchema =
    "create table systems(id INTEGER, name_en TEXT, name_zh TEXT, region_id INTEGER, security REAL);"
    "create table jumps(from_id INTEGER, to_id INTEGER);";

inline void make_map_db(const std::filesystem::path& file, const std::string& sql) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    sqlite3* db = nullptr;
    const std::u8string name = file.u8string();  // SQLite takes UTF-8 names on every system
    ASSERT_EQ(sqlite3_open(reinterpret_cast<const char*>(name.c_str()), &db), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    const std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << msg;
}

}  // namespace velk::testing
