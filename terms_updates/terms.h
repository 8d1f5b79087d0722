#pragma once

#include <optional>

class QWidget;

namespace terms_updates {

// Asks for acceptance of this version's terms of service unless they were accepted before.
// Returns nullopt when start-up may go on; otherwise the exit status the program must end with
// (0 when the user declined, 1 when the terms text could not be read). UI thread.
std::optional<int> handle_tos_agreement(QWidget* main_window);

}  // namespace terms_updates
