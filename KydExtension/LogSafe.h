#pragma once
// A request value as it may stand in a log line: control characters and bytes from 0x7F up as
// \xNN, cut after 256 bytes with "...(n bytes)" appended.
#include <string>

namespace kyd {

std::string LogSafe(const std::string& value);

}  // namespace kyd
