// The INI reader of the profiles file and the addons' init.ini files, on any bytes. It either
// gives a document, every section of which resolves to values or fails with a reason, or fails
// with a reason; a reason is an IniError that starts "line N: " with N a line of the text and
// says what is wrong. Nothing else may come out, and a document it gives obeys the dialect:
// keys are non-empty, trimmed, lower case and hold no "=" or ":"; section names are unique and
// none is "DEFAULT"; every line of a value is trimmed; a value without "%" resolves to itself,
// and a value resolves the same whether asked for alone or with its whole section.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/text.h"
#include "fuzz/fuzz_check.h"
#include "ini/ini.h"

namespace {

using ini::IniDocument;
using ini::IniError;
using ini::RawSection;

std::string_view g_text;  // the input, for messages

[[noreturn]] void broken(std::string_view rule, const std::string& detail = {}) {
    fuzz::broken(rule, "text " + fuzz::shown(g_text) + (detail.empty() ? "" : "\n" + detail));
}

// Lines as the reader counts them: "\n", "\r\n" and "\r" end a line; at least one.
std::size_t line_count(std::string_view text) {
    std::size_t lines = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r')
            continue;
        ++lines;
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        ++lines;
    return lines == 0 ? 1 : lines;
}

// A reason must read "line N: <what>" with 1 <= N <= the number of lines.
void check_reason(const IniError& e) {
    const std::string_view what = e.what();
    if (!what.starts_with("line "))
        broken("a reason does not start with \"line \"", fuzz::shown(what));
    std::size_t pos = 5;
    std::size_t line = 0;
    while (pos < what.size() && what[pos] >= '0' && what[pos] <= '9' && pos < 25)
        line = line * 10 + static_cast<std::size_t>(what[pos++] - '0');
    if (pos == 5 || !what.substr(pos).starts_with(": ") || what.size() == pos + 2)
        broken("a reason is not \"line N: ...\"", fuzz::shown(what));
    if (line == 0 || line > line_count(g_text))
        broken("a reason names a line the text does not have", fuzz::shown(what));
}

void check_section(const RawSection& section) {
    if (section.index.size() != section.entries.size())
        broken("the key index and the entries disagree", "section [" + section.name + "]");
    std::size_t previous_line = 0;
    for (std::size_t i = 0; i < section.entries.size(); ++i) {
        const ini::IniEntry& e = section.entries[i];
        const std::string where = "section [" + section.name + "] key " + fuzz::shown(e.key);
        if (e.key.empty())
            broken("an empty key", where);
        if (e.key != core::to_lower(e.written_key))
            broken("a key is not the lower case of the key as written", where);
        if (core::trim(e.written_key) != e.written_key)
            broken("a key is not trimmed", where);
        if (e.key.find_first_of("=:\r\n") != std::string::npos)
            broken("a key holds \"=\", \":\" or a line break", where);
        if (e.key[0] == '#' || e.key[0] == ';')
            broken("a comment line was read as an entry", where);
        if (section.find(e.key) != &e)
            broken("the key index does not lead to the entry", where);
        if (e.line <= previous_line)
            broken("entries are not in the order of their lines", where);
        previous_line = e.line;
        std::size_t breaks = 0;
        std::size_t start = 0;
        for (std::size_t pos = 0; pos <= e.value.size(); ++pos) {
            if (pos < e.value.size() && e.value[pos] != '\n')
                continue;
            std::string_view part = std::string_view(e.value).substr(start, pos - start);
            if (core::trim(part) != part || part.find('\r') != std::string_view::npos)
                broken("a line of a value is not trimmed",
                       where + " value " + fuzz::shown(e.value));
            start = pos + 1;
            if (pos < e.value.size())
                ++breaks;
        }
        if (breaks != e.continuation_lines.size())
            broken("a value's line breaks and its continuation lines disagree", where);
        for (std::size_t line : e.continuation_lines) {
            if (line <= previous_line)
                broken("continuation lines are not in order", where);
            previous_line = line;
        }
    }
}

void check_resolution(const IniDocument& doc, const RawSection& section) {
    ini::IniSection resolved;
    try {
        resolved = ini::resolved_section(doc, section);
    } catch (const IniError& e) {
        check_reason(e);
        return;
    }
    const bool is_defaults = &section == &doc.defaults;
    std::set<std::string> keys;
    for (const auto& e : doc.defaults.entries)
        keys.insert(e.key);
    if (!is_defaults) {
        for (const auto& e : section.entries)
            keys.insert(e.key);
    }
    if (resolved.size() != keys.size())
        broken("a resolved section does not hold its keys and DEFAULT's", "[" + section.name + "]");
    for (const auto& [key, value] : resolved) {
        const ini::IniEntry* own = is_defaults ? nullptr : section.find(key);
        const ini::IniEntry* raw = own != nullptr ? own : doc.defaults.find(key);
        if (raw == nullptr)
            broken("a resolved section holds a key from nowhere", fuzz::shown(key));
        if (raw->value.find('%') == std::string::npos && value != raw->value)
            broken("a value without \"%\" changed in resolving", fuzz::shown(raw->value));
        std::optional<std::string> alone;
        try {
            alone = ini::resolved_value(doc, section.name, key);
        } catch (const IniError& e) {
            broken("a value fails alone but resolves in its section", e.what());
        }
        if (!alone || *alone != value) {
            broken("a value resolves differently alone and in its section",
                   "[" + section.name + "] " + fuzz::shown(key));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    g_text = std::string_view(reinterpret_cast<const char*>(data), size);
    IniDocument doc;
    try {
        doc = ini::parse_ini(g_text);
    } catch (const IniError& e) {
        check_reason(e);
        return 0;
    } catch (const std::exception& e) {
        broken("the reader threw something other than IniError", e.what());
    }

    std::set<std::string> names;
    for (const RawSection& s : doc.sections) {
        if (s.name.empty() || s.name == "DEFAULT")
            broken("a section without a name, or DEFAULT as an ordinary section");
        if (!names.insert(s.name).second)
            broken("a section occurs twice", "[" + s.name + "]");
        if (doc.section(s.name) != &s)
            broken("looking a section up by name finds another one", "[" + s.name + "]");
        check_section(s);
    }
    check_section(doc.defaults);

    try {
        check_resolution(doc, doc.defaults);
        for (const RawSection& s : doc.sections)
            check_resolution(doc, s);
    } catch (const std::exception& e) {
        broken("resolving threw something other than IniError", e.what());
    }
    return 0;
}
