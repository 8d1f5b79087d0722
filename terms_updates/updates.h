#pragma once

#include <cstdint>
#include <optional>
#include <string>

class QWidget;

namespace terms_updates {

// Asks the update service, at most once every UPDATE_RECHECK_DAYS days, and opens the update
// window when a newer version is offered. Returns without waiting for the user. UI thread.
void handle_update_check(QWidget* main_window);

// The download address the update service offers, or nullopt when there is no update (or the
// check failed).
std::optional<std::string> call_update_url(const std::string& version,
                                           const std::string& app_variant);

// Seconds since the epoch, the clock of the update check's postponement (UPDATE_POSTPONED).
std::int64_t now_seconds();

}  // namespace terms_updates
