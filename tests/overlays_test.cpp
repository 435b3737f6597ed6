// The sovereignty and kill-activity overlays against a stand-in ESI on 127.0.0.1, with their caches
// and history in a temp application-data folder and the clock given by the test.

#include "command_call.hpp"
#include "dispatch.hpp"
#include "json_read.hpp"
#include "services/heat.hpp"
#include "services/sov.hpp"
#include "stand_in.hpp"
#include "state.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <atomic>
#include <mutex>
#include <map>
#include <random>

namespace velk {
// Creates any missing parent folders first, so a test can plant a cache or history file in an
// application-data folder that does not exist yet; the stream truncates any file already there and
// writes the text byte for byte.
void write_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}
}  // namespace velk

namespace velk::services {
namespace {

using velk::testing::StandIn;
using velk::testing::TempEnv;
namespace fs = std::filesystem;

// Matches the "updated":1800000000 that the expected records carry, so outputs can be compared as
// whole strings.
constexpr std::int64_t kNow = 1'800'000'000;
// The clock returns the same second on every call, so freshness limits can be hit exactly, e.g.
// kNow + 21599 against kNow + 21600.
UnixClock at(std::int64_t t) {
    return [t] { return t; };
}

using velk::write_file;

// One server's ESI as a stand-in: its sovereignty map, and names for the even alliance ids from
// 99,000,000 on (with the stand-in's own tag in them, so that a name shows which server gave it).
struct SovEsi {
    std::string tag;
    httplib::Server server;
    std::mutex mutex;
    // The body every sovereignty GET returns; tests replace it before the call they make.
    std::string sov_body = "[]";
    // One entry per names POST, in arrival order, holding the ids that request sent; the entry's
    // position is the batch index handed to names_reply.
    std::vector<std::vector<std::int64_t>> name_requests;
    // "GET tranquility", "POST serenity", …: each request's method and datasource.
    std::vector<std::string> asked;
    // Takes the posted ids and the zero-based batch index; tests swap it to answer one batch with
    // an error or with rows that lack a name.
    std::function<std::string(const std::vector<std::int64_t>&, std::size_t)> names_reply;

    explicit SovEsi(std::string name) : tag(std::move(name)) {
        // Default reply: a row only for even ids of at least 99,000,000. So 99000002 becomes "tq
        // 99000002", while 43, 5 and 0 get no row at all.
        names_reply = [this](const std::vector<std::int64_t>& ids, std::size_t) {
            Json rows = Json::array();
            for (auto id : ids) {
                if (id >= 99'000'000 && id % 2 == 0) rows.push_back({{"id", id}, {"name", tag + " " + std::to_string(id)}, {"category", "alliance"}});
            }
            return rows.dump();
        };
        // Each handler takes the mutex because it runs on the server's own threads while the test
        // reads the same logs.
        server.Get("/latest/sovereignty/map/", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            asked.push_back("GET " + req.get_param_value("datasource"));
            res.set_content(sov_body, "application/json");
        });
        server.Post("/latest/universe/names/", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            asked.push_back("POST " + req.get_param_value("datasource"));
            // The client must post a JSON content type and a compact body; one space anywhere in
            // the body fails the test.
            EXPECT_EQ(req.get_header_value("Content-Type"), "application/json");
            EXPECT_EQ(req.body.find(' '), std::string::npos);
            auto ids = Json::parse(req.body).get<std::vector<std::int64_t>>();
            name_requests.push_back(ids);
            // The index is the count after this request was logged, minus one, so the first batch
            // is 0 and the second is 1.
            res.set_content(names_reply(ids, name_requests.size() - 1), "application/json");
        });
    }
    std::size_t requests() {
        std::lock_guard lock(mutex);
        return asked.size();
    }
    // Hands back the log and leaves it empty, so each check sees only the requests made since the
    // last take.
    std::vector<std::string> take_asked() {
        std::lock_guard lock(mutex);
        return std::exchange(asked, {});
    }
};

class SovTest : public ::testing::Test {
protected:
    TempEnv env;
    SovEsi tq{"tq"};

    // Tranquility's cache is sov.json in this folder; the other servers' files get a suffix, as
    // the per-server test shows.
    fs::path dir() const { return env.root() / "appdata" / "eve-scanor"; }
    fs::path cache() const { return dir() / "sov.json"; }
    std::size_t requests() { return tq.requests(); }
    Result<std::string> tq_map(bool force, const UnixClock& clock) { return sov_map(eve_sde::Server::Tq, force, clock); }
};

