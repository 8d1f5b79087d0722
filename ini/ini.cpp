/*
 * Turns INI text into a document of sections and entries, and expands the "%(name)s" references in
 * values when a caller asks for a section or a single value. The parser takes the text line by
 * line and stores values raw, with the file line of each part, so that errors found later can
 * still name a line. Expansion works on the finished document, one section at a time, and falls
 * back to DEFAULT for names the section lacks. Malformed lines and duplicate names throw IniError
 * while parsing; a bad reference throws only once a value that needs it is expanded.
 */
#include "ini/ini.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "core/text.h"
#include "platform/utf8.h"

namespace ini {

namespace {

// Levels are values that hold a "%": the value asked for is level 1, a chain of ten passes and the
// eleventh throws. A plain value at the end of the chain is copied without counting as a level.
constexpr int kMaxReferenceDepth = 10;
// The largest text one value may grow to through its references: ten references on each of ten
// levels would otherwise make a few hundred bytes of file expand 10^10-fold.
constexpr std::size_t kMaxExpandedBytes = std::size_t{1} << 20;

std::string in_quotes(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

std::string at_line(std::size_t line) {
    return "line " + std::to_string(line) + ": ";
}

// Line number (from 1) of a byte offset; "\n", "\r\n" and "\r" each end a line.
std::size_t line_of_offset(std::string_view s, std::size_t offset) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < offset && i < s.size(); ++i) {
        if (s[i] == '\n') {
            ++line;
        } else if (s[i] == '\r') {
            if (i + 1 < s.size() && s[i + 1] == '\n')
                ++i;
            if (i < offset)
                ++line;
        }
    }
    return line;
}

// Splits into lines at "\n", "\r\n" and "\r"; a final line break opens no further line.
std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\n' && s[i] != '\r')
            continue;
        // The pieces are views into the caller's text, which must outlive them. Empty lines are
        // kept as empty views, so that a piece's position still gives its line number.
        lines.push_back(s.substr(start, i - start));
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < s.size())
        lines.push_back(s.substr(start));
    return lines;
}

// Number of leading white-space characters (code points; a tab counts as one).
std::size_t indentation(std::string_view line) {
    std::size_t pos = 0;
    std::size_t count = 0;
    std::size_t len = 0;
    while (pos < line.size() && core::is_space_at(line, pos, &len)) {
        pos += len;
        ++count;
    }
    return count;
}

