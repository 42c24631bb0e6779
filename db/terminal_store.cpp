/*
 * Keeps the single terminal identity, row 1 of cbt_terminal, and mirrors its label and identifier
 * into cbt_config row 1 when that row exists. Each operation works on an open connection, and each
 * has a directory form that opens a connection for the one call through with_connection.
 * register_terminal trims and checks its inputs, reads the current row through
 * load_terminal_identity to keep the first registered_at, then overwrites the row.
 * edit_terminal_identity needs a stored row, changes only label, location and updated_at, and
 * returns the loaded identity with those fields replaced. Timestamps come from now_timestamp on
 * the same connection, and a success line is printed only after the identity row is stored.
 */
#include "db/terminal_store.h"

#include <cstdio>

#include "db/columns.h"
#include "db/connection.h"
#include "records/utf8.h"

namespace tavrin::db {
namespace {

// Open-failure template shared by the three directory forms; the "{}" takes the engine's open
// error, so a missing directory gives "DATABASE ERROR: DB conn fail: unable to open database
// file".
constexpr const char* kConnFail = "DATABASE ERROR: DB conn fail: {}";

// An absent location and one that trims to nothing both become nullopt, which binds as NULL, so a
// blank location clears a stored one; " Lab 2 " becomes "Lab 2" and "   " becomes nullopt.
std::optional<std::string> trimmed_location(std::optional<std::string_view> location) {
    if (!location) return std::nullopt;
    std::string_view t = records::utf8::trim(*location);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// Flushed at once so the line shows up right away even when stdout is buffered, for example when
// it is piped.
void print_line(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

// Reads only row id 1. No row gives an empty optional rather than an error. A prepare failure
// returns the engine text unworded, while a step or column failure is worded with kQueryFail.
std::expected<std::optional<TerminalIdentity>, std::string> load_terminal_identity(Connection& conn) {
    auto st = Statement::prepare(conn,
        "SELECT terminal_uuid, terminal_label, terminal_location, registered_at, updated_at "
        "FROM cbt_terminal WHERE id = 1 LIMIT 1");
    if (!st) return std::unexpected(st.error());
    constexpr const char* kQueryFail = "DATABASE ERROR: Failed to query terminal identity: {}";
    auto row = st->step();
    if (!row) return fail_with(kQueryFail, row.error());
    // An unregistered terminal is a success with nothing in it; callers tell the two cases apart
    // through the optional.
    if (!*row) return std::optional<TerminalIdentity>{};

    auto uuid = col::text(*st, 0);
    if (!uuid) return fail_with(kQueryFail, uuid.error());
    auto label = col::text(*st, 1);
    if (!label) return fail_with(kQueryFail, label.error());
    // Location is the one column read as optional, so a NULL there becomes nullopt in the
    // identity.
    auto location = col::opt_text(*st, 2);
    if (!location) return fail_with(kQueryFail, location.error());
    auto registered = col::text(*st, 3);
    if (!registered) return fail_with(kQueryFail, registered.error());
    auto updated = col::text(*st, 4);
    if (!updated) return fail_with(kQueryFail, updated.error());

    TerminalIdentity id;
    id.terminal_uuid = std::move(*uuid);
    id.terminal_label = std::move(*label);
    id.terminal_location = std::move(*location);
    id.registered_at = std::move(*registered);
    id.updated_at = std::move(*updated);
    return std::optional<TerminalIdentity>(std::move(id));
}

std::expected<TerminalIdentity, std::string> register_terminal(Connection& conn, std::string_view terminal_uuid,
                                                               std::string_view label,
                                                               std::optional<std::string_view> location) {
    // Trimming comes before the checks, so a label of only spaces is rejected as empty, and the
    // stored values never carry outer whitespace.
    const std::string uuid(records::utf8::trim(terminal_uuid));
    const std::string name(records::utf8::trim(label));
    const std::optional<std::string> place = trimmed_location(location);
    if (uuid.empty()) return std::unexpected(std::string("Terminal UUID cannot be empty."));
    if (name.empty()) return std::unexpected(std::string("Terminal label/name is required."));

    // now_timestamp always returns a text (a fixed fallback when the engine cannot answer), so
    // there is no error to check.
    const std::string now = now_timestamp(conn);
    auto current = load_terminal_identity(conn);
    if (!current) return std::unexpected(current.error());
    // A repeated registration keeps the first registered_at. A first registration at T stores
    // registered_at = updated_at = T; registering again at T2 stores registered_at T and
    // updated_at T2.
    const std::string registered_at = *current ? (*current)->registered_at : now;

    // The fixed id 1 makes a second registration replace the row instead of adding one, and every
    // column, location included, is overwritten.
    auto st = Statement::prepare(conn,
        "INSERT OR REPLACE INTO cbt_terminal (id, terminal_uuid, terminal_label, terminal_location, registered_at, "
        "updated_at)\n         VALUES (1, ?, ?, ?, ?, ?)");
    constexpr const char* kSaveFail = "DATABASE ERROR: Failed to save terminal identity: {}";
    if (!st) return fail_with(kSaveFail, st.error());
    st->bind_all(uuid, name, place, registered_at, now);
    if (auto r = st->run(); !r) return fail_with(kSaveFail, r.error());

    // The configuration row mirrors the identity for the page; it is never created here, and a
    // stale mirror does not undo a registration that has been stored.
    if (auto mirror = Statement::prepare(conn,
            "UPDATE cbt_config SET device_identifier = ?, device_label = ? WHERE id = 1")) {
        mirror->bind_all(uuid, name);
        (void)mirror->run();
    }
    // Printed only after the identity row is stored; the mirror update above has no effect on
    // whether it prints.
    print_line("DATABASE SUCCESS: Registered terminal: " + name + " (" + uuid + ")");

    // Built from the bound values instead of being read back, so it matches what the INSERT
    // stored.
    TerminalIdentity id;
    id.terminal_uuid = uuid;
    id.terminal_label = name;
    id.terminal_location = place;
    id.registered_at = registered_at;
    id.updated_at = now;
    return id;
}

std::expected<TerminalIdentity, std::string> edit_terminal_identity(Connection& conn, std::string_view label,
                                                                    std::optional<std::string_view> location) {
    // Loaded first because the UPDATE below would silently touch no rows on an unregistered
    // terminal; this way the caller gets the ask-to-register error instead.
    auto current = load_terminal_identity(conn);
    if (!current) return std::unexpected(current.error());
    if (!*current)
        return std::unexpected(
            std::string("Terminal has not been initialized yet. Please complete registration first."));

    const std::string name(records::utf8::trim(label));
    const std::optional<std::string> place = trimmed_location(location);
    if (name.empty()) return std::unexpected(std::string("Terminal label/name cannot be empty."));

    // Only label, location and updated_at change; terminal_uuid and registered_at keep their
    // stored values.
    const std::string now = now_timestamp(conn);
    auto st = Statement::prepare(conn,
        "UPDATE cbt_terminal SET terminal_label = ?, terminal_location = ?, updated_at = ? WHERE id = 1");
    constexpr const char* kUpdateFail = "DATABASE ERROR: Failed to update terminal identity: {}";
    if (!st) return fail_with(kUpdateFail, st.error());
    st->bind_all(name, place, now);
    if (auto r = st->run(); !r) return fail_with(kUpdateFail, r.error());

    // Only the label is mirrored here, and a failure of this update is ignored, as in
    // registration.
    if (auto mirror = Statement::prepare(conn, "UPDATE cbt_config SET device_label = ? WHERE id = 1")) {
        mirror->bind(1, name);
        (void)mirror->run();
    }
    print_line("DATABASE SUCCESS: Updated terminal label to: " + name);

    // Starts from the loaded row so that uuid and registered_at come back unchanged; current is
    // moved from and not used afterwards.
    TerminalIdentity id = std::move(**current);
    id.terminal_label = name;
    id.terminal_location = place;
    id.updated_at = now;
    return id;
}

std::expected<std::optional<TerminalIdentity>, std::string> load_terminal_identity(
    const std::filesystem::path& dir) {
    // Opens a connection for this call only; an open failure is worded with kConnFail, and
    // anything else is the connection form's own result.
    return with_connection(dir, kConnFail, [](Connection& conn) { return load_terminal_identity(conn); });
}

std::expected<TerminalIdentity, std::string> register_terminal(const std::filesystem::path& dir,
                                                               std::string_view terminal_uuid,
                                                               std::string_view label,
                                                               std::optional<std::string_view> location) {
    // Capturing by reference is enough because with_connection runs the lambda before returning,
    // while the views are still alive.
    return with_connection(dir, kConnFail, [&](Connection& conn) {
        return register_terminal(conn, terminal_uuid, label, location);
    });
}

std::expected<TerminalIdentity, std::string> edit_terminal_identity(const std::filesystem::path& dir,
                                                                    std::string_view label,
                                                                    std::optional<std::string_view> location) {
    return with_connection(dir, kConnFail,
                           [&](Connection& conn) { return edit_terminal_identity(conn, label, location); });
}

}  // namespace tavrin::db