TEST_F(SovTest, BuildsHoldersAndNamesInBatchesOfAThousand) {
    StandIn esi(tq.server);
    env.set("VELKSCANOR_ESI_TQ", esi.base());
    Json rows = Json::array();
    // 2,500 distinct alliances, each appearing twice, in an order that is not sorted.
    for (std::int64_t i = 0; i < 2500; ++i) rows.push_back({{"system_id", 30000000 + i}, {"alliance_id", 99'000'000 + (i * 7919) % 2500 * 2}});
    // The same alliances again, in other systems, so each id must be asked for only once.
    for (std::int64_t i = 0; i < 2500; ++i) rows.push_back({{"system_id", 31000000 + i}, {"alliance_id", 99'000'000 + (i * 7919) % 2500 * 2}});
    rows.push_back({{"system_id", 1}, {"alliance_id", 43}});                    // no name returned
    rows.push_back({{"system_id", 2}, {"faction_id", 7}});                      // faction only
    rows.push_back({{"system_id", 3}, {"alliance_id", 99'000'000}, {"faction_id", 8}});  // both
    rows.push_back({{"alliance_id", 5}});                                        // no system
    rows.push_back({{"system_id", 4}, {"alliance_id", 0}, {"faction_id", 0}});  // nobody
    rows.push_back({{"system_id", 5}, {"alliance_id", 1.5}});                   // fractional id
    rows.push_back({{"system_id", 6}, {"faction_id", 9}});
    rows.push_back({{"system_id", 6}, {"alliance_id", 43}});  // later row wins
    tq.sov_body = rows.dump();

    auto text = tq_map(false, at(kNow));
    ASSERT_TRUE(text) << text.error();
    // 2,503 distinct ids (the 2,500, plus 43, 5 and 0; 99,000,000 is already among the 2,500)
    // split into 1,000, 1,000 and 503.
    ASSERT_EQ(tq.name_requests.size(), 3u);
    EXPECT_EQ(tq.name_requests[0].size(), 1000u);
    EXPECT_EQ(tq.name_requests[1].size(), 1000u);
    EXPECT_EQ(tq.name_requests[2].size(), 503u);  // 500 more, then 43, 5 and 0
    std::vector<std::int64_t> order;
    for (const auto& batch : tq.name_requests) order.insert(order.end(), batch.begin(), batch.end());
    // The ids go out in the order they first appear in the map, not sorted.
    for (std::int64_t i = 0; i < 2500; ++i) ASSERT_EQ(order[i], 99'000'000 + (i * 7919) % 2500 * 2) << i;
    // One GET for the map and one POST per batch, each with Tranquility's datasource.
    EXPECT_EQ(tq.take_asked(), (std::vector<std::string>{"GET tranquility", "POST tranquility", "POST tranquility", "POST tranquility"}));

    // The text starts with "updated" and then "systems", so the serialized key order is part of
    // the contract.
    EXPECT_EQ(text->substr(0, 24), "{\"updated\":1800000000,\"s");
    const Json record = Json::parse(*text);
    // An alliance that got no name falls back to a fixed label with its id; a faction-only system
    // has alliance 0 and a fixed NPC label.
    EXPECT_EQ(record["systems"]["1"], Json::parse(R"({"a":43,"n":"联盟 43","f":0})"));
    EXPECT_EQ(record["systems"]["2"], Json::parse(R"({"a":0,"n":"NPC 势力","f":7})"));
    EXPECT_EQ(record["systems"]["3"]["n"], "tq 99000000");
    // System 6 appears twice, and the later row, alliance 43, replaces the faction row.
    EXPECT_EQ(record["systems"]["6"]["a"], 43);
    // A row with alliance and faction both 0 is dropped, and so is a fractional alliance id.
    EXPECT_FALSE(record["systems"].contains("4"));
    EXPECT_FALSE(record["systems"].contains("5"));
    // 5,000 numbered systems plus systems 1, 2, 3 and 6; the row with no system_id adds none.
    EXPECT_EQ(record["systems"].size(), 5000u + 4u);
    // Only alliances that got a name are listed; 43, 5 and 0 are asked for but left out.
    EXPECT_EQ(record["alliances"].size(), 2500u);
    EXPECT_NE(text->find(R"("1":{"a":43,"n":"联盟 43","f":0})"), std::string::npos) << "entry keys out of order";
    // What was returned is exactly what was cached.
    EXPECT_EQ(TempEnv::read_file(cache()), *text);
}

