/*
 * Fills a two-entry map in which the code is a string too: -5 is stored as "-5", not as a number.
 */
#include "KydExtension/CodeMessageResult.h"

#include <map>

namespace kyd {

COtxValue CodeMessageResult(long long code, const std::string& message) {
    std::map<COtxValue, COtxValue> map;
    map[COtxString("code")] = COtxString(std::to_string(code));
    map[COtxString("msg")] = COtxString(message);
    return COtxMap(map);
}

}  // namespace kyd
