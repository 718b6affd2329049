// A fresh folder per test under the build's test folder.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// The folder name joins the suite, the test and the process id, so different tests and concurrent
// runs do not share a folder. A folder left from an earlier run is removed first.
inline std::string scratchFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string dir = std::string(BRENLA_TEST_TMP) + "/control_" + info->test_suite_name() + "_" + info->name() +
                      "_" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Reads the whole file as bytes. A missing file gives an empty string.
inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates or overwrites the file. The temporary stream is flushed and closed at the end of the
// statement.
inline void spill(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}