TEST_F(SovTest, CacheAgeAndShape) {
    StandIn esi(tq.server);
    env.set("VELKSCANOR_ESI_TQ", esi.base());
    // A faction-only map needs no names request, so every refetch costs exactly one GET and
    // produces a known record.
    tq.sov_body = R"([{"system_id":2,"faction_id":7}])";
    // The trailing space is accepted, and a served cache is returned verbatim, space included.
    const std::string valid = R"({"updated":1800000000,"systems":{"9":{"a":1,"n":"x","f":0}},"alliances":{"1":"x"}} )";
    struct Case {
        const char* what;
        std::string file;
        std::int64_t now;
        bool force;
        bool served;
    };
    // 21,599 s is still fresh and 21,600 s is not. A file dated after now is served. A date at the
    // smallest int64, a forced call, or a file that breaks the record's shape is refetched.
    for (const Case& c : {
             Case{"21599 s old", valid, kNow + 21599, false, true},
             Case{"21600 s old", valid, kNow + 21600, false, false},
             Case{"dated in the future", valid, kNow - 5000, false, true},
             Case{"dated at the earliest second",
                  R"({"updated":-9223372036854775808,"systems":{},"alliances":{}})", kNow, false, false},
             Case{"forced", valid, kNow, true, false},
             Case{"no alliances", R"({"updated":1800000000,"systems":{}})", kNow, false, false},
             Case{"entry without f", R"({"updated":1800000000,"systems":{"9":{"a":1,"n":"x"}},"alliances":{}})", kNow, false, false},
             Case{"text after the record", valid + "x", kNow, false, false},
             Case{"a repeated key", R"({"updated":1,"updated":1800000000,"systems":{},"alliances":{}})", kNow, false, false},
         }) {
        // Each case overwrites the file that the previous case wrote or refetched.
        write_file(cache(), c.file);
        const std::size_t before = requests();
        auto text = tq_map(c.force, at(c.now));
        ASSERT_TRUE(text) << c.what << ": " << text.error();
        if (c.served) {
            EXPECT_EQ(*text, c.file) << c.what;
            EXPECT_EQ(requests(), before) << c.what;
        } else {
            // The rebuilt record carries the case's own clock value as "updated".
            EXPECT_EQ(*text, R"({"updated":)" + std::to_string(c.now) + R"(,"systems":{"2":{"a":0,"n":"NPC 势力","f":7}},"alliances":{}})")
                << c.what;
            // Exactly one request: the GET, with no POST, since the map names no alliance.
            EXPECT_EQ(requests(), before + 1) << c.what << ": no name request without alliances";
            EXPECT_EQ(TempEnv::read_file(cache()), *text) << c.what;
        }
    }
}

TEST_F(SovTest, FailuresLeaveTheCacheAsItWas) {
    StandIn esi(tq.server);
    env.set("VELKSCANOR_ESI_TQ", esi.base());
    const std::string old = R"({"updated":1,"systems":{},"alliances":{}})";
    // With "updated":1 this cache is long stale, so each call below goes to the network, and each
    // failure must leave it unchanged.
    write_file(cache(), old);

    Json rows = Json::array();
    // 1,500 distinct alliance ids, 1000 to 2499, make two batches of 1,000 and 500.
    for (std::int64_t i = 0; i < 1500; ++i) rows.push_back({{"system_id", i + 1}, {"alliance_id", 1000 + i}});
    tq.sov_body = rows.dump();
    // Batch 0 gets names but batch 1 gets an object, so the failure comes after a batch that
    // succeeded.
    tq.names_reply = [](const std::vector<std::int64_t>& ids, std::size_t index) -> std::string {
        if (index == 1) return R"({"error":"boom"})";
        Json out = Json::array();
        for (auto id : ids) out.push_back({{"id", id}, {"name", "n"}});
        return out.dump();
    };
    auto later_chunk = tq_map(false, at(kNow));
    // Both batches were sent, yet nothing is written; a partly named map is not cached.
    ASSERT_FALSE(later_chunk);
    EXPECT_TRUE(later_chunk.error().starts_with("解析联盟名失败：")) << later_chunk.error();
    EXPECT_EQ(tq.name_requests.size(), 2u);
    EXPECT_EQ(TempEnv::read_file(cache()), old);

    // One row without a name for 1,500 asked ids also fails.
    tq.names_reply = [](const std::vector<std::int64_t>&, std::size_t) -> std::string { return R"([{"id":1}])"; };
    auto missing_name = tq_map(false, at(kNow));
    ASSERT_FALSE(missing_name);
    EXPECT_TRUE(missing_name.error().starts_with("解析联盟名失败：")) << missing_name.error();

    tq.sov_body = R"({"error":"down"})";
    auto not_array = tq_map(false, at(kNow));
    ASSERT_FALSE(not_array);
    EXPECT_TRUE(not_array.error().starts_with("解析主权数据失败：")) << not_array.error();

    // Nothing listens on port 1 of the loopback address, so the fetch itself fails, which gives
    // the third kind of error.
    env.set("VELKSCANOR_ESI_TQ", "http://127.0.0.1:1");
    auto unreachable = tq_map(false, at(kNow));
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().starts_with("拉取主权数据失败：")) << unreachable.error();
    EXPECT_EQ(TempEnv::read_file(cache()), old);
}

