#pragma once
// The history file's single-pass reader, shared by the history's parse and the trends.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::services::detail {

// Where one snapshot's counts object lies in the text.
struct SnapSpan {
    std::int64_t t = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Receives every count as it is read: the snapshot's index, the key text and the count.
using SnapSink = std::function<void(std::size_t snapshot, std::string_view key, std::uint32_t count)>;

// Checks the whole text and lists its snapshots; false when it is not a valid history.
bool scan_history(std::string_view text, std::vector<SnapSpan>& spans, const SnapSink& sink = {});

// The counts of one snapshot found by scan_history.
bool read_snapshot_counts(std::string_view text, const SnapSpan& span,
                          const std::function<void(std::string_view, std::uint32_t)>& on_entry);

}  // namespace velk::services::detail
