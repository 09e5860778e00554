#pragma once

// Every object the library hands out is given back with its own release():
// the one owner the benchmark programs and the kill trials hold them in.

#include <memory>

namespace benchsupport {

struct Release {
    template <class T>
    void operator()(T* object) const {
        object->release();
    }
};
template <class T>
using Owned = std::unique_ptr<T, Release>;

}  // namespace benchsupport
