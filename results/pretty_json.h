// The pretty JSON form of result archives: two blanks per level, members in ascending byte
// order of their keys at every depth (json::Object keeps them so), UTF-8 written unescaped,
// no line break at the end. The server recomputes the checksum over these exact bytes, so the
// form is fixed: change nothing here without changing the archive's format version.
#pragma once

#include <string>

#include "records/json.h"

namespace tavrin::results {

// `depth` is the indentation level of the line the value starts on.
void write_pretty(std::string& out, const json::Value& v, int depth = 0);
std::string to_pretty(const json::Value& v);

}  // namespace tavrin::results