// Each server's layer through the command, against stand-ins for both web APIs: the selected
// server's host and datasource for both requests, its own cache file, and no other server's map
// when its own has no data.
TEST_F(SovTest, EachServerAsksItsOwnEsiAndKeepsItsOwnCache) {
    SovEsi netease{"netease"};
    StandIn tq_host(tq.server);
    StandIn netease_host(netease.server);
    env.set("VELKSCANOR_ESI_TQ", tq_host.base());
    env.set("VELKSCANOR_ESI_NETEASE", netease_host.base());
    tq.sov_body = R"([{"system_id":30000001,"alliance_id":99000000}])";
    netease.sov_body = R"([{"system_id":30000002,"alliance_id":99000002},{"system_id":30000003,"faction_id":500001}])";
    Scanor state{initial_shared(Options{})};
    // Selects the server under the state's lock, then goes through the "sov_map" command; force
    // defaults to JSON null, which these calls treat as not forced.
    const auto sov_of = [&](eve_sde::Server server, Json force = nullptr) {
        state.lock()->server = server;
        return velk::testing::call_command(state, "sov_map", {{"force", force}});
    };

    struct Case {
        eve_sde::Server server;
        SovEsi& asked;
        SovEsi& idle;
        std::string datasource;
        std::string file;
        std::string system;
        std::string name;
    };
    // Serenity and Dawn both use the NetEase host, with datasources serenity and infinity, and
    // each gets its own file name.
    for (const Case& c : {
             // tq first: its fresh sov.json must not serve the others.
             Case{eve_sde::Server::Tq, tq, netease, "tranquility", "sov.json", "30000001", "tq 99000000"},
             Case{eve_sde::Server::Serenity, netease, tq, "serenity", "sov_serenity.json", "30000002", "netease 99000002"},
             Case{eve_sde::Server::Dawn, netease, tq, "infinity", "sov_dawn.json", "30000002", "netease 99000002"},
         }) {
        const auto answer = sov_of(c.server);
        // value() requires the command to have succeeded; its payload is the record as a JSON
        // string.
        const std::string text = answer.value().get<std::string>();
        EXPECT_EQ(c.asked.take_asked(), (std::vector<std::string>{"GET " + c.datasource, "POST " + c.datasource})) << c.file;
        EXPECT_TRUE(c.idle.take_asked().empty()) << c.file;
        const Json record = Json::parse(text);
        EXPECT_EQ(record["systems"][c.system]["n"], c.name) << c.file;
        // Tranquility's map has one system; NetEase's has the alliance system plus the faction
        // system.
        EXPECT_EQ(record["systems"].size(), c.server == eve_sde::Server::Tq ? 1u : 2u) << c.file;
        EXPECT_EQ(TempEnv::read_file(dir() / c.file), text) << c.file;
    }

    // A fresh file serves its own server again without a request.
    const std::string dawn_file = TempEnv::read_file(dir() / "sov_dawn.json");
    // Dawn's file is fresh under the same clock, so it is served and the NetEase log stays empty.
    EXPECT_EQ(sov_of(eve_sde::Server::Dawn).value().get<std::string>(), dawn_file);
    // The loop emptied this log, so zero means this call sent nothing.
    EXPECT_EQ(netease.requests(), 0u);

    // A NetEase server that has no sovereignty to give: its error, not Tranquility's map, and the
    // file it had stays as it was.
    const std::string serenity_old = R"({"updated":1,"systems":{},"alliances":{}})";
    write_file(dir() / "sov_serenity.json", serenity_old);
    // For Serenity, an empty array is a fetch error and an object body is a parse error. Neither
    // falls back to Tranquility.
    for (const auto& [body, message] : std::vector<std::pair<std::string, std::string>>{
             {"[]", "拉取主权数据失败：晨曦的服务器没有返回主权数据"},
             {R"({"error":"Not found"})", "解析主权数据失败："},
         }) {
        netease.sov_body = body;
        // Forced, so the fresh-looking file cannot hide the failure.
        const std::string error = sov_of(eve_sde::Server::Serenity, true).error();
        EXPECT_TRUE(error.starts_with(message)) << body << ": " << error;
        // The GET alone; no names are asked for when the map has failed.
        EXPECT_EQ(netease.take_asked(), std::vector<std::string>{"GET serenity"}) << body;
        EXPECT_EQ(tq.requests(), 0u) << body;
        EXPECT_EQ(TempEnv::read_file(dir() / "sov_serenity.json"), serenity_old) << body;
    }
}

