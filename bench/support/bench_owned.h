#pragma once

// The owner of the objects the library hands out, from the tests' support,
// under the benchmark programs' namespace.

#include "repos_owned.h"

namespace benchsupport {

using repostest::Owned;
using repostest::Release;

}  // namespace benchsupport
