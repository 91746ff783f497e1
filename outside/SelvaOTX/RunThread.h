#pragma once
// Runs a function on a thread of its own with a large stack and waits for it: the interpreter
// recurses along the nesting of the document and the procedure calls.
#include <cstddef>
#include <functional>

namespace selvaotx::detail {

inline constexpr std::size_t RunStackBytes = 64u * 1024 * 1024;

// fn must not throw. Throws std::system_error when the thread cannot start.
void runOnLargeStack(const std::function<void()>& fn, std::size_t stackBytes = RunStackBytes);

}  // namespace selvaotx::detail
