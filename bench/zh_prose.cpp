// How often ordinary Chinese prose and verse names a system by accident: the share of the lines
// holding a Han character that the matcher finds a system in by a Chinese name, and by any name
// (English words of technical text included), with the names found most.
//   bench_zh_prose <datas folder> <text file>…
#include <eve_sde/star_map.hpp>
#include <zid_orize/dict.hpp>
#include <zid_orize/utf8.hpp>

#include "prose.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// True as soon as one code point decoded from the line is a Han character; it steps by each
// decoded length, so an empty line gives false.
bool has_han(const std::string& line) {
    for (std::size_t i = 0; i < line.size();) {
        const zid_orize::Utf8Char c = zid_orize::decode_utf8_at(line, i);
        if (zid_orize::is_han(c.cp)) return true;
        i += c.len;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Wrong usage exits with 2, while a map or file failure exits with 1.
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <datas folder> <text file>...\n", argv[0]);
        return 2;
    }
    const eve_sde::StarMap map = eve_sde::open_star_map(std::filesystem::path(argv[1]), eve_sde::Server::Tq);
    if (!map.index) {
        std::fprintf(stderr, "%s\n", map.desc.c_str());
        return 1;
    }
    std::size_t lines = 0;
    std::size_t naming = 0;
    std::size_t naming_zh = 0;
    std::map<std::string, std::size_t> found;
    std::vector<std::string> examples;
    for (int a = 2; a < argc; ++a) {
        // Only lines holding Han count toward lines, and naming_zh is always a subset of naming.
        const bool read = velk_bench::for_each_line(argv[a], [&](const std::string& line) {
            if (!has_han(line)) return;
            ++lines;
            const std::vector<zid_orize::DictHit> hits = zid_orize::match_systems(map.index->dictionary, line);
            if (hits.empty()) return;
            ++naming;
            bool by_chinese = false;
            for (const zid_orize::DictHit& h : hits) {
                // velk_bench::chars walks UTF-8 characters, so start and len are taken as
                // character counts, not byte offsets.
                const std::string name = velk_bench::chars(line, h.start, h.len);
                ++found[name];
                // Every hit is tallied, so a name twice in one line counts twice, and the line
                // counts as Chinese-named if any hit's text holds Han.
                by_chinese = by_chinese || has_han(name);
            }
            if (!by_chinese) return;
            ++naming_zh;
            if (examples.size() < 15) examples.push_back(line);
        });
        // An unreadable file stops the run before anything is printed, even if earlier files were
        // counted.
        if (!read) {
            std::fprintf(stderr, "cannot read %s\n", argv[a]);
            return 1;
        }
    }
    std::vector<std::pair<std::size_t, std::string>> most;
    for (const auto& [name, n] : found) most.emplace_back(n, name);
    // Reverse iterators give a descending sort: highest count first, and ties by name in reverse
    // order.
    std::sort(most.rbegin(), most.rend());
    std::printf("%s\n", map.desc.c_str());
    // Zero lines gives 0.0 instead of dividing by zero; for example, 3 of 1200 lines prints
    // 0.250%.
    auto share = [&](std::size_t n) { return lines ? 100.0 * static_cast<double>(n) / static_cast<double>(lines) : 0.0; };
    std::printf("lines with Chinese text: %zu\n", lines);
    std::printf("lines naming a system by a Chinese name: %zu (%.3f%%)\n", naming_zh, share(naming_zh));
    std::printf("lines naming a system by any name: %zu (%.3f%%)\n", naming, share(naming));
    std::printf("names found most:");
    for (std::size_t i = 0; i < most.size() && i < 20; ++i) std::printf(" %s×%zu", most[i].second.c_str(), most[i].first);
    std::printf("\nexamples named by a Chinese name:\n");
    for (const std::string& e : examples) std::printf("  %s\n", e.c_str());
    return 0;
}
