// Configuration, school data and terminal identity commands: each body takes the data
// directory (resolved by the dispatcher), calls one store operation and shapes its answer;
// every rule on content lives in the store.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "app/commands.h"
#include "db/config_store.h"
#include "db/school_store.h"
#include "db/terminal_store.h"
#include "deployment/reset.h"
#include "records/command_results.h"
#include "records/school_data.h"

namespace tavrin::app {
namespace {

namespace fs = std::filesystem;

// Answered by db_save_sync_payload when finish_reset_before_setup reports that it had a reset to
// finish.
constexpr const char* kSchoolDataAfterReset =
    "The terminal reset under way was finished first, and this school data was not saved: it may be the previous "
    "school's. Fetch the school data again.";

// Three outcomes: the store's error, null when no configuration was saved, or the stored text
// wrapped in a JSON string.
CommandResult db_get_config(const fs::path& dir) {
    auto config = db::get_config(dir);
    if (!config) return fail(config.error());
    if (!*config) return ok_null();
    // The page parses the configuration itself: it travels as a JSON string.
    return ok_string(**config);
}

CommandResult db_save_config(const fs::path& dir, std::string config_json) {
    if (auto r = db::save_config(dir, config_json); !r) return fail(r.error());
    return ok_null();
}

// Shared by initialize_terminal and update_terminal_identity, which both answer the identity
// record as JSON or the store's error.
CommandResult identity_answer(const std::expected<records::TerminalIdentity, std::string>& r) {
    if (!r) return fail(r.error());
    return ok_json(records::serialize_terminal_identity(*r));
}

// Null when no identity has been registered yet.
CommandResult get_terminal_identity(const fs::path& dir) {
    auto r = db::load_terminal_identity(dir);
    if (!r) return fail(r.error());
    if (!*r) return ok_null();
    return ok_json(records::serialize_terminal_identity(**r));
}

// Any reset under way is finished first, and a failure there stops the registration. Unlike
// db_save_sync_payload, a reset that was finished does not refuse the new identity.
CommandResult initialize_terminal(const fs::path& dir, std::string terminal_uuid, std::string terminal_label,
                                  std::optional<std::string> terminal_location) {
    if (auto r = deployment::finish_reset_before_setup(dir); !r) return fail(r.error());
    // The optional string becomes an optional view of terminal_location, which lives until this
    // body returns.
    std::optional<std::string_view> location;
    if (terminal_location) location = *terminal_location;
    return identity_answer(db::register_terminal(dir, terminal_uuid, terminal_label, location));
}

CommandResult update_terminal_identity(const fs::path& dir, std::string terminal_label,
                                       std::optional<std::string> terminal_location) {
    std::optional<std::string_view> location;
    if (terminal_location) location = *terminal_location;
    return identity_answer(db::edit_terminal_identity(dir, terminal_label, location));
}

// Order: create the data directory, parse the payload, finish any reset, then save. The directory
// is created before the store is asked for anything.
CommandResult db_save_sync_payload(const fs::path& dir, std::string payload_json) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(ec.message());
    auto payload = records::deserialize_sync_payload(payload_json);
    if (!payload) {
        std::string text = "DATABASE ERROR: Failed to parse sync payload JSON: " + payload.error();
        // A parse failure is also printed to stderr and flushed before it is answered.
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
        return fail(std::move(text));
    }
    // The page stores its copy of the school data file at a start that finds none in the
    // database; while a reset is under way that copy may be the previous school's.
    auto finished = deployment::finish_reset_before_setup(dir);
    if (!finished) return fail(finished.error());
    // A payload that parsed is still refused when a reset was finished just now, because it may be
    // the previous school's.
    if (*finished) return fail(kSchoolDataAfterReset);
    if (auto r = db::save_sync_payload(dir, std::move(*payload)); !r) return fail(r.error());
    // Success is a fixed message answered as a JSON string, not null.
    return ok_string("DATABASE SUCCESS: Sync payload written to SQLite successfully.");
}

CommandResult db_get_school_data(const fs::path& dir) {
    auto data = db::get_school_data(dir);
    if (!data) return fail(data.error());
    if (!*data) return ok_null();
    // Like the configuration, the set travels as JSON text inside a JSON string.
    return ok_string(records::serialize_sync_payload(**data));
}

// Each exam's question list also travels as JSON text inside a JSON string.
CommandResult db_get_mcq_questions(const fs::path& dir, std::int64_t exam_id) {
    auto list = db::get_mcq_questions(dir, exam_id);
    if (!list) return fail(list.error());
    return ok_string(records::serialize_mcq_question_list(*list));
}

CommandResult db_get_essay_questions(const fs::path& dir, std::int64_t exam_id) {
    auto list = db::get_essay_questions(dir, exam_id);
    if (!list) return fail(list.error());
    return ok_string(records::serialize_essay_question_list(*list));
}

}  // namespace

// Registration maps each command name and its camelCase argument keys onto the bodies above.
void register_config_commands(Dispatcher& d) {
    d.add<>("db_get_config", {}, &db_get_config);
    d.add<std::string>("db_save_config", {"configJson"}, &db_save_config);
    d.add<std::string>("db_save_sync_payload", {"payloadJson"}, &db_save_sync_payload);
    d.add<>("db_get_school_data", {}, &db_get_school_data);
    d.add<std::int64_t>("db_get_mcq_questions", {"examId"}, &db_get_mcq_questions);
    d.add<std::int64_t>("db_get_essay_questions", {"examId"}, &db_get_essay_questions);
    d.add<>("get_terminal_identity", {}, &get_terminal_identity);
    d.add<std::string, std::string, std::optional<std::string>>(
        "initialize_terminal", {"terminalUuid", "terminalLabel", "terminalLocation"}, &initialize_terminal);
    d.add<std::string, std::optional<std::string>>("update_terminal_identity", {"terminalLabel", "terminalLocation"},
                                                   &update_terminal_identity);
}

}  // namespace tavrin::app
