/*
 * Fails each request by throwing an error that names it, without reading id or parameters.
 */
#include "KydExtension/PendingMethod.h"

#include <stdexcept>

namespace kyd {

COtxValue PendingMethod::NativeMethod(const std::string& requestName, const COtxValue&, const COtxValue&) {
    throw std::runtime_error(requestName + " is not available in this build of KydExtension");
}

}  // namespace kyd
