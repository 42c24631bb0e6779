// Collection PIN, collection session and the collector's summary: thin bodies over results/.
#include <filesystem>
#include <string>

#include "app/commands.h"
#include "records/command_results.h"
#include "results/collection_pin.h"
#include "results/collection_session.h"
#include "results/collection_summary.h"

namespace tavrin::app {
namespace {

namespace fs = std::filesystem;
namespace rs = tavrin::results;

// Answers true whenever the store accepts the PIN; any rejection reaches the page as the store's
// error text, never as false.
CommandResult db_set_collection_pin(const fs::path& dir, std::string pin) {
    if (auto r = rs::set_collection_pin(dir, pin); !r) return fail(r.error());
    return ok_bool(true);
}

// Only a store failure becomes an error; otherwise the page gets the configured flag as a JSON
// boolean.
CommandResult db_is_collection_pin_configured(const fs::path& dir) {
    auto configured = rs::is_collection_pin_configured(dir);
    if (!configured) return fail(configured.error());
    return ok_bool(*configured);
}

// The lockout state is serialized as JSON for the page to read.
CommandResult db_get_collection_lockout_status(const fs::path& dir) {
    auto status = rs::get_collection_lockout_status(dir);
    if (!status) return fail(status.error());
    return ok_json(records::serialize_collection_lockout_status(*status));
}

// The verification outcome is answered as JSON; only a failure of the store itself becomes an
// error.
CommandResult db_verify_collection_pin(const fs::path& dir, std::string pin) {
    auto outcome = rs::verify_collection_pin(dir, pin);
    if (!outcome) return fail(outcome.error());
    return ok_json(records::serialize_pin_verify_outcome(*outcome));
}

// Takes the handle instead of a data directory, since the check goes to collection_session() alone
// and never resolves the directory.
CommandResult db_validate_collection_session(const AppHandle&, std::string token) {
    return ok_bool(rs::collection_session().validate(token));
}

// Clearing cannot fail here, so the answer is always null.
CommandResult db_clear_collection_session(const AppHandle&) {
    rs::collection_session().clear();
    return ok_null();
}

CommandResult db_get_minimal_collection_summary(const fs::path& dir) {
    auto summary = rs::get_minimal_collection_summary(dir);
    if (!summary) return fail(summary.error());
    return ok_json(records::serialize_collection_summary(*summary));
}

}  // namespace

// The two session commands are registered with bodies taking the handle; the others get the data
// directory.
void register_collection_commands(Dispatcher& d) {
    d.add<std::string>("db_set_collection_pin", {"pin"}, &db_set_collection_pin);
    d.add<>("db_is_collection_pin_configured", {}, &db_is_collection_pin_configured);
    d.add<>("db_get_collection_lockout_status", {}, &db_get_collection_lockout_status);
    d.add<std::string>("db_verify_collection_pin", {"pin"}, &db_verify_collection_pin);
    d.add<std::string>("db_validate_collection_session", {"token"}, &db_validate_collection_session);
    d.add<>("db_clear_collection_session", {}, &db_clear_collection_session);
    d.add<>("db_get_minimal_collection_summary", {}, &db_get_minimal_collection_summary);
}

}  // namespace tavrin::app
