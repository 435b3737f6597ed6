#include "state.hpp"

namespace velk {

ScanorShared initial_shared(Options options) {
    ScanorShared shared;
    shared.server = options.server;
    shared.options = std::move(options);
    return shared;
}

Scanor::Scanor(ScanorShared initial) : cell_(std::make_shared<Cell>()) { cell_->shared = std::move(initial); }

Scanor::Locked Scanor::lock() const { return Locked(cell_->mutex, cell_->shared); }

Scanor start_state() { return Scanor(initial_shared(load_options())); }

}  // namespace velk
