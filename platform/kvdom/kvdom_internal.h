#pragma once

#include <cstddef>
#include <string_view>

// 1-based line and column (in characters) of a byte offset of text, for the
// reasons the readers give.
void kvdomLineAndColumn(std::string_view text, std::ptrdiff_t offset, int* line, int* column);
