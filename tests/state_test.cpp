// The shared state at start-up and its one lock.

#include "state.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace velk {
namespace {

using testing::TempEnv;

// Starts in a TempEnv with no options file, so start_state must fall back to default Options, the
// Dawn server and an empty feed, map, position and statistics, and must not create the file.
TEST(StartState, WithoutSettingsFile) {
    TempEnv env;
    Scanor state = start_state();
    auto s = state.lock();
    EXPECT_EQ(s->desc, "未加载词典");
    EXPECT_TRUE(s->feed.rows().empty());
    EXPECT_FALSE(s->running);
    EXPECT_EQ(s->star_index, nullptr);
    EXPECT_FALSE(s->jump_graph.has_value());
    EXPECT_FALSE(s->position.has_value());
    EXPECT_FALSE(s->pending_auth.has_value());
    EXPECT_TRUE(s->fusion.systems.empty());
    EXPECT_TRUE(s->alert_cooldown.empty());
    EXPECT_TRUE(s->channel_lines.empty());
    EXPECT_EQ(s->stats, WatchStats{});
    EXPECT_EQ(s->server, eve_sde::Server::Dawn);
    EXPECT_EQ(s->options, Options{});
    EXPECT_FALSE(std::filesystem::exists(env.options_file())) << "start-up writes nothing";
}

TEST(StartState, ServerAndAdjustedSettingsFromTheFile) {
    TempEnv env;
    // The file gives criticalJumps 8 above warnJumps 4, yet warnJumps is expected at 8, so loading
    // raises warnJumps to at least criticalJumps; server "tq" lands both in the state and in its
    // options.
    env.write_options_file(
        R"({"sound":false,"toast":true,"criticalJumps":8,"warnJumps":4,"onlyHostile":true,"cooldownSecs":120,"server":"tq","autostart":false})");
    Scanor state = start_state();
    auto s = state.lock();
    EXPECT_EQ(s->server, eve_sde::Server::Tq);
    EXPECT_EQ(s->options.server, eve_sde::Server::Tq);
    EXPECT_FALSE(s->options.sound);
    EXPECT_EQ(s->options.warnJumps, 8);
}

// Unlike the file above, this one has no "autostart" key and a partial binding; the whole file is
// set aside for defaults, and the byte-for-byte check shows start-up neither rewrites nor deletes
// it.
TEST(StartState, FileMissingARequiredKeyStartsFromDefaultsAndStaysOnDisk) {
    TempEnv env;
    const std::string text =
        R"({"sound":false,"toast":true,"criticalJumps":2,"warnJumps":6,"onlyHostile":true,"cooldownSecs":120,"server":"tq",)"
        R"("esiBindings":{"tq":{"character_id":1}}})";
    env.write_options_file(text);
    Scanor state = start_state();
    {
        auto s = state.lock();
        EXPECT_EQ(s->options, Options{});
        EXPECT_EQ(s->server, eve_sde::Server::Dawn);
    }
    EXPECT_EQ(env.read_options_file(), text);
}

// Two threads each add 20000 through a different Scanor copy; a total of exactly 40000 shows that
// copies share one state and that lock() serialises each increment, because any lost update would
// leave the count short.
TEST(Scanor, CopiesShareOneLockedState) {
    TempEnv env;
    Scanor state(initial_shared(Options{}));
    Scanor copy = state;
    constexpr int kRounds = 20000;
    auto bump = [](Scanor s) {
        for (int i = 0; i < kRounds; ++i) ++s.lock()->stats.linesSeen;
    };
    std::thread a(bump, state), b(bump, copy);
    a.join();
    b.join();
    EXPECT_EQ(state.lock()->stats.linesSeen, 2u * kRounds);
}

}  // namespace
}  // namespace velk
