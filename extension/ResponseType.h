#pragma once
// Types of a ResponseMessage: "Fail" and "Success" end a request, any number of "Progress" and
// "Event" responses may come before.
#include <array>
#include <string>

namespace vormextension {

enum ResponseType : int {
    Fail = 0,
    Success = 1,
    Progress = 2,
    Event = 3,
};

// The "type" texts, indexed by ResponseType.
inline const std::array<std::string, 4> ResponseTypeNames{"Fail", "Success", "Progress", "Event"};

}  // namespace vormextension
