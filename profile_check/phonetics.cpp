#include "profile_check/phonetics.h"

#include <algorithm>
#include <array>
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

namespace {

// Levenshtein distance, or `limit` + 1 when it is beyond `limit`. One row of the table at a time
// (on the stack for the short texts keywords and key names are), and of each row only the cells
// at most `limit` off the diagonal: the others are beyond `limit` anyway. Stops once a whole row
// is beyond it.
std::size_t distance_up_to(const std::string& a, const std::string& b, std::size_t limit) {
    const std::size_t la = a.size();
    const std::size_t lb = b.size();
    const std::size_t beyond = limit + 1;
    if ((la > lb ? la - lb : lb - la) > limit)
        return beyond;
    std::array<std::size_t, 64> small{};
    std::vector<std::size_t> large;
    std::size_t* row = small.data();
    if (lb + 1 > small.size()) {
        large.resize(lb + 1);
        row = large.data();
    }
    for (std::size_t j = 0; j <= lb; ++j)
        row[j] = j <= limit ? j : beyond;
    for (std::size_t i = 1; i <= la; ++i) {
        const std::size_t first = i > limit ? i - limit : 1;
        const std::size_t last = std::min(lb, i + limit);
        std::size_t diagonal = row[first - 1];
        // The cell left of the band is beyond the limit (or, in column 0, i edits).
        row[first - 1] = first == 1 && i <= limit ? i : beyond;
        std::size_t row_least = row[first - 1];
        for (std::size_t j = first; j <= last; ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1,
                               diagonal + static_cast<std::size_t>(a[i - 1] != b[j - 1])});
            diagonal = above;
            row_least = std::min(row_least, row[j]);
        }
        if (row_least > limit)
            return beyond;
    }
    return std::min(row[lb], beyond);
}

}  // namespace

std::size_t edit_distance(const std::string& a, const std::string& b) {
    return distance_up_to(a, b, std::max(a.size(), b.size()));
}

bool within_edits(const std::string& a, const std::string& b, std::size_t limit) {
    return distance_up_to(a, b, limit) <= limit;
}

double phonetic_distance(const std::string& a, const std::string& b) {
    const std::size_t longest = std::max(a.size(), b.size());
    if (longest == 0)
        return 0.0;
    return static_cast<double>(edit_distance(a, b)) / static_cast<double>(longest);
}

}  // namespace profile_check
