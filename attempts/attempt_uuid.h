// The attempt identifier ("att-..."): the key that ties an attempt row to its queue item,
// its upload and its export. Each form is built only from its parts, so building it again
// from the same parts gives the same text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin::attempts {

// Prefix used for a new identifier when the terminal has no identity.
inline constexpr std::string_view kNoTerminalPrefix = "term";
// Terminal written into back-filled queue items when the terminal has no identity.
inline constexpr std::string_view kUnknownTerminal = "unknown-terminal";

// The first 8 characters (not bytes) of a terminal identifier; the whole text when shorter.
std::string terminal_prefix(std::string_view terminal_uuid);

// "att-{prefix}-{student}-{exam}-{component}-{number}-{start}", start with ':' -> '-'.
// `prefix` is already cut (terminal_prefix) or "term".
std::string full_attempt_uuid(std::string_view prefix, std::int64_t student_id,
                              std::int64_t exam_id, std::string_view component,
                              std::int64_t attempt_number, std::string_view started_at);

// "att-{student}-{exam}-{component}-{number}-{start}": given to completed attempts that reach
// the queue without an identifier.
std::string backfill_attempt_uuid(std::int64_t student_id, std::int64_t exam_id,
                                  std::string_view component, std::int64_t attempt_number,
                                  std::string_view started_at);

// "att-{prefix}-{student}-{exam}": an exported attempt that had no identifier.
std::string export_attempt_uuid(std::string_view prefix, std::int64_t student_id,
                                std::int64_t exam_id);

// "att-{student}-{exam}": how a row without identifier is named in the export listing.
std::string listing_attempt_uuid(std::int64_t student_id, std::int64_t exam_id);

// Unicode lower-case mapping of a UTF-8 text; no trimming, an empty text stays empty.
std::string unicode_lower(std::string_view text);

// True when the text is empty or holds only white space.
bool is_blank(std::string_view text);

// Whether a stored identifier can name its attempt: not blank and UTF-8. One with bytes that
// are not UTF-8 (a damaged row) cannot be listed, sent or matched by what the page and the
// server send back, so it counts as missing and the attempt gets an identifier like one without.
bool is_usable_uuid(std::string_view text);

}  // namespace tavrin::attempts
