#pragma once

// The unified schema this library creates: major 5, minor 13.
inline constexpr int REPOS_MAJOR_VERSION = 5;
inline constexpr int REPOS_MINOR_VERSION = 13;