// core::trim without the copy, walking only over the white space at either end. The text has been
// checked to be UTF-8, so stepping back over continuation bytes finds the start of a character.
std::string_view trimmed(std::string_view s) {
    std::size_t begin = 0;
    std::size_t len = 0;
    while (begin < s.size() && core::is_space_at(s, begin, &len))
        begin += len;
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        // The second test makes sure that the white-space character found at this start reaches
        // exactly to the end; otherwise the last bytes are not white space and stay.
        if (!core::is_space_at(s, start, &len) || start + len != end)
            break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

// Reads one text in a single pass. The fields hold what earlier lines decide about the next one:
// the section entries go to, whether a value is still open, and how deep its first line was
// indented.
class Parser {
  public:
    IniDocument parse(std::string_view text) {
        // The mark is itself valid UTF-8, so the check below would let it through and it would
        // become part of the first line.
        if (text.substr(0, 3) == "\xEF\xBB\xBF") {
            throw IniError(at_line(1) +
                           "the file starts with an invisible byte-order mark (U+FEFF); save it "
                           "as UTF-8 without BOM");
        }
        if (std::size_t bad = platform::first_invalid_utf8(text); bad != std::string_view::npos) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(text[bad]));
            throw IniError(at_line(line_of_offset(text, bad)) +
                           "the file cannot be decoded: byte " + hex +
                           " is not valid UTF-8 (save the file with UTF-8 encoding)");
        }
        std::size_t number = 0;
        for (std::string_view line : split_lines(text))
            take_line(line, ++number);
        close_entry();
        // A member is not moved by a plain return, hence the explicit move. It leaves the parser
        // spent, so each text needs a new one.
        return std::move(doc_);
    }

  private:
    void take_line(std::string_view line, std::size_t number) {
        const std::string_view t = trimmed(line);
        // Tested before the indentation, so a comment inside a value, at whatever depth, neither
        // ends the value nor adds a line to it.
        if (!t.empty() && (t[0] == '#' || t[0] == ';'))
            return;  // a comment, wherever it stands
        if (t.empty()) {
            // Kept only if a deeper line follows before the value ends.
            if (entry_open_)
                pending_blank_lines_.push_back(number);
            return;
        }
        const std::size_t indent = indentation(line);
        // Depth alone decides, before the text is looked at: under an entry indented by 2, a line
        // indented by 4 is part of the value even if it reads "[x]" or "a = b", while one indented
        // by 2 or less starts something new.
        if (entry_open_ && indent > key_indent_) {
            continue_entry(t, number);
            return;
        }
        key_indent_ = indent;
        // The last "]" closes the name, so "[a]b]" names the section "a]b", and text after that
        // bracket is ignored. The bound of 2 turns away "[]", whose bracket stands at 1.
        if (std::size_t close = t.rfind(']');
            t[0] == '[' && close != std::string_view::npos && close >= 2) {
            open_section(std::string(t.substr(1, close - 1)), number);
            return;
        }
        if (current_ == nullptr) {
            if (t[0] == '[')
                throw_not_a_header(t, number);
            throw IniError(at_line(number) + in_quotes(t) +
                           " stands before the first section; put a section header such as "
                           "[General] above it");
        }
        add_entry(t, number);
    }

    // Callers pass a line that starts with "[" and failed the header test. If it has a "]" at all,
    // that bracket stands right after the "[", so the name is empty.
    [[noreturn]] static void throw_not_a_header(std::string_view t, std::size_t number) {
        if (t.find(']') == std::string_view::npos) {
            throw IniError(at_line(number) + in_quotes(t) +
                           " is not a section header: the closing \"]\" is missing");
        }
        throw IniError(at_line(number) + in_quotes(t) +
                       " is not a section header: the name between \"[\" and \"]\" is empty");
    }

    void open_section(const std::string& name, std::size_t number) {
        // Must come before current_ changes: continue_entry appends to the last entry of current_,
        // and a new section has none yet.
        close_entry();
        // Unlike other sections, DEFAULT may appear several times; its entries gather in one place
        // and the line of the first header is kept. The name is matched with its case, so
        // "[default]" is an ordinary section.
        if (name == "DEFAULT") {
            current_ = &doc_.defaults;
            if (current_->line == 0)
                current_->line = number;
            return;
        }
        // Stores the position that the push_back below will fill.
        auto [it, added] = section_index_.emplace(name, doc_.sections.size());
        if (!added) {
            throw IniError(
                at_line(number) + "section [" + name + "] appears twice (first at line " +
                std::to_string(doc_.sections[it->second].line) + "); merge the two or rename one");
        }
        doc_.sections.push_back(RawSection{name, number, {}, {}});
        current_ = &doc_.sections.back();
    }

    void add_entry(std::string_view t, std::size_t number) {
        // Whichever separator comes first splits the line: "a:b=c" has the keyword "a" and the
        // value "b=c".
        const std::size_t sep = t.find_first_of("=:");
        if (sep == std::string_view::npos) {
            if (t[0] == '[')
                throw_not_a_header(t, number);
            throw IniError(at_line(number) + in_quotes(t) +
                           " is not an entry: it has no \"=\" or \":\" between keyword and "
                           "command");
        }
        std::string written_key(trimmed(t.substr(0, sep)));
        if (written_key.empty()) {
            throw IniError(at_line(number) + "entry " + in_quotes(t) +
                           " has no keyword before the " + in_quotes(t.substr(sep, 1)));
        }
        // Entries are indexed and looked up by the lower-case key; the written form is kept for
        // messages.
        std::string key = core::to_lower(written_key);
        close_entry();
        auto [it, added] = current_->index.emplace(key, current_->entries.size());
        if (!added) {
            const IniEntry& first = current_->entries[it->second];
            std::string where = "(first at line " + std::to_string(first.line);
            if (first.written_key != written_key) {
                where += " as " + in_quotes(first.written_key) +
                         "; upper and lower case count as the same";
            }
            throw IniError(at_line(number) + "entry " + in_quotes(written_key) +
                           " appears twice in section [" + current_->name + "] " + where +
                           "); remove or rename one of them");
        }
        IniEntry entry;
        entry.key = std::move(key);
        entry.written_key = std::move(written_key);
        // May be empty. With "key =" followed by an indented "x", the value becomes "\nx".
        entry.value = trimmed(t.substr(sep + 1));
        entry.line = number;
        current_->entries.push_back(std::move(entry));
        entry_open_ = true;
    }

    void continue_entry(std::string_view t, std::size_t number) {
        IniEntry& entry = current_->entries.back();
        for (std::size_t blank : pending_blank_lines_) {
            entry.value += '\n';
            entry.continuation_lines.push_back(blank);
        }
        pending_blank_lines_.clear();
        entry.value += '\n';
        entry.value += t;
        entry.continuation_lines.push_back(number);
    }

    // Blank lines at the end of a value are dropped.
    void close_entry() {
        entry_open_ = false;
        pending_blank_lines_.clear();
    }

    IniDocument doc_;
    std::unordered_map<std::string, std::size_t> section_index_;
    RawSection* current_ = nullptr;  // doc_.defaults or the last of doc_.sections
    bool entry_open_ = false;        // the last entry of current_ may take continuation lines
    std::size_t key_indent_ = 0;
    std::vector<std::size_t> pending_blank_lines_;
};

