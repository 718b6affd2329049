// A fresh scratch folder per test, under the build tree.
#pragma once
#include <filesystem>
#include <string>
#include <unistd.h>

inline std::string makeTestDir(const std::string& name) {
    std::string dir = std::string(BRENLA_TEST_TMP) + "/vx_" + name + "_" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}
