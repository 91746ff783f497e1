#pragma once
// The map {"code": decimal text, "msg": text} that several methods return, or throw as a value
// to fail with it.
#include <string>

#include "outside/Valdex/COtxValue.h"

namespace kyd {

COtxValue CodeMessageResult(long long code, const std::string& message);

}  // namespace kyd
