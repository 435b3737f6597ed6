/*
 * Shared overlay helpers: the wall clock in Unix seconds, a cache writer that makes the parent
 * folder and then replaces the file atomically, and a GET or POST whose reply must be a JSON
 * array, with each failure prefixed by the caller's text.
 */
#include "services/overlay_io.hpp"

#include "atomic_file.hpp"
#include "json_read.hpp"

#include <chrono>

namespace velk::services {

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void store_file(const std::filesystem::path& path, std::string_view text) {
    std::error_code ec;
    // The error_code overload keeps a folder that cannot be made from throwing; that failure goes
    // unreported.
    std::filesystem::create_directories(path.parent_path(), ec);
    (void)write_file_atomically(path, text);
}

Result<Json> fetch_json_array(const HttpClient& client, const HttpRequest& request,
                                        std::string_view fetch_failed, std::string_view parse_failed) {
    HttpHead head;
    auto reply = client.send(request, head);
    if (!reply) {
        // When send filled in a head, an answer did arrive, so the failure takes the parse prefix
        // rather than the fetch one.
        return error(std::string(head.received ? parse_failed : fetch_failed) + reply.error());
    }
    auto value = parse_json_strict(reply->body);
    if (!value) return error(std::string(parse_failed) + value.error());
    if (!value->is_array()) return error(std::string(parse_failed) + invalid_type(*value, "a sequence").text);
    return std::move(*value);
}

}  // namespace velk::services
