// Process entry. The desktop shell is not built yet: for now the program reports the data folder
// and what each server's star map holds, which is what exists so far.
#include "paths.hpp"

#include <eve_sde/star_map.hpp>
#include <fmt/format.h>

int main() {
    const auto datas = velk::find_datas_dir();
    fmt::print("datas: {}\n", datas ? datas->string() : std::string("(none)"));
    for (eve_sde::Server s : eve_sde::kAllServers) {
        const eve_sde::StarMap m = eve_sde::open_star_map(datas, s);
        fmt::print("{}: {}\n", eve_sde::server_key(s), m.desc);
    }
    return 0;
}
