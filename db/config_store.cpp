/*
 * Moves the single configuration row of cbt_config between the database and JSON text. get_config
 * reads six text columns of the first row and assembles an object from them: empty sync fields
 * become null and the stored sync_logs is parsed. save_config parses the incoming JSON, takes five
 * string members plus the serialised sync_logs, and writes them to the row with id 1. The
 * directory forms open a connection for the one call and word an open failure with kConnFail.
 */
#include "db/config_store.h"

#include <cstdio>

#include "db/columns.h"
#include "db/connection.h"
#include "records/json.h"

namespace tavrin::db {
namespace {

constexpr const char* kConnFail = "DATABASE ERROR: DB conn fail: {}";

// Answers "" when the root is not an object, the key is absent or the member is not a string; a
// number 5, for example, gives "".
std::string string_member(const json::Value& root, std::string_view key) {
    if (!root.is_object()) return {};
    const json::Value* v = root.find(key);
    return v && v->is_string() ? v->as_string() : std::string();
}

}  // namespace

std::expected<std::optional<std::string>, std::string> get_config(Connection& conn) {
    auto st = Statement::prepare(conn,
        "SELECT device_label, device_identifier, server_url, last_sync_at, last_sync_device, sync_logs "
        "FROM cbt_config LIMIT 1");
    // A prepare failure is answered as the engine's message alone, without the Load config
    // wording.
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return fail_with("DATABASE ERROR: Load config fail: {}", row.error());
    // No row is a success that holds nullopt, not an error.
    if (!*row) return std::optional<std::string>{};

    std::string v[6];
    for (int i = 0; i < 6; ++i) {
        // col::text accepts only TEXT storage, so a NULL in any of the six columns fails the whole
        // load.
        auto t = col::text(*st, i);
        if (!t) return fail_with("DATABASE ERROR: Load config fail: {}", t.error());
        v[i] = std::move(*t);
    }
    // Only the two sync fields turn "" into JSON null; an empty label, identifier or URL stays "".
    // The lambda moves from the string it is given.
    auto text_or_null = [](std::string& s) -> json::Value {
        if (s.empty()) return nullptr;
        return json::Value(std::move(s));
    };
    json::Object obj;
    obj.emplace("device_label", json::Value(std::move(v[0])));
    obj.emplace("device_identifier", json::Value(std::move(v[1])));
    obj.emplace("server_url", json::Value(std::move(v[2])));
    obj.emplace("last_sync_at", text_or_null(v[3]));
    obj.emplace("last_sync_device", text_or_null(v[4]));
    auto logs = json::parse(v[5]);
    // A stored sync_logs that does not parse is answered as an empty array instead of failing the
    // load.
    obj.emplace("sync_logs", logs ? std::move(*logs) : json::Value(json::Array{}));
    return json::to_string(json::Value(std::move(obj)));
}

std::expected<void, std::string> save_config(Connection& conn, std::string_view config_json) {
    auto root = json::parse(config_json);
    if (!root) return std::unexpected(root.error());

    // Stays "[]" when the root is not an object or has no sync_logs member; any JSON value found
    // there is stored as serialised, arrays or not.
    std::string sync_logs = "[]";
    if (root->is_object()) {
        if (const json::Value* logs = root->find("sync_logs")) sync_logs = json::to_string(*logs);
    }
    auto st = Statement::prepare(conn,
        "INSERT OR REPLACE INTO cbt_config (id, device_label, device_identifier, server_url, last_sync_at, "
        "last_sync_device, sync_logs) VALUES (1, ?, ?, ?, ?, ?, ?)");
    if (!st) return fail_with("DATABASE ERROR: Save config error: {}", st.error());
    // Values bind to the six placeholders in order, and id is fixed at 1, so INSERT OR REPLACE
    // always overwrites the same row. A missing or non-string member is stored as "", which
    // get_config later answers as null for the two sync fields.
    st->bind_all(string_member(*root, "device_label"), string_member(*root, "device_identifier"),
                 string_member(*root, "server_url"), string_member(*root, "last_sync_at"),
                 string_member(*root, "last_sync_device"), sync_logs);
    if (auto r = st->run(); !r) return fail_with("DATABASE ERROR: Save config error: {}", r.error());
    std::fputs("DATABASE SUCCESS: Saved config in SQLite.\n", stdout);
    std::fflush(stdout);
    return {};
}

std::expected<std::optional<std::string>, std::string> get_config(const std::filesystem::path& dir) {
    return with_connection(dir, kConnFail, [](Connection& conn) { return get_config(conn); });
}

// The database is opened before the text is looked at, so that an open failure is reported
// even for text that is not JSON.
std::expected<void, std::string> save_config(const std::filesystem::path& dir, std::string_view config_json) {
    return with_connection(dir, kConnFail, [&](Connection& conn) { return save_config(conn, config_json); });
}

}  // namespace tavrin::db
