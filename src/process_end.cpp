#include "process_end.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace velk {
namespace {

struct Undos {
    std::mutex mutex;
    std::vector<std::function<void()>> list;
};

Undos& undos() {
    // Never destroyed: an end from one thread may meet a registration from another.
    static Undos* const all = new Undos;
    return *all;
}

struct Ending {
    std::mutex mutex;
    bool begun = false;
};

Ending& ending() {
    static Ending* const state = new Ending;
    return *state;
}

}  // namespace

void at_normal_end(std::function<void()> undo) {
    std::lock_guard lock(undos().mutex);
    undos().list.push_back(std::move(undo));
}

void begin_end() {
    std::lock_guard lock(ending().mutex);
    ending().begun = true;
}

bool end_begun() {
    std::lock_guard lock(ending().mutex);
    return ending().begun;
}

bool hand_over_unless_ending(const std::function<void()>& hand_over) {
    std::lock_guard lock(ending().mutex);
    if (ending().begun) return false;
    hand_over();
    return true;
}

void end_process(int status) {
    begin_end();
    // Held to the end: a second caller (the tray's "退出" during the update hand-over) waits here
    // until the first has undone everything and ended the process.
    undos().mutex.lock();
    for (const auto& undo : undos().list) undo();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace velk
