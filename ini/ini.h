#pragma once

// Reader for the INI dialect of the profiles file and of the addons' init.ini files.
//
// The dialect: "[name]" opens a section (the name is everything between the first "[" and the
// last "]", kept as written and compared case-sensitively); "key = value" or "key: value" is an
// entry (keys trimmed and lower-cased); "#" or ";" as the first non-blank character makes a
// comment line; lines indented deeper than the key line continue the value; the section
// "DEFAULT" lends its entries to every other section; "%%" stands for "%" and "%(key)s" for
// another entry's value.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/ordered_map.h"

namespace ini {

// A file that opens but cannot be decoded or parsed, or whose "%" references cannot be expanded.
// what() starts with "line N: " (where there is a line to name) and says what is wrong.
class IniError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A resolved section: lower-case key -> value with DEFAULT merged in and "%" expanded.
using IniSection = core::OrderedMap<std::string>;

// One entry as written in the file.
struct IniEntry {
    std::string key;                              // trimmed, lower case
    std::string written_key;                      // trimmed, as written (for messages)
    std::string value;                            // raw value; continuation lines joined by "\n"
    std::size_t line = 0;                         // line of the key
    std::vector<std::size_t> continuation_lines;  // line of each further line of the value
};

// One section's entries in file order, with an index by key.
struct RawSection {
    std::string name;
    std::size_t line = 0;  // line of its (first) header; 0 for a DEFAULT that never appears
    std::vector<IniEntry> entries;
    std::unordered_map<std::string, std::size_t> index;  // key -> position in entries

    const IniEntry* find(const std::string& key) const;
};

struct IniDocument {
    RawSection defaults{"DEFAULT", 0, {}, {}};  // the pooled DEFAULT entries
    std::vector<RawSection> sections;           // every other section, in file order

    // nullptr when there is no such section; "DEFAULT" gives the defaults.
    const RawSection* section(const std::string& name) const;
};

// Parses the whole text, which must be UTF-8. Throws IniError.
IniDocument parse_ini(std::string_view text);

// A section's entries with DEFAULT merged in (DEFAULT keys first, then the section's new keys)
// and "%" expanded; `section` must belong to `doc` (or be doc.defaults). Throws IniError.
IniSection resolved_section(const IniDocument& doc, const RawSection& section);
// The same by name; "DEFAULT" gives the defaults alone, an unknown name an empty map.
IniSection resolved_section(const IniDocument& doc, const std::string& name);

// One value of a section (DEFAULT included) with "%" expanded; nullopt when the key is in neither
// the section nor DEFAULT, or the section does not exist. Throws IniError for a bad reference.
std::optional<std::string> resolved_value(const IniDocument& doc, const std::string& section,
                                          const std::string& key);

// Reads and parses a file. nullopt when the file cannot be opened at all (missing, access denied,
// a folder); throws IniError when it opens but cannot be read, decoded (UTF-8, or on Windows text
// in the system's code page) or parsed. No value may grow beyond 1 MiB through its references.
std::optional<IniDocument> read_ini_file(const std::filesystem::path& path);

}  // namespace ini
