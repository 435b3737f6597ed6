// Chat-log bytes of any kind: decoded in every encoding, split into lines and read as messages
// (and as game-log lines with their markup), and tailed from a real file that grows by the same
// bytes in two pieces.
#include <rod_aru/gamelog.hpp>
#include <rod_aru/tail.hpp>
#include <zid_orize/utf8.hpp>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::filesystem::path g_log;

void append(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void check_messages(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) lf = text.size();
        if (auto line = rod_aru::parse_chat_line(text.substr(start, lf - start))) {
            if (line->speaker.size() + line->text.size() > lf - start) std::abort();
        }
        // Taking the markup out never cuts a character.
        if (auto move = rod_aru::parse_game_log_move(text.substr(start, lf - start))) {
            if (!zid_orize::is_valid_utf8(move->system_hint) || !zid_orize::is_valid_utf8(move->system_shown)) std::abort();
        }
        start = lf + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/velk-fuzz-chat-XXXXXX";
    if (::mkdtemp(dir) == nullptr) std::abort();
    g_log = std::filesystem::path(dir) / "Local_20240105_183002_1.txt";
    std::atexit([] { std::filesystem::remove_all(g_log.parent_path()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)rod_aru::sniff_encoding(bytes.substr(0, 4096));
    for (auto encoding : {rod_aru::TextEncoding::Utf8, rod_aru::TextEncoding::Utf8Bom, rod_aru::TextEncoding::Utf16Le,
                          rod_aru::TextEncoding::Utf16Be, rod_aru::TextEncoding::Legacy}) {
        const std::string text = rod_aru::decode_text(bytes, encoding);
        // Whatever came in, what goes on to the parser is text.
        if (!zid_orize::is_valid_utf8(text)) std::abort();
        check_messages(text);
        if (!zid_orize::is_valid_utf8(rod_aru::game_log_listener(text))) std::abort();
    }

    // The first piece is there before tracking starts and is never read; the rest arrives in two.
    std::filesystem::remove(g_log);
    const std::size_t head = size / 4;
    const std::size_t middle = head + (size - head) / 2;
    append(g_log, bytes.substr(0, head));
    auto tracked = rod_aru::open_tracked_log(g_log);
    if (!tracked) std::abort();
    (void)rod_aru::read_channel_name(g_log);
    append(g_log, bytes.substr(head, middle - head));
    auto first = rod_aru::read_new_messages(tracked.value());
    append(g_log, bytes.substr(middle));
    auto second = rod_aru::read_new_messages(tracked.value());
    if (!first || !second || tracked->offset != size) std::abort();
    for (const auto* batch : {&first.value(), &second.value()})
        for (const auto& line : *batch)
            if (!zid_orize::is_valid_utf8(line.speaker) || !zid_orize::is_valid_utf8(line.text)) std::abort();
    return 0;
}