class HeatTest : public ::testing::Test {
protected:
    TempEnv env;
    httplib::Server server;
    std::mutex mutex;
    // The body every system_kills GET returns; tests set it before each call.
    std::string kills = "[]";
    std::vector<std::string> datasources;

    // Registers the handler before any StandIn starts serving this server.
    void SetUp() override {
        server.Get("/latest/universe/system_kills/", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            datasources.push_back(req.get_param_value("datasource"));
            res.set_content(kills, "application/json");
        });
    }
    fs::path dir() const { return env.root() / "appdata" / "eve-scanor"; }
    std::size_t requests() {
        std::lock_guard lock(mutex);
        return datasources.size();
    }
    // Reads and parses the history file for a server; a file that fails to parse fails the test
    // and yields an empty list.
    std::vector<HeatSnap> history(eve_sde::Server s = eve_sde::Server::Dawn) const {
        auto parsed = parse_heat_history(TempEnv::read_file(*heat_history_path(s)));
        EXPECT_TRUE(parsed) << parsed.error();
        return parsed ? *parsed : std::vector<HeatSnap>{};
    }
};

TEST_F(HeatTest, CountsCacheAndHistory) {
    StandIn esi(server);
    // Dawn is served by the NetEase host.
    env.set("VELKSCANOR_ESI_NETEASE", esi.base());
    // pvp is ship plus pod kills. All-zero rows, negative counts, fractional or missing ids drop
    // the row. A fractional or string count reads as 0. A repeated system takes the later row, so
    // system 1 ends at 9.
    kills = R"([{"system_id":1,"ship_kills":2,"pod_kills":1,"npc_kills":0},
               {"system_id":2,"ship_kills":0,"pod_kills":0,"npc_kills":0},
               {"system_id":3,"npc_kills":5},
               {"system_id":4,"ship_kills":-5,"pod_kills":1,"npc_kills":-2},
               {"system_id":5.0,"ship_kills":3},
               {"ship_kills":3},
               {"system_id":6,"ship_kills":1.5,"pod_kills":"2","npc_kills":1},
               {"system_id":1,"ship_kills":9}])";
    auto text = heat_map(eve_sde::Server::Dawn, false, at(kNow));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, R"({"updated":1800000000,"server":"dawn","systems":{"1":{"pvp":9,"npc":0},"3":{"pvp":0,"npc":5},"6":{"pvp":0,"npc":1}}})");
    // Dawn asks with the infinity datasource.
    EXPECT_EQ(datasources, std::vector<std::string>{"infinity"});
    EXPECT_EQ(TempEnv::read_file(dir() / "heat_dawn.json"), *text);
    auto h = history();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].t, kNow);
    // A snapshot keeps only pvp per system, as strings in rising key order.
    EXPECT_EQ(h[0].s, (std::vector<std::pair<std::string, std::uint32_t>>{{"1", 9}, {"3", 0}, {"6", 0}}));

    // Fresh for 299 s, for its own server only; nothing is appended while it is served.
    EXPECT_EQ(*heat_map(eve_sde::Server::Dawn, false, at(kNow + 299)), *text);
    EXPECT_EQ(requests(), 1u);
    EXPECT_EQ(history().size(), 1u);
    ASSERT_TRUE(heat_map(eve_sde::Server::Dawn, false, at(kNow + 300)));
    EXPECT_EQ(requests(), 2u);
    EXPECT_EQ(history().size(), 2u);
    // The smallest int64 as "updated" counts as stale, not fresh.
    const std::string stale = R"({"updated":-9223372036854775808,"server":"dawn","systems":{}})";
    write_file(dir() / "heat_dawn.json", stale);
    EXPECT_NE(*heat_map(eve_sde::Server::Dawn, false, at(kNow + 300)), stale);
    EXPECT_EQ(requests(), 3u);
    // Serenity's file is fresh but says "server":"dawn", so Serenity fetches anyway, with its own
    // datasource.
    fs::copy_file(dir() / "heat_dawn.json", dir() / "heat_serenity.json");
    ASSERT_TRUE(heat_map(eve_sde::Server::Serenity, false, at(kNow + 301)));
    EXPECT_EQ(datasources.back(), "serenity");

    kills = "[]";
    // A forced empty fetch still caches an empty record and appends an empty snapshot; Dawn's
    // history now holds 4.
    auto empty = heat_map(eve_sde::Server::Dawn, true, at(kNow + 302));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, R"({"updated":1800000302,"server":"dawn","systems":{}})");
    ASSERT_EQ(history().size(), 4u);
    EXPECT_TRUE(history().back().s.empty());

    // A parse failure appends nothing to the history.
    kills = R"({"error":"x"})";
    auto bad = heat_map(eve_sde::Server::Dawn, true, at(kNow + 400));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("解析击杀数据失败：")) << bad.error();
    EXPECT_EQ(history().size(), 4u);
    env.set("VELKSCANOR_ESI_NETEASE", "http://127.0.0.1:1");
    auto down = heat_map(eve_sde::Server::Dawn, true, at(kNow + 400));
    ASSERT_FALSE(down);
    EXPECT_TRUE(down.error().starts_with("拉取击杀数据失败：")) << down.error();
    // After both failures the cache still holds the last good result.
    EXPECT_EQ(*empty, TempEnv::read_file(dir() / "heat_dawn.json"));
}

