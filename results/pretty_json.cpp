/*
 * Renders a json::Value in the archive's indented form by recursion. Containers put each element
 * on its own line one level deeper and close on the opening level, and json::write writes scalars.
 */
#include "results/pretty_json.h"

#include <variant>

namespace tavrin::results {
namespace {

// Starts a new line indented two spaces per level, so depth 2 gives four spaces.
void newline(std::string& out, int depth) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void write_at(std::string& out, const json::Value& v, int depth) {
    switch (v.kind()) {
    case json::Kind::array: {
        const auto& a = v.as_array();
        // An empty container stays on one line as [] or {}, with no inner line break.
        if (a.empty()) { out += "[]"; return; }
        out.push_back('[');
        bool first = true;
        for (const auto& e : a) {
            if (!first) out.push_back(',');
            first = false;
            newline(out, depth + 1);
            write_at(out, e, depth + 1);
        }
        newline(out, depth);
        out.push_back(']');
        return;
    }
    case json::Kind::object: {
        const auto& o = v.as_object();
        if (o.empty()) { out += "{}"; return; }
        out.push_back('{');
        bool first = true;
        for (const auto& [key, member] : o) {
            if (!first) out.push_back(',');
            first = false;
            newline(out, depth + 1);
            json::write_string(out, key);
            out += ": ";
            write_at(out, member, depth + 1);
        }
        newline(out, depth);
        out.push_back('}');
        return;
    }
    default:
        // Scalars have one form in the whole program (integers plain, 5.0 keeps its fraction).
        json::write(out, v);
        return;
    }
}

}  // namespace

// No indentation is written before the value itself, because the caller has already placed it, for
// example after a key.
void write_pretty(std::string& out, const json::Value& v, int depth) { write_at(out, v, depth); }

std::string to_pretty(const json::Value& v) {
    std::string out;
    write_pretty(out, v);
    return out;
}

}  // namespace tavrin::results