// Expands the "%" forms of values for one section, looking names up in the section, then DEFAULT.
class Expander {
  public:
    // Keeps references to both sections, so the document must outlive the expander and stay
    // unchanged.
    Expander(const RawSection& defaults, const RawSection* section)
        : defaults_(defaults), section_(section) {}

    std::string expand(const IniEntry& entry) {
        top_ = &entry;
        return expanded(entry, 1).text;
    }

  private:
    // Expects a lower-case key. The search starts at the section even for a reference written in a
    // DEFAULT value, so a section can override one part of a default.
    const IniEntry* lookup(const std::string& key) const {
        if (section_ != nullptr) {
            if (const IniEntry* e = section_->find(key))
                return e;
        }
        return defaults_.find(key);
    }

    // Where an entry comes from, for messages.
    std::string describe(const IniEntry& entry) const {
        // Compares addresses, not keys: the section may have its own entry under the same key as a
        // DEFAULT entry.
        bool own = section_ != nullptr && section_->find(entry.key) == &entry;
        std::string text = "entry " + in_quotes(entry.written_key) + " in section [" +
                           (own ? section_->name : defaults_.name) + "]";
        if (!own && section_ != nullptr)
            text += " (as used in section [" + section_->name + "])";
        return text;
    }

    // The file line holding a byte offset of an entry's value, and the text of that line.
    static std::pair<std::size_t, std::string_view> line_at(const IniEntry& entry,
                                                            std::size_t offset) {
        // The offset must lie within the value. The line breaks before it tell which line it is
        // on: none means the entry's own line, and n means element n - 1 of continuation_lines.
        const std::string_view value = entry.value;
        std::size_t part = 0;
        std::size_t start = 0;
        for (std::size_t i = 0; i < offset; ++i) {
            if (value[i] == '\n') {
                ++part;
                start = i + 1;
            }
        }
        std::size_t end = value.find('\n', offset);
        if (end == std::string_view::npos)
            end = value.size();
        const std::size_t line = part == 0 ? entry.line : entry.continuation_lines[part - 1];
        return {line, value.substr(start, end - start)};
    }