TEST_F(HeatTest, HistoryIsCutByAgeAndCount) {
    StandIn esi(server);
    env.set("VELKSCANOR_ESI_TQ", esi.base());
    kills = R"([{"system_id":1,"ship_kills":1}])";
    const auto path = *heat_history_path(eve_sde::Server::Tq);

    // By age: one exactly a day old stays, one a second older goes.
    write_file(path, R"([{"t":1799913599,"s":{}},{"t":1799913600,"s":{"1":3}}])");
    ASSERT_TRUE(heat_map(eve_sde::Server::Tq, true, at(kNow)));
    auto h = history(eve_sde::Server::Tq);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].t, 1799913600);
    EXPECT_EQ(h[1].t, kNow);

    // By count: 400 within the day plus the new one leaves the newest 400.
    std::vector<HeatSnap> full;
    // 400 snapshots from kNow - 40000 up, all within the day; adding the new one drops the oldest,
    // so the list starts at kNow - 39999.
    for (int i = 0; i < 400; ++i) full.push_back({kNow - 40000 + i, {{"1", static_cast<std::uint32_t>(i)}}});
    write_file(path, write_heat_history(full));
    ASSERT_TRUE(heat_map(eve_sde::Server::Tq, true, at(kNow)));
    h = history(eve_sde::Server::Tq);
    ASSERT_EQ(h.size(), 400u);
    EXPECT_EQ(h.front().t, kNow - 40000 + 1);
    EXPECT_EQ(h.back().t, kNow);

    // A history that cannot be read starts over with the new snapshot.
    write_file(path, "[{\"t\":1}]");
    ASSERT_TRUE(heat_map(eve_sde::Server::Tq, true, at(kNow)));
    EXPECT_EQ(history(eve_sde::Server::Tq).size(), 1u);
}

// Builds history text from times and raw "s" object text, so tests can write snapshots the writer
// would never produce.
std::string snaps(std::initializer_list<std::pair<std::int64_t, std::string>> list) {
    std::string out = "[";
    for (const auto& [t, s] : list) {
        if (out.size() > 1) out += ',';
        out += "{\"t\":" + std::to_string(t) + ",\"s\":" + s + "}";
    }
    return out + "]";
}

std::string label(std::uint32_t id) { return "S" + std::to_string(id); }

