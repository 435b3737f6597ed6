#include "platform/change_watch.hpp"

#include <thread>

namespace velk::platform {

bool ChangeWatch::take_changed_files(std::vector<std::filesystem::path::string_type>& files) {
    files.clear();
    return false;
}

bool ChangeWatch::names_changes_in(const std::filesystem::path&) const { return false; }

// More files named between two takes than this are cheaper to find by looking at every file.
constexpr std::size_t kMostNamed = 4096;

std::filesystem::path::string_type* NamedChanges::add() {
    if (lost_) return nullptr;
    if (count_ == kMostNamed) {
        lost_ = true;
        return nullptr;
    }
    if (count_ == names_.size()) names_.emplace_back();
    return &names_[count_++];
}

bool NamedChanges::take(std::vector<std::filesystem::path::string_type>& files) {
    const bool named = !lost_;
    names_.resize(named ? count_ : 0);
    files.swap(names_);
    count_ = 0;
    lost_ = false;
    return named;
}

namespace {

class SleepWatch final : public ChangeWatch {
public:
    void watch_folder(const std::filesystem::path&) override {}
    bool wait(std::chrono::milliseconds longest) override {
        std::this_thread::sleep_for(longest);
        return false;
    }
};

}  // namespace

std::unique_ptr<ChangeWatch> make_sleep_watch() { return std::make_unique<SleepWatch>(); }

#if !defined(__linux__) && !defined(_WIN32)
// No change notification here yet: the watch keeps its fixed pause.
std::unique_ptr<ChangeWatch> make_change_watch() { return make_sleep_watch(); }
#endif

}  // namespace velk::platform
