// A fresh, initialised data directory per test, plus small SQL helpers to set up and inspect
// the tables the way a test wants to see them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "db/connection.h"
#include "records/attempt.h"

namespace tavrin::attempts::testing {

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::filesystem::path& dir() const { return dir_; }

    // Registers the terminal with that identifier.
    void register_terminal(const std::string& terminal_uuid);
    // Runs statements on a connection of its own; fails the test on error.
    void exec(const std::string& sql);
    // First column of the first row as text ("NULL" for NULL, "<none>" without a row).
    std::string value(const std::string& sql);
    std::int64_t count(const std::string& sql);

    std::filesystem::path dir_;
};

// An attempt as the exam player sends it while the candidate works.
records::LocalAttempt running_attempt(std::int64_t student, std::int64_t exam,
                                      std::optional<std::int64_t> number = std::nullopt,
                                      std::optional<std::string> component = std::nullopt,
                                      std::string started_at = "2025-03-01T09:15:00.000Z");
// The same attempt, submitted.
records::LocalAttempt completed_attempt(std::int64_t student, std::int64_t exam,
                                        std::optional<std::int64_t> number = std::nullopt,
                                        std::optional<std::string> component = std::nullopt,
                                        std::string started_at = "2025-03-01T09:15:00.000Z");

}  // namespace tavrin::attempts::testing
