#include "attempts/attempt_uuid.h"

#include <locale.h>
#include <wctype.h>

#include <vector>

#include "records/utf8.h"

namespace tavrin::attempts {
namespace {

// Decodes UTF-8 into code points; a malformed byte is kept as U+FFFD so that nothing is lost
// silently (the JSON reader only hands over valid UTF-8).
std::vector<char32_t> decode_utf8(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    char32_t cp;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = records::utf8::decode(s, i, cp);
        out.push_back(n == 0 ? 0xFFFD : cp);
        i += n == 0 ? 1 : n;
    }
    return out;
}

// The case tables of the C.UTF-8 locale, independent of the process's own locale.
locale_t utf8_locale() {
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l;
    }();
    return loc;
}

char32_t lower_one(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    locale_t loc = utf8_locale();
    if (!loc) return c;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
}

bool is_cased_letter(char32_t c) {
    locale_t loc = utf8_locale();
    if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return loc && iswalpha_l(static_cast<wint_t>(c), loc);
}

std::string decimal(std::int64_t v) { return std::to_string(v); }

std::string colons_to_hyphens(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c == ':') c = '-';
    return out;
}

// "{student}-{exam}-{component}-{number}-{start with ':' as '-'}", the part every full form shares.
std::string attempt_tail(std::int64_t student_id, std::int64_t exam_id, std::string_view component,
                         std::int64_t attempt_number, std::string_view started_at) {
    std::string out = decimal(student_id);
    out += '-';
    out += decimal(exam_id);
    out += '-';
    out += component;
    out += '-';
    out += decimal(attempt_number);
    out += '-';
    // A start time with bytes that are not UTF-8 (a damaged row) must not make an identifier
    // that could never be listed or matched.
    out += colons_to_hyphens(records::utf8::replace_ill_formed(started_at));
    return out;
}

}  // namespace

std::string terminal_prefix(std::string_view terminal_uuid) {
    auto cps = decode_utf8(terminal_uuid);
    if (cps.size() <= 8) return std::string(terminal_uuid);
    std::string out;
    for (std::size_t i = 0; i < 8; ++i) records::utf8::append(out, cps[i]);
    return out;
}

std::string full_attempt_uuid(std::string_view prefix, std::int64_t student_id,
                              std::int64_t exam_id, std::string_view component,
                              std::int64_t attempt_number, std::string_view started_at) {
    return "att-" + std::string(prefix) + "-" +
           attempt_tail(student_id, exam_id, component, attempt_number, started_at);
}

std::string backfill_attempt_uuid(std::int64_t student_id, std::int64_t exam_id,
                                  std::string_view component, std::int64_t attempt_number,
                                  std::string_view started_at) {
    return "att-" + attempt_tail(student_id, exam_id, component, attempt_number, started_at);
}

std::string export_attempt_uuid(std::string_view prefix, std::int64_t student_id,
                                std::int64_t exam_id) {
    return "att-" + std::string(prefix) + "-" + decimal(student_id) + "-" + decimal(exam_id);
}

std::string listing_attempt_uuid(std::int64_t student_id, std::int64_t exam_id) {
    return "att-" + decimal(student_id) + "-" + decimal(exam_id);
}

std::string unicode_lower(std::string_view text) {
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) { ascii = false; break; }
    if (ascii) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return out;
    }
    auto cps = decode_utf8(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < cps.size(); ++i) {
        char32_t c = cps[i];
        if (c == 0x0130) {  // capital I with dot above: "i" + combining dot above
            records::utf8::append(out, 0x69);
            records::utf8::append(out, 0x307);
            continue;
        }
        if (c == 0x03A3) {  // capital sigma: final form at the end of a word
            bool after_letter = i > 0 && is_cased_letter(cps[i - 1]);
            bool before_letter = i + 1 < cps.size() && is_cased_letter(cps[i + 1]);
            records::utf8::append(out, after_letter && !before_letter ? 0x03C2 : 0x03C3);
            continue;
        }
        records::utf8::append(out, lower_one(c));
    }
    return out;
}

bool is_usable_uuid(std::string_view text) { return records::utf8::is_valid(text) && !is_blank(text); }

bool is_blank(std::string_view text) {
    for (char32_t c : decode_utf8(text))
        if (!records::utf8::is_white_space(c)) return false;
    return true;
}

}  // namespace tavrin::attempts
