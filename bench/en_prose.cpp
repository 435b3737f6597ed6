// How often ordinary English names a system by accident: the share of the lines of English text
// for which the intel parser gives at least one report, with the names behind those reports
// and some of the lines. With --lines every such line is printed, with the names it gave.
//   bench_en_prose [--lines] <datas folder> <text file>…
#include <eve_sde/star_map.hpp>
#include <zid_orize/dict.hpp>
#include <zid_orize/parse.hpp>

#include "prose.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    int first = 1;
    const bool all_lines = argc > 1 && std::strcmp(argv[1], "--lines") == 0;
    if (all_lines) ++first;
    if (argc < first + 2) {
        std::fprintf(stderr, "usage: %s [--lines] <datas folder> <text file>...\n", argv[0]);
        return 2;
    }
    const eve_sde::StarMap map = eve_sde::open_star_map(std::filesystem::path(argv[first]), eve_sde::Server::Tq);
    if (!map.index) {
        std::fprintf(stderr, "%s\n", map.desc.c_str());
        return 1;
    }
    const zid_orize::Dictionary& dictionary = map.index->dictionary;
    std::size_t lines = 0;
    std::size_t giving = 0;
    std::map<std::string, std::size_t> names;
    std::vector<std::string> examples;
    for (int a = first + 1; a < argc; ++a) {
        const bool read = velk_bench::for_each_line(argv[a], [&](const std::string& line) {
            // The fortune files part their entries with a line holding "%".
            const std::string_view text = zid_orize::trim_unicode_space(line);
            if (text.empty() || text == "%") return;
            ++lines;
            const std::vector<zid_orize::IntelReport> reports = zid_orize::parse_intel(line, dictionary);
            if (reports.empty()) return;
            ++giving;
            // The text each report's system was found by, as the parser saw the line.
            const std::string normalized = zid_orize::normalize_intel_text(line);
            std::string gave;
            for (const zid_orize::DictHit& h : zid_orize::match_systems(dictionary, normalized)) {
                const bool reported = std::any_of(reports.begin(), reports.end(),
                                                  [&](const zid_orize::IntelReport& r) { return r.system_id == h.system_id; });
                if (!reported) continue;
                const std::string name = zid_orize::ascii_lower(velk_bench::chars(normalized, h.start, h.len));
                ++names[name];
                gave += gave.empty() ? name : ", " + name;
            }
            if (all_lines) std::printf("%s\t%s\n", gave.c_str(), line.c_str());
            if (examples.size() < 15) examples.push_back(gave + ": " + line);
        });
        if (!read) {
            std::fprintf(stderr, "cannot read %s\n", argv[a]);
            return 1;
        }
    }
    std::vector<std::pair<std::size_t, std::string>> most;
    for (const auto& [name, n] : names) most.emplace_back(n, name);
    std::sort(most.rbegin(), most.rend());
    const double share = lines ? 100.0 * static_cast<double>(giving) / static_cast<double>(lines) : 0.0;
    std::printf("%s\n", map.desc.c_str());
    std::printf("lines: %zu\n", lines);
    std::printf("lines giving a report: %zu (%.3f%%)\n", giving, share);
    std::printf("names behind the reports (%zu):", most.size());
    for (std::size_t i = 0; i < most.size() && i < 30; ++i) std::printf(" %s×%zu", most[i].second.c_str(), most[i].first);
    std::printf("\nexamples:\n");
    for (const std::string& e : examples) std::printf("  %s\n", e.c_str());
    return 0;
}
