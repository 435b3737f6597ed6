/*
 * Implements the feed's row limit and version counter and the construction and locking of the
 * shared state. A feed version starts at a random value from 1 to 2^52 and goes up by one on every
 * change, so a page's remembered version from an earlier run is unlikely to match the new one.
 * Scanor keeps the state in a heap Cell shared by all copies, and lock() returns a Locked that
 * holds the Cell's mutex while it lives.
 */
#include "state.hpp"

#include <chrono>
#include <iterator>
#include <random>

namespace velk {
namespace {

// Counting up from here stays below 2^53 however long the program runs; 0 is never a version.
std::uint64_t random_feed_version() {
    std::random_device device;
    std::uint64_t bits = (std::uint64_t{device()} << 32) ^ device();
    bits ^= static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    // Masking to 52 bits and adding 1 gives a value from 1 to 2^52, leaving 2^52 increments of
    // room below 2^53.
    return (bits & ((std::uint64_t{1} << 52) - 1)) + 1;
}

}  // namespace

Feed::Feed() : version_(random_feed_version()) {}

void Feed::append(std::vector<FeedEntry> entries) {
    // An empty append returns before the version moves, so a page that polls gets no feed rows
    // back for it.
    if (entries.empty()) return;
    rows_.insert(rows_.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
    if (rows_.size() > kFeedLimit) {
        // Only the newest kFeedLimit rows are kept; the oldest are erased from the front.
        rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(rows_.size() - kFeedLimit));
    }
    ++version_;
}

void Feed::clear() {
    rows_.clear();
    ++version_;
}

ScanorShared initial_shared(Options options) {
    ScanorShared shared;
    // The server is copied out before the options are moved, since the move leaves `options`
    // unspecified.
    shared.server = options.server;
    shared.options = std::move(options);
    return shared;
}

Scanor::Scanor(ScanorShared initial) : cell_(std::make_shared<Cell>()) { cell_->shared = std::move(initial); }

Scanor::Locked Scanor::lock() const { return Locked(cell_->mutex, cell_->shared); }

Scanor start_state() { return Scanor(initial_shared(load_options())); }

}  // namespace velk
