// Start-up of the database: journal mode, every table, column migrations, the attempt-table
// rebuild and the reset of queue items left in processing.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tavrin::db {

std::expected<void, std::string> init_db(const std::filesystem::path& app_data_dir);

}  // namespace tavrin::db
