#include "profile_check/phonetics.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

#ifdef BRENVALE_HAVE_ESPEAK
#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>
#endif

namespace profile_check {

namespace {

#ifdef BRENVALE_HAVE_ESPEAK

// The library keeps its state in globals: every call goes through this lock.
std::mutex g_mutex;
std::unordered_map<std::string, std::string> g_known;

// Starts the library once; false when it cannot (no voice data, say).
bool started() {
    static const bool ok = [] {
        espeak_ng_InitializePath(nullptr);
        espeak_ng_ERROR_CONTEXT context = nullptr;
        if (espeak_ng_Initialize(&context) != ENS_OK) {
            espeak_ng_ClearErrorContext(&context);
            return false;
        }
        return espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr) == ENS_OK &&
               espeak_ng_SetVoiceByName("en") == ENS_OK;
    }();
    return ok;
}

std::string spoken(const std::string& text) {
    std::string out;
    const void* next = text.c_str();
    // One call per clause; the pointer is cleared after the last.
    while (next != nullptr) {
        const char* part = espeak_TextToPhonemes(&next, espeakCHARS_UTF8, 0);
        if (part == nullptr)
            break;
        for (const char* c = part; *c != '\0'; ++c) {
            // Stress marks and gaps do not change how alike two words sound.
            if (*c != '\'' && *c != ',' && *c != ' ' && *c != '_')
                out.push_back(*c);
        }
    }
    return out;
}

#endif

}  // namespace

std::optional<std::string> phonemes(const std::string& text) {
#ifdef BRENVALE_HAVE_ESPEAK
    std::lock_guard lock(g_mutex);
    if (!started())
        return std::nullopt;
    auto it = g_known.find(text);
    if (it == g_known.end())
        it = g_known.emplace(text, spoken(text)).first;
    return it->second;
#else
    (void)text;
    return std::nullopt;
#endif
}

std::size_t edit_distance(const std::string& a, const std::string& b) {
    // One row of the table at a time.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

double phonetic_distance(const std::string& a, const std::string& b) {
    const std::size_t longest = std::max(a.size(), b.size());
    if (longest == 0)
        return 0.0;
    return static_cast<double>(edit_distance(a, b)) / static_cast<double>(longest);
}

}  // namespace profile_check
