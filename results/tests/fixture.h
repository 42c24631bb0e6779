// A fresh, initialised data directory per test and small SQL helpers for arranging rows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace tavrin::results::testing {

class DataDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::filesystem::path& dir() const { return dir_; }
    // Runs statements on a connection of its own; fails the test on error.
    void exec(const std::string& sql);
    // First column of the first row as text ("NULL" for NULL, "<none>" without a row).
    std::string value(const std::string& sql);

    std::filesystem::path dir_;
};

}  // namespace tavrin::results::testing
