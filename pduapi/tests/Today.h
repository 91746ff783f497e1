#pragma once
// Today's local date as the dated trace file names it: "YYMMDD".
#include <ctime>
#include <string>

namespace zorvtest {

inline std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    ::localtime_r(&now, &t);
    char text[16];
    std::strftime(text, sizeof text, "%y%m%d", &t);
    return text;
}

}  // namespace zorvtest
