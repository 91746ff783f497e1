#pragma once
// Shared stream handles passed between the store, the stream factory and the transcoders.
#include <istream>
#include <memory>
#include <ostream>

namespace Vorm::Fs {

using InputStreamPtr = std::shared_ptr<std::istream>;
using OutputStreamPtr = std::shared_ptr<std::ostream>;

}  // namespace Vorm::Fs
