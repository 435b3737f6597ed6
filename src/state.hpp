#pragma once
// The one shared state of the host: everything the commands, the watch thread and the fuel watch
// share, behind one mutex.

#include "feed.hpp"
#include "jump_bridges.hpp"
#include "options.hpp"

#include <eve_sde/star_map.hpp>
#include <zid_orize/fusion.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velk {

// The authorization-code login in progress; only ever in memory.
struct PendingAuth {
    std::string client_id;
    std::string client_secret;
    std::string redirect_uri;  // as it was before encoding
    std::string code_verifier;
};

// When a system last alerted, and at which jump count.
struct AlertMark {
    std::int64_t at = 0;  // Unix seconds
    std::uint8_t jumps = 0;
};

struct ScanorShared {
    Feed feed;
    std::string desc = "未加载词典";
    Options options;
    std::optional<PendingAuth> pending_auth;
    std::optional<std::uint32_t> position;
    // The last Local line named no system of the map (abyssal space); cleared by the next one.
    bool position_unknown = false;
    zid_orize::IntelFusion fusion;
    std::unordered_map<std::uint32_t, AlertMark> alert_cooldown;
    // Per system, the channel of its latest report that could alert (an intel channel's, on the
    // side the settings alert for): a character's move toward that threat alerts as the report would.
    std::unordered_map<std::uint32_t, std::string> alert_channels;
    std::unordered_map<std::string, std::uint64_t> channel_lines;
    // Set and cleared together with the graphs, by the map loader.
    std::shared_ptr<const eve_sde::StarIndex> star_index;
    // The map's stargates alone (the route planner's choice without bridges).
    std::optional<zid_orize::JumpGraph> stargates;
    // The current server's jump bridges; none until the first map load reads them.
    std::optional<BridgeList> bridges;
    // What every jump is counted on: the stargates with the bridges beside them, made anew by
    // rebuild_jump_graph whenever either changes.
    std::optional<zid_orize::JumpGraph> jump_graph;
    WatchStats stats;
    bool running = false;
    // Changes only through a server switch or bootstrap; a saved settings record does not move it.
    eve_sde::Server server = eve_sde::Server::Dawn;
};

// The shared state with the given settings and every other field at its start value.
ScanorShared initial_shared(Options options);

// The managed state handed to every command. Copies share the same state, so the watch thread and
// the fuel watch keep it alive for as long as they run.
class Scanor {
public:
    explicit Scanor(ScanorShared initial);

    // Holds the lock for as long as it lives; the only way to reach the fields.
    class Locked {
    public:
        ScanorShared* operator->() const { return shared_; }
        ScanorShared& operator*() const { return *shared_; }

    private:
        friend class Scanor;
        Locked(std::mutex& mutex, ScanorShared& shared) : lock_(mutex), shared_(&shared) {}
        std::unique_lock<std::mutex> lock_;
        ScanorShared* shared_;
    };

    [[nodiscard]] Locked lock() const;

private:
    struct Cell {
        std::mutex mutex;
        ScanorShared shared;
    };
    std::shared_ptr<Cell> cell_;
};

// The start-up state: options.json read by the reading rules (defaults when unusable), adjusted,
// and the server taken from it. Writes nothing.
Scanor start_state();

}  // namespace velk