    [[noreturn]] void fail(const IniEntry& entry, std::size_t offset,
                           const std::string& problem) const {
        throw IniError(at_line(line_at(entry, offset).first) + describe(entry) + ": " + problem);
    }

    [[noreturn]] void fail_too_deep() const {
        throw IniError(at_line(top_->line) + describe(*top_) +
                       ": references nest more than ten levels deep (do entries refer to each "
                       "other in a loop?)");
    }

    // An entry's value with its references expanded, and how many levels deep its references
    // nest (1: none). Each entry is expanded once per section and kept, so a value that names
    // the same entries many times over costs no more than the text it grows to.
    struct Expanded {
        std::string text;
        int height = 1;
    };

    // Copies plain text and replaces each "%" form, calling itself for references whose value
    // holds a "%" too. A loop such as "a = %(a)s" ends at the depth limit, since an entry enters
    // done_ only when it is finished.
    const Expanded& expanded(const IniEntry& entry, int depth) {
        if (depth > kMaxReferenceDepth)
            fail_too_deep();
        if (auto it = done_.find(&entry); it != done_.end()) {
            // A kept result skips the recursion, so its depth is checked by sum: height 4 used at
            // depth 7 reaches level 10 and passes, at depth 8 it reaches 11 and throws. Without
            // this, the verdict would depend on which entry was expanded first.
            if (depth + it->second.height - 1 > kMaxReferenceDepth)
                fail_too_deep();
            return it->second;
        }
        Expanded result;
        std::string& out = result.text;
        const std::string& v = entry.value;
        std::size_t pos = 0;
        while (pos < v.size()) {
            const std::size_t p = v.find('%', pos);
            if (p == std::string::npos) {
                out.append(v, pos, std::string::npos);
                break;
            }
            out.append(v, pos, p - pos);
            // A "%" at the very end gets '\0', which matches neither form and so ends in the error
            // below.
            const char next = p + 1 < v.size() ? v[p + 1] : '\0';
            if (next == '%') {
                out += '%';
                // Skips both signs, so "%%(a)s" comes out as the text "%(a)s" and is not taken as
                // a reference.
                pos = p + 2;
                continue;
            }
            const std::string_view line_text = line_at(entry, p).second;
            if (next != '(') {
                fail(entry, p,
                     "a \"%\" in " + in_quotes(line_text) +
                         " is neither \"%%\" nor a reference written \"%(name)s\" (write "
                         "\"%%\" for a percent sign)");
            }
            const std::size_t close = v.find(')', p + 2);
            // Turns away a missing ")", the empty name "%()s", and a ")" that is not followed by
            // "s".
            if (close == std::string::npos || close == p + 2 || close + 1 >= v.size() ||
                v[close + 1] != 's') {
                fail(entry, p,
                     "malformed reference in " + in_quotes(line_text) +
                         "; write a reference as \"%(name)s\" (and \"%%\" for a percent sign)");
            }
            const std::string name =
                core::to_lower(std::string_view(v).substr(p + 2, close - p - 2));
            const IniEntry* ref = lookup(name);
            if (ref == nullptr) {
                std::string holders = section_ != nullptr ? "section [" + section_->name +
                                                                "] or [" + defaults_.name + "]"
                                                          : "section [" + defaults_.name + "]";
                fail(entry, p,
                     "the reference " + in_quotes(std::string_view(v).substr(p, close + 2 - p)) +
                         " names no entry of " + holders);
            }
            if (ref->value.find('%') != std::string::npos) {
                const Expanded& inner = expanded(*ref, depth + 1);
                out += inner.text;
                result.height = std::max(result.height, inner.height + 1);
            } else {
                out += ref->value;
            }
            // Checked after each reference, inner values included, so growth stops early. A long
            // value without references is not limited here.
            if (out.size() > kMaxExpandedBytes) {
                throw IniError(at_line(top_->line) + describe(*top_) +
                               ": the value grows beyond 1 MiB when its references are expanded "
                               "(do entries refer to each other many times over?)");
            }
            pos = close + 2;
        }
        // The reference returned stays valid while other entries are added, because an
        // unordered_map does not move its elements when it grows.
        return done_.emplace(&entry, std::move(result)).first->second;
    }

