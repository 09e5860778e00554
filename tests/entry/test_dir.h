#pragma once

#include <filesystem>
#include <string>

#include "repos_test_support.h"

using repostest::readFile;
using repostest::writeFile;

// A fresh folder per test under the build tree's test folder.
inline std::filesystem::path freshTestDir() { return repostest::freshDir("entry"); }

inline int entriesIn(const std::filesystem::path& dir) {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}
