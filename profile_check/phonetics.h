#pragma once

// How keywords sound: espeak-ng's phonemes, where the build has libespeak-ng.

#include <cstddef>
#include <optional>
#include <string>

namespace profile_check {

// The phonemes of an English text as espeak-ng writes them (ASCII mnemonics, stress marks and
// word gaps left out), or nullopt when libespeak-ng is not part of the build or cannot start.
// The library starts at the first call (about 30 ms); every text is worked out once and then
// remembered. Safe from any thread.
std::optional<std::string> phonemes(const std::string& text);

// Levenshtein distance between two byte strings.
std::size_t edit_distance(const std::string& a, const std::string& b);

// Whether two byte strings are at most `limit` edits apart (stops as soon as they are not).
bool within_edits(const std::string& a, const std::string& b, std::size_t limit);

// How far apart two phoneme strings are: their edit distance over the longer one's length, from
// 0 (the same) to 1.
double phonetic_distance(const std::string& a, const std::string& b);

}  // namespace profile_check