    const RawSection& defaults_;
    const RawSection* section_;  // nullptr when resolving DEFAULT itself
    const IniEntry* top_ = nullptr;
    // Keyed by entry address and valid for one section only, since the same DEFAULT entry may
    // expand differently in another.
    std::unordered_map<const IniEntry*, Expanded> done_;
};

}  // namespace

const IniEntry* RawSection::find(const std::string& key) const {
    // Keys are stored in lower case, so the caller must pass one in lower case. The pointer leads
    // into entries and is null if there is no such key.
    auto it = index.find(key);
    return it == index.end() ? nullptr : &entries[it->second];
}

const RawSection* IniDocument::section(const std::string& name) const {
    if (name == defaults.name)
        return &defaults;
    for (const RawSection& s : sections) {
        if (s.name == name)
            return &s;
    }
    return nullptr;
}

IniDocument parse_ini(std::string_view text) {
    return Parser().parse(text);
}

IniSection resolved_section(const IniDocument& doc, const RawSection& section) {
    // Told by address, so DEFAULT must be passed as the document's own object, not as a copy.
    const bool is_defaults = &section == &doc.defaults;
    Expander expander(doc.defaults, is_defaults ? nullptr : &section);
    IniSection out;
    // DEFAULT keys first, in their order; the section's own value wins.
    for (const IniEntry& d : doc.defaults.entries) {
        // With DEFAULT a=1, b=2 and a section b=3, c=4, the result is a=1, b=3, c=4: b keeps its
        // DEFAULT place but takes the section's value.
        const IniEntry* own = is_defaults ? nullptr : section.find(d.key);
        out.append(d.key, expander.expand(own != nullptr ? *own : d));
    }
    if (!is_defaults) {
        for (const IniEntry& e : section.entries) {
            if (doc.defaults.find(e.key) == nullptr)
                out.append(e.key, expander.expand(e));
        }
    }
    return out;
}

IniSection resolved_section(const IniDocument& doc, const std::string& name) {
    // An unknown name gives an empty section, not an error.
    const RawSection* section = doc.section(name);
    return section == nullptr ? IniSection{} : resolved_section(doc, *section);
}

std::optional<std::string> resolved_value(const IniDocument& doc, const std::string& section,
                                          const std::string& key) {
    // Expands just this entry and what it refers to, so a bad reference elsewhere in the section
    // does not throw here, as it would in resolved_section. The key may be in any case; the
    // section name must match exactly.
    const RawSection* s = doc.section(section);
    if (s == nullptr)
        return std::nullopt;
    const bool is_defaults = s == &doc.defaults;
    const std::string k = core::to_lower(key);
    const IniEntry* entry = is_defaults ? nullptr : s->find(k);
    if (entry == nullptr)
        entry = doc.defaults.find(k);
    if (entry == nullptr)
        return std::nullopt;
    return Expander(doc.defaults, is_defaults ? nullptr : s).expand(*entry);
}

std::optional<IniDocument> read_ini_file(const std::filesystem::path& path) {
    std::error_code ec;
    // With the error code this does not throw on a missing path; that case falls through to the
    // open below and also gives nullopt.
    if (std::filesystem::is_directory(path, ec))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
        return std::nullopt;
    std::string bytes;
    char buffer[1 << 14];
    // The last, short read fails but still delivers bytes, which gcount reports. A file of 20000
    // bytes comes as 16384, then 3616, then 0, which ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end of the file sets other flags, so this catches only a real read error and
    // keeps a cut-off text from being parsed as whole.
    if (in.bad())
        throw IniError("the file opened but could not be read to the end");
    // Bytes that are neither UTF-8 nor text of the system's code page reach the parser, which
    // names the line of the first bad byte.
    if (std::optional<std::string> text = core::file_text_as_utf8(bytes))
        return parse_ini(*text);
    return parse_ini(bytes);
}

}  // namespace ini
