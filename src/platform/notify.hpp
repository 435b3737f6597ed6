#pragma once
// Desktop toasts through the session's notification service.

#include "result.hpp"

#include <string_view>

namespace velk::platform {

// Shows a toast with this title and body; a failure (no notification service) is returned.
Status show_notification(std::string_view title, std::string_view body);

}  // namespace velk::platform
