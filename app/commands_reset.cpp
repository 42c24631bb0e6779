// Terminal reset commands: the safety report and the reset itself.
#include <cstdint>
#include <string>

#include "app/commands.h"
#include "deployment/reset.h"
#include "results/collection_session.h"

namespace tavrin::app {
namespace {

namespace dep = tavrin::deployment;

CommandResult db_check_reset_safety(const AppHandle& app) {
    auto dir = resolve_app_data_dir(app);
    if (!dir) return fail(dir.error());
    auto r = dep::check_reset_safety(*dir);
    if (!r) return fail(r.error());
    return ok_json(records::serialize_reset_safety_report(*r));
}

CommandResult db_reset_terminal(const AppHandle& app, std::string confirmation_phrase, std::int64_t admin_id,
                                std::string admin_role) {
    auto dir = resolve_app_data_dir(app);
    if (!dir) return fail(dir.error());
    auto r = dep::reset_terminal(*dir, admin_id, admin_role, confirmation_phrase);
    // A collector's session must not outlive the school whose results it was opened for, and
    // that school is gone once the deletion committed, even when its files are left to the
    // next start.
    if (r || r.error().starts_with(dep::kResetIncomplete)) results::collection_session().clear();
    if (!r) return fail(r.error());
    return ok_null();
}

}  // namespace

void register_reset_commands(Dispatcher& d) {
    d.add<>("db_check_reset_safety", {}, &db_check_reset_safety);
    d.add<std::string, std::int64_t, std::string>("db_reset_terminal", {"confirmationPhrase", "adminId", "adminRole"},
                                                  &db_reset_terminal);
}

}  // namespace tavrin::app
