// The test process's resident memory, for checks that memory comes back.
#pragma once
#include <cstddef>
#include <optional>

namespace q7lantest {

// Bytes resident now; none where the system does not say.
std::optional<size_t> ResidentBytes();

}  // namespace q7lantest
