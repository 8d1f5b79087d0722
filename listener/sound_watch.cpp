/*
 * Turns looks at the sound source into single stall and return events. StallWatch finds the
 * change; report_sound_stall logs it and publishes the flag, which other threads can read and the
 * observer is told of.
 */
#include "listener/sound_watch.h"

#include <atomic>
#include <utility>

#include "core/log.h"
#include "core/published.h"

namespace listener {

namespace {

std::atomic<bool> g_stalled{false};
core::Published<std::function<void(bool)>> g_observer;

void publish(bool stalled) {
    // Only a real change gets past, and the flag is already new when the observer runs.
    if (g_stalled.exchange(stalled) == stalled)
        return;
    if (const auto observer = g_observer.load(); *observer)
        (*observer)(stalled);
}

}  // namespace

StallWatch::Change StallWatch::look(platform::Clock::time_point now, bool delivered) {
    // A first look without sound just starts the count; stalled_ outlives restart(), so returning
    // sound is still reported.
    if (delivered || !last_sound_) {
        last_sound_ = now;
        if (delivered && stalled_) {
            stalled_ = false;
            return Change::back;
        }
        return Change::none;
    }
    // Last sound at 10.0 s: a silent look at 11.9 gives none, at 12.0 stalled, later ones none.
    if (!stalled_ && now - *last_sound_ >= kSoundStallAfter) {
        stalled_ = true;
        return Change::stalled;
    }
    return Change::none;
}

void report_sound_stall(StallWatch::Change change) {
    switch (change) {
        case StallWatch::Change::none:
            return;
        case StallWatch::Change::stalled:
            core::print_to_ui(kSoundStalledLine);
            publish(true);
            return;
        case StallWatch::Change::back:
            core::print_to_ui(kSoundBackLine);
            publish(false);
            return;
    }
}

void clear_sound_stall() {
    publish(false);
}

bool sound_is_stalled() {
    return g_stalled.load();
}

void set_sound_stall_observer(std::function<void(bool stalled)> observer) {
    g_observer.store(std::move(observer));
}

}  // namespace listener
