/*
 * Stores and checks the terminal's collection PIN and its counter of wrong entries, both in the
 * terminal's database. set_collection_pin trims and checks the PIN, hashes it with a fresh random
 * salt, replaces row 1 of cbt_admin_pin and resets the counter. verify_collection_pin reads the
 * counter first and answers a running lock without hashing anything, then checks the format,
 * re-hashes the entry with the stored salt and iteration count, and compares the two in constant
 * time. A match resets the counter and opens a session; a miss raises the count and may store a
 * lock end, which is written and compared on the database's own clock.
 */
#include "results/collection_pin.h"

#include <algorithm>
#include <optional>

#include "crypto/digest.h"
#include "crypto/random.h"
#include "db/connection.h"
#include "records/utf8.h"

namespace tavrin::results {
namespace {

namespace fs = std::filesystem;
using records::CollectionLockoutStatus;
using records::PinVerifyOutcome;

// Every connection this file opens reports its failure through this pattern.
constexpr const char* kConnPattern = "DB connection error: {}";
// Fixed parts of the hashed text; changing them invalidates every stored PIN.
constexpr std::string_view kHashPrefix = "tavrin:cbt:pin:";
// The first round hashes prefix, PIN, infix and salt; PIN 1234 with salt abc gives
// "tavrin:cbt:pin:1234:salt:abc".
constexpr std::string_view kHashInfix = ":salt:";

// The zero values stand for a counter that has never been written: no failures and no lock.
struct AttemptRow {
    std::int64_t failed_attempts = 0;
    bool locked = false;
    std::int64_t remaining_seconds = 0;
};

// The counter row; no row is no failures. The remaining time is worked out by the database
// against its own clock, the same one that wrote `locked_until`.
std::expected<AttemptRow, std::string> read_attempt_row(db::Connection& conn) {
    // The third column is the lock end minus now in whole seconds; strftime('%s') gives NULL for a
    // text that is not a time, so a NULL there beside a non-NULL lock end marks a damaged lock
    // end.
    auto st = db::Statement::prepare(
        conn,
        "SELECT failed_attempts, locked_until, "
        "CAST(strftime('%s', locked_until) AS INTEGER) - CAST(strftime('%s', 'now') AS INTEGER) "
        "FROM cbt_pin_attempts WHERE id = 1");
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    AttemptRow r;
    // No row means the counter has never been written, so the zeroed row is answered.
    if (!*row) return r;
    // SQLite reads a text, a fraction or a NULL as some integer (mostly 0): a damaged counter
    // would hand out fresh attempts, so it counts as one that cannot be read. The same for a
    // lock end that is not a time: it cannot tell whether the lock still holds.
    if (st->type(0) != SQLITE_INTEGER || st->int64(0) < 0)
        return std::unexpected(std::string("the failure count is not a whole number"));
    r.failed_attempts = st->int64(0);
    auto remaining = st->opt_int64(2);
    if (!st->is_null(1) && !remaining)
        return std::unexpected(std::string("the end of the lock is not a time"));
    // A lock counts only while its end is still ahead; an ended lock keeps the failure count, so
    // the next wrong entry goes on from it (five failures, lock over, one more wrong entry makes
    // six and 60 seconds).
    if (!st->is_null(1) && *remaining > 0) {
        r.locked = true;
        r.remaining_seconds = *remaining;
    }
    return r;
}

// Writes row 1 of the counter; `lock_seconds` 0 stores no lock. `failed_at` empty stores
// no failure time (a reset).
std::expected<void, std::string> write_attempt_row(db::Connection& conn, std::int64_t failures,
                                                   std::int64_t lock_seconds,
                                                   std::optional<std::string> failed_at,
                                                   const std::string& now) {
    // INSERT OR REPLACE keeps the counter to the single row 1; a NULL modifier makes strftime
    // answer NULL, which stores no lock end.
    auto st = db::Statement::prepare(
        conn,
        "INSERT OR REPLACE INTO cbt_pin_attempts (id, failed_attempts, locked_until, last_failed_at, updated_at) "
        "VALUES (1, ?, strftime('%Y-%m-%dT%H:%M:%SZ', 'now', ?), ?, ?)");
    if (!st) return std::unexpected(st.error());
    std::optional<std::string> modifier;
    // A 30-second lock becomes the modifier "+30 seconds", so the end is the database's now plus
    // 30 seconds.
    if (lock_seconds > 0) modifier = "+" + std::to_string(lock_seconds) + " seconds";
    st->bind_all(failures, modifier, failed_at, now);
    return st->run();
}

std::string locked_message(std::int64_t seconds) {
    return "Too many incorrect PIN attempts. Locked for " + std::to_string(seconds) + " seconds.";
}

PinVerifyOutcome locked_outcome(std::int64_t seconds) {
    return {false, true, seconds, 0, locked_message(seconds), std::nullopt};
}

}  // namespace

// Only ASCII digits pass, and the size is in bytes, so a multi-byte character makes the length
// wrong and fails.
bool is_well_formed_pin(std::string_view pin) {
    if (pin.size() != 4) return false;
    for (char c : pin)
        if (c < '0' || c > '9') return false;
    return true;
}

// Each later round i hashes the previous hex digest, the salt, the PIN and i in decimal; 3
// iterations give the first digest and rounds 1 and 2. A count of 1 or less leaves just the first
// digest, and a digest failure stops the chain and is returned.
std::expected<std::string, std::string> hash_collection_pin(std::string_view pin, std::string_view salt,
                                                            std::int64_t iterations) {
    std::string text;
    text.append(kHashPrefix).append(pin).append(kHashInfix).append(salt);
    auto h = crypto::sha256_hex(text);
    for (std::int64_t i = 1; h && i < iterations; ++i) {
        text.clear();
        text.append(*h).append(salt).append(pin).append(std::to_string(i));
        h = crypto::sha256_hex(text);
    }
    return h;
}

// With kMaxPinAttempts at 5: failures 1 to 4 give 0, 5 gives 30, 6 gives 60, 7 or more give 120.
std::int64_t lockout_seconds_for(std::int64_t failures) {
    if (failures < kMaxPinAttempts) return 0;
    if (failures == 5) return 30;
    if (failures == 6) return 60;
    return 120;
}

std::expected<bool, std::string> is_collection_pin_configured(const fs::path& dir) {
    auto conn = db::open_db_or(dir, kConnPattern);
    if (!conn) return std::unexpected(conn.error());
    auto count = db::query_int64(*conn, "SELECT COUNT(*) FROM cbt_admin_pin WHERE id = 1");
    // A count query that fails answers false rather than an error.
    return count && *count > 0;
}

std::expected<CollectionLockoutStatus, std::string> get_collection_lockout_status(const fs::path& dir) {
    auto configured = is_collection_pin_configured(dir);
    if (!configured) return std::unexpected(configured.error());
    CollectionLockoutStatus status;
    status.max_attempts = kMaxPinAttempts;
    // Without a PIN only max_attempts is filled in.
    if (!*configured) return status;
    status.is_configured = true;
    auto conn = db::open_db_or(dir, kConnPattern);
    if (!conn) return std::unexpected(conn.error());
    // Only a report for the dialog: an unreadable counter shows as unlocked here, while the
    // verification itself refuses to go on without it.
    auto row = read_attempt_row(*conn);
    if (!row) return status;
    status.failed_attempts = row->failed_attempts;
    status.is_locked = row->locked;
    status.remaining_lockout_seconds = row->remaining_seconds;
    return status;
}

std::expected<void, std::string> set_collection_pin(const fs::path& dir, std::string_view pin_text) {
    // The PIN is trimmed before the check, so " 1234 " is stored as 1234.
    auto pin = records::utf8::trim(pin_text);
    if (!is_well_formed_pin(pin)) return std::unexpected("Collection PIN must be exactly 4 numeric digits.");
    auto conn = db::open_db_or(dir, kConnPattern);
    if (!conn) return std::unexpected(conn.error());
    // 32 bytes from the system generator, kept in the stored form: 64 hexadecimal digits.
    auto salt = crypto::random_hex(32);
    if (!salt) return db::fail_with("Failed to save collection PIN: {}", salt.error());
    // The default iteration count is the one stored below, so verification repeats the same number
    // of rounds.
    auto hash = hash_collection_pin(pin, *salt);
    if (!hash) return db::fail_with("Failed to save collection PIN: {}", hash.error());
    // The timestamp comes from the database, the same clock that works out the lock ends.
    auto now = db::now_timestamp(*conn);
    auto st = db::Statement::prepare(
        *conn,
        "INSERT OR REPLACE INTO cbt_admin_pin (id, pin_hash, pin_salt, iterations, created_at, updated_at) "
        "VALUES (1, ?, ?, ?, ?, ?)");
    if (!st) return db::fail_with("Failed to save collection PIN: {}", st.error());
    st->bind_all(*hash, *salt, kPinHashIterations, now, now);
    if (auto r = st->run(); !r) return db::fail_with("Failed to save collection PIN: {}", r.error());
    // The new PIN stands even when the counter cannot be reset; verification then refuses
    // until it can be written.
    (void)write_attempt_row(*conn, 0, 0, std::nullopt, now);
    return {};
}

std::expected<PinVerifyOutcome, std::string> verify_collection_pin(const fs::path& dir, std::string_view pin_text,
                                                                   CollectionSessionSlot& sessions) {
    auto configured = is_collection_pin_configured(dir);
    if (!configured) return std::unexpected(configured.error());
    if (!*configured) return std::unexpected(kPinNotConfigured);

    auto conn = db::open_db_or(dir, kConnPattern);
    if (!conn) return std::unexpected(conn.error());
    auto counter = read_attempt_row(*conn);
    if (!counter) return db::fail_with("Failed to read the PIN attempt counter: {}", counter.error());
    // The lock is checked before the format, so any entry made during a lock gets the locked
    // answer and costs nothing.
    if (counter->locked) return locked_outcome(counter->remaining_seconds);

    auto pin = records::utf8::trim(pin_text);
    if (!is_well_formed_pin(pin)) {
        // A malformed entry is not counted as a failure; the remaining attempts are clamped at 0,
        // so seven stored failures after an ended lock show 0, not -2.
        return PinVerifyOutcome{false, false, 0, std::max<std::int64_t>(0, kMaxPinAttempts - counter->failed_attempts),
                                "PIN must consist of exactly four digits.", std::nullopt};
    }

    auto st = db::Statement::prepare(*conn, "SELECT pin_hash, pin_salt, iterations FROM cbt_admin_pin WHERE id = 1");
    if (!st) return std::unexpected("Failed to query stored PIN hash.");
    auto row = st->step();
    // A row with damaged column types is an error, so an entry is never compared against an empty
    // or missing hash.
    if (!row || !*row || st->type(0) != SQLITE_TEXT || st->type(1) != SQLITE_TEXT || st->type(2) != SQLITE_INTEGER)
        return std::unexpected("Failed to query stored PIN hash.");
    std::string stored_hash = st->text_or_empty(0);
    std::string salt = st->text_or_empty(1);
    std::int64_t iterations = st->int64(2);
    st->reset();
    // An iteration count below 1 is treated as a damaged row.
    if (iterations < 1) return std::unexpected("Failed to query stored PIN hash.");

    auto entered = hash_collection_pin(pin, salt, iterations);
    if (!entered) return std::unexpected(entered.error());
    // The comparison takes the same time however many leading characters match.
    bool equal = crypto::constant_time_equal(*entered, stored_hash);
    auto now = db::now_timestamp(*conn);
    if (equal) {
        // The counter is reset before the session opens; if the reset cannot be written, no
        // session is opened.
        if (auto w = write_attempt_row(*conn, 0, 0, std::nullopt, now); !w)
            return db::fail_with("Failed to reset the PIN attempt counter: {}", w.error());
        auto token = sessions.create();
        if (!token) return std::unexpected("Failed to open a collection session: the system random generator failed");
        return PinVerifyOutcome{true, false, 0, kMaxPinAttempts, "PIN verified successfully.", *token};
    }

    std::int64_t failures = counter->failed_attempts + 1;
    // Going from 4 to 5 failures stores a 30-second lock and answers locked at once; going from 3
    // to 4 answers "1 attempt(s) remaining".
    std::int64_t lock = lockout_seconds_for(failures);
    if (auto w = write_attempt_row(*conn, failures, lock, now, now); !w)
        return db::fail_with("Failed to record the wrong PIN attempt: {}", w.error());
    if (lock > 0) return locked_outcome(lock);
    // The lock is 0 here, so failures is below the maximum and at least one attempt remains.
    std::int64_t remaining = kMaxPinAttempts - failures;
    return PinVerifyOutcome{false, false, 0, remaining,
                            "Incorrect PIN. " + std::to_string(remaining) + " attempt(s) remaining.", std::nullopt};
}

}  // namespace tavrin::results
