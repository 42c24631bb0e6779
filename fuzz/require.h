// The fuzz targets' own checks: a broken property ends the run like a crash, so libFuzzer
// keeps the input.
#pragma once

#include <cstdlib>

namespace tavrin::fuzz {

inline void require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace tavrin::fuzz
