#pragma once

#include <functional>

namespace core {

// The one way from any thread to the UI thread: runs `task` on the UI thread's event loop after
// `delay_ms` milliseconds. Tasks posted with the same delay from one thread run in the order they
// were posted. Returns false (and drops the task) when no event loop object exists yet.
bool post_to_ui(int delay_ms, std::function<void()> task);

// True on the UI thread (the thread that owns the application object).
bool on_ui_thread();

}  // namespace core
