#include "listener/hearing_board.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace listener {

float sound_level_db(const char* data, long frames) {
    if (frames <= 0)
        return kSilenceDb;
    double energy = 0;
    for (long i = 0; i < frames; ++i) {
        std::int16_t sample;
        std::memcpy(&sample, data + i * 2, 2);
        energy += static_cast<double>(sample) * sample;
    }
    const double mean = energy / static_cast<double>(frames);
    if (mean <= 0)
        return kSilenceDb;
    // Full scale is a square wave at 32768.
    const double db = 10.0 * std::log10(mean / (32768.0 * 32768.0));
    return static_cast<float>(std::max<double>(db, kSilenceDb));
}

void HearingBoard::begin() {
    Words words = *words_.load();
    words.text.clear();
    words.ended = false;
    words_.store(std::move(words));
    level_db_ = kSilenceDb;
}

void HearingBoard::sound(const char* data, long frames) {
    const float db = sound_level_db(data, frames);
    float seen = level_db_.load(std::memory_order_relaxed);
    while (db > seen && !level_db_.compare_exchange_weak(seen, db, std::memory_order_relaxed)) {
    }
}

void HearingBoard::heard(const std::string& text, bool ended) {
    const auto now = words_.load();
    // Words stay shown until the next ones come; an utterance that ends marks them final.
    const std::string& shown = text.empty() ? now->text : text;
    const bool shown_ended = text.empty() ? (now->ended || ended) : ended;
    if (shown == now->text && shown_ended == now->ended)
        return;
    Words words = *now;
    words.text = shown;
    words.ended = shown_ended;
    words_.store(std::move(words));
}

void HearingBoard::detected(const std::string& keyword) {
    Words words = *words_.load();
    words.last_detection = HeardDetection{keyword, std::chrono::system_clock::now()};
    words_.store(std::move(words));
}

void HearingBoard::set_no_sound(bool no_sound) {
    no_sound_ = no_sound;
}

HearingSnapshot HearingBoard::take_snapshot() {
    HearingSnapshot snapshot;
    snapshot.level_db = level_db_.exchange(kSilenceDb, std::memory_order_relaxed);
    const auto words = words_.load();
    snapshot.text = words->text;
    snapshot.text_ended = words->ended;
    snapshot.last_detection = words->last_detection;
    snapshot.no_sound = no_sound_;
    return snapshot;
}

}  // namespace listener
