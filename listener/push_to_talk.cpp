/*
 * Records the recent stretches of time when listening was open, so that sound is judged by when it
 * was recorded, not by the gate's state when asked. A press starts or reopens a stretch, a release
 * or a second toggle press ends it, and open_during looks for an overlap. One mutex guards it all.
 */
#include "listener/push_to_talk.h"

#include <algorithm>

namespace listener {

void PushToTalkGate::configure(core::PushToTalk mode, const std::string& key) {
    std::lock_guard lock(mutex_);
    // Setting the same values again must not close listening under a held key.
    if (mode == mode_ && key == key_)
        return;
    mode_ = mode;
    key_ = key;
    held_ = false;
    open_.clear();
}

void PushToTalkGate::set_release_delay(double seconds) {
    std::lock_guard lock(mutex_);
    release_delay_ = platform::seconds_to_duration(std::max(0.0, seconds));
}

void PushToTalkGate::press(time_point at) {
    std::lock_guard lock(mutex_);
    if (mode_ == core::PushToTalk::hold) {
        if (held_)
            return;
        held_ = true;
        // With a 0.3 s delay, a release at 10.0 ends the stretch at 10.3; a press at 10.2 reopens
        // it rather than adding an overlapping one.
        if (!open_.empty() && open_.back().end > at) {
            open_.back().end = time_point::max();  // pressed again within the release delay
            return;
        }
    } else if (mode_ == core::PushToTalk::toggle) {
        if (open_now()) {
            open_.back().end = at;
            return;
        }
    } else {
        return;
    }
    open_.push_back({at, time_point::max()});
    // Sound from before the oldest stretch kept counts as closed.
    while (open_.size() > kStretchesKept)
        open_.pop_front();
}

void PushToTalkGate::release(time_point at) {
    std::lock_guard lock(mutex_);
    if (mode_ != core::PushToTalk::hold || !held_)
        return;
    held_ = false;
    if (open_now())
        open_.back().end = at + release_delay_;
}

bool PushToTalkGate::open_during(time_point from, time_point to) const {
    std::lock_guard lock(mutex_);
    if (mode_ == core::PushToTalk::off)
        return true;
    return std::any_of(open_.begin(), open_.end(), [&](const Open& stretch) {
        // The end is exclusive, so sound starting exactly there was recorded closed.
        return stretch.begin <= to && from < stretch.end;
    });
}

core::PushToTalk PushToTalkGate::mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

std::string PushToTalkGate::key() const {
    std::lock_guard lock(mutex_);
    return key_;
}

std::string push_to_talk_line(core::PushToTalk mode, const std::string& key) {
    if (mode == core::PushToTalk::off)
        return "Push-to-talk: off";
    return std::string("Push-to-talk: ") + core::push_to_talk_name(mode) + " " + key;
}

}  // namespace listener