TEST(HeatTrends, WindowsBaselinesAndRows) {
    // The argument is in minutes, clamped to 5 to 1,440: unset gives 60 minutes, and zero or less
    // gives 300 s.
    EXPECT_EQ(trend_window_secs(std::nullopt), 3600);
    EXPECT_EQ(trend_window_secs(60), 3600);
    EXPECT_EQ(trend_window_secs(0), 300);
    EXPECT_EQ(trend_window_secs(-7), 300);
    EXPECT_EQ(trend_window_secs(100000), 86400);

    struct Case {
        const char* what;
        std::string history;
        std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> rows;  // id, now, before
    };
    // The baseline is the latest snapshot at or before newest minus the window, the later one on
    // equal times, or else the first. No rows appear when there are fewer than two snapshots, or
    // when the newest is no later than the baseline or sits at the smallest int64.
    for (const Case& c : {
             Case{"no snapshot", "[]", {}},
             Case{"one snapshot", snaps({{0, R"({"1":5})"}}), {}},
             Case{"cutoff at the oldest", snaps({{0, R"({"1":1})"}, {1800, R"({"1":50})"}, {3600, R"({"1":4})"}}), {{1, 4, 1}}},
             Case{"none old enough: the first", snaps({{1000, R"({"1":1})"}, {1200, R"({"1":3})"}}), {{1, 3, 1}}},
             Case{"same time", snaps({{1000, R"({"1":1})"}, {1000, R"({"1":3})"}}), {}},
             Case{"newest at the start of time",
                  snaps({{1, R"({"1":1})"}, {std::numeric_limits<std::int64_t>::min(), R"({"1":3})"}}), {}},
             Case{"equal, dropped, new",
                  snaps({{0, R"({"1":5,"2":7,"9":1})"}, {4000, R"({"1":5,"2":3,"3":4,"+4":2,"x":9,"4294967296":9})"}}),
                  {{3, 4, 0}, {4, 2, 0}}},
             Case{"latest of the old ones, later on ties",
                  snaps({{0, R"({"1":0})"}, {100, R"({"1":1})"}, {100, R"({"1":2})"}, {3800, R"({"1":10})"}}), {{1, 10, 2}}},
         }) {
        // A 3,600 s window and the label function stand in for the command's defaults and its name
        // lookup.
        const auto rows = heat_trends_from(c.history, 3600, label);
        ASSERT_EQ(rows.size(), c.rows.size()) << c.what;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto [id, now, before] = c.rows[i];
            EXPECT_EQ(rows[i].id, id) << c.what;
            EXPECT_EQ(rows[i].now, now) << c.what;
            EXPECT_EQ(rows[i].before, before) << c.what;
            // The delta is signed, now minus before.
            EXPECT_EQ(rows[i].delta, static_cast<std::int64_t>(now) - before) << c.what;
            EXPECT_EQ(rows[i].name, label(id)) << c.what;
        }
    }

    std::string twelve = "{";
    // Builds {"1":3,...,"12":36}; against an empty baseline the deltas rise with the id.
    for (int i = 1; i <= 12; ++i) twelve += (i > 1 ? ",\"" : "\"") + std::to_string(i) + "\":" + std::to_string(i * 3);
    twelve += "}";
    const auto rows = heat_trends_from(snaps({{0, "{}"}, {4000, twelve}}), 3600, label);
    // At most ten rows, the largest deltas first: ids 12 down to 3.
    ASSERT_EQ(rows.size(), 10u);
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].id, 12 - i);
}

// The history reader is strict in the same way as the general JSON reader: the two agree on every
// mutation of a valid file.
using Counts = std::vector<std::pair<std::int64_t, std::map<std::string, std::uint32_t>>>;

// Applies the same rules through the general strict JSON reader: an array of objects, each with an
// int64 "t" and an object "s" of uint32 counts, with other members ignored. Any failure gives
// nullopt.
std::optional<Counts> reference_read(std::string_view text) {
    auto parsed = parse_json_strict(text);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    Counts out;
    for (const auto& snap : *parsed) {
        if (!snap.is_object()) return std::nullopt;
        const auto t = snap.find("t");
        const auto s = snap.find("s");
        if (t == snap.end() || !read_int<std::int64_t>(*t) || s == snap.end() || !s->is_object()) return std::nullopt;
        out.emplace_back(t->get<std::int64_t>(), std::map<std::string, std::uint32_t>{});
        // The std::map orders the keys, so the two readers are compared on content, not on the
        // order the keys were written.
        for (const auto& [key, v] : s->items()) {
            auto count = read_int<std::uint32_t>(v);
            if (!count) return std::nullopt;
            out.back().second[key] = *count;
        }
    }
    return out;
}
bool reference_valid(std::string_view text) { return reference_read(text).has_value(); }

// Puts the history reader's result into the same shape as reference_read, so optionals can be
// compared directly.
std::optional<Counts> ours(std::string_view text) {
    auto parsed = parse_heat_history(text);
    if (!parsed) return std::nullopt;
    Counts out;
    for (const auto& snap : *parsed) out.emplace_back(snap.t, std::map<std::string, std::uint32_t>(snap.s.begin(), snap.s.end()));
    return out;
}

