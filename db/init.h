// Start-up of the database: journal mode, every table, column migrations, the attempt-table
// rebuild and the reset of queue items left in processing.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "db/connection.h"

namespace tavrin::db {

// Brings the database in `app_data_dir` to the current schema. The error is the text that ends
// the start ("DATABASE ERROR: ...").
std::expected<void, std::string> init_db(const std::filesystem::path& app_data_dir);

// Whether exam_attempts' stored definition lacks the four-column key; a failed look-up is "no".
bool needs_attempts_rebuild(Connection& conn);

}  // namespace tavrin::db
