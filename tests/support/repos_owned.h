#pragma once

// Every object the library hands out is given back with its own release():
// the one owner the tests, the benchmark programs and the kill trials hold
// them in.

#include <memory>

namespace repostest {

struct Release {
    template <class T>
    void operator()(T* object) const {
        object->release();
    }
};
template <class T>
using Owned = std::unique_ptr<T, Release>;

}  // namespace repostest
