// A fresh scratch folder per test, under the build tree.
#pragma once
#include <filesystem>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

inline std::string makeScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string dir = std::string(BRENLA_TEST_TMP) + "/library_" + info->test_suite_name() + "_" +
                      info->name() + "_" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}