TEST(HeatHistory, ReaderAgreesWithTheStrictJsonReader) {
    // Valid on purpose: an escaped key, the uint32 maximum, an ignored member holding mixed
    // values, "s" before "t", the smallest int64, and trailing whitespace.
    const std::string base =
        R"([{"t":1,"s":{"30000142":12,"1":0,"\u0031\u0030":4294967295},"x":[{"a":null},true,-0.5e3,"é\n"]},)"
        R"({"s":{},"t":-9223372036854775808}] )";
    ASSERT_TRUE(parse_heat_history(base));
    ASSERT_TRUE(reference_valid(base));
    // Rejected by both readers: a BOM, trailing text, duplicate keys (including one spelled with
    // an escape and one inside an ignored member), counts out of range, a fractional "t", a bad
    // UTF-8 byte, and a lone surrogate.
    for (const char* bad : {"\xEF\xBB\xBF[]", "[] x", R"([{"t":1,"t":2,"s":{}}])", R"([{"t":1,"s":{"1":1,"1":2}}])",
                            R"([{"t":1,"s":{"30000142":1,"\u00330000142":2}}])", R"([{"t":1,"s":{"\u00330000142":1,"30000142":2}}])",
                            R"([{"t":1,"s":{"1":4294967296}}])", R"([{"t":1,"s":{"1":-1}}])", R"([{"t":1.0,"s":{}}])",
                            "[{\"t\":1,\"s\":{\"\xC3\":1}}]", R"([{"t":1,"s":{"\ud800":1}}])", R"([{"t":1,"s":{},"x":{"a":1,"a":2}}])"}) {
        EXPECT_FALSE(parse_heat_history(bad)) << bad;
        EXPECT_FALSE(reference_valid(bad)) << bad;
    }
    // Keys in rising order take the reader's quickest pass; the mutations also break that order.
    const std::string ordered = R"([{"t":1,"s":{"7":0,"12":3,"30000142":12,"30000143":9}},{"t":2,"s":{"3":1,"30000001":0}}])";
    ASSERT_TRUE(parse_heat_history(ordered));
    // The fixed seed makes every run try the same 40,000 mutations.
    std::mt19937 rng(7);
    // JSON punctuation, digits, escape characters, a two-byte UTF-8 letter and its lead byte
    // alone, so mutations produce near-valid text.
    const std::string alphabet = "{}[]\":,0123456789-+.eEtsx \\u\xC3\xA9\n";
    for (int round = 0; round < 40000; ++round) {
        std::string text = round % 2 ? base : ordered;
        // One to three edits per round, each a replacement, an erase or an insertion; three erases
        // cannot empty either string, so the modulo by size is always defined.
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = rng() % text.size();
            switch (rng() % 3) {
                case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
                case 1: text.erase(at, 1); break;
                default: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
            }
        }
        // Both must reject, or both must accept with the same times and counts.
        ASSERT_EQ(ours(text), reference_read(text)) << text;
    }
}

}  // namespace
}  // namespace velk::services

namespace velk {
namespace {

struct Answer {
    bool ok = false;
    std::string json;
};

// The test expects dispatch to accept the call. The Answer holds what the responder received
// before dispatch returned, and stays false with an empty json if the responder did not run.
Answer call(const Scanor& state, const std::string& name, Json args) {
    Answer answer;
    EXPECT_TRUE(dispatch_command(state, CommandCall{name, std::move(args),
                                                    Responder([&](bool ok, std::string json) { answer = {ok, json}; }),
                                                    nullptr}));
    return answer;
}

TEST(HeatTrendsCommand, ReadsTheSelectedServersHistory) {
    velk::testing::TempEnv env;
    Scanor state{initial_shared(Options{})};
    state.lock()->server = eve_sde::Server::Serenity;
    // With no history file for Serenity, the command answers an empty array.
    EXPECT_EQ(call(state, "heat_trends", Json::object()).json, "[]");
    write_file(*services::heat_history_path(eve_sde::Server::Serenity),
               R"([{"t":0,"s":{"30000142":1}},{"t":4000,"s":{"30000142":6}}])");
    // A null "minutes" takes the default 60-minute window, so the snapshots at 0 and 4000 give one
    // row: 6 against 1, delta 5.
    const Answer rows = call(state, "heat_trends", {{"minutes", nullptr}});
    EXPECT_TRUE(rows.ok);
    EXPECT_EQ(rows.json, R"([{"id":30000142,"name":"30000142","now":6,"before":1,"delta":5}])");
    state.lock()->server = eve_sde::Server::Tq;
    // The history belongs to Serenity, so Tranquility sees none.
    EXPECT_EQ(call(state, "heat_trends", Json::object()).json, "[]");
    // "minutes" given as a string is rejected with an argument error that names the field and the
    // command.
    const Answer bad = call(state, "heat_trends", {{"minutes", "60"}});
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.json.find("invalid args `minutes` for command `heat_trends`"), std::string::npos) << bad.json;
}

}  // namespace
}  // namespace velk
