// What the offline collection screen may show a collector: which completed attempts exist,
// for which exam and class, and where each stands, never answers or candidates' names.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "records/command_results.h"

namespace tavrin::results {

// `ready_for_export` counts what the export would take (completed, neither uploaded nor
// exported, not held by a running upload), so the screen never promises results the export
// then refuses.
std::expected<records::CollectionSummary, std::string> get_minimal_collection_summary(
    const std::filesystem::path& dir);

}  // namespace tavrin::results
