#pragma once
// A registered request name whose method this build does not serve yet: every request fails with
// requestName + " is not available in this build of KydExtension".
#include "extension/NativeMethodInterface.h"

namespace kyd {

class PendingMethod : public vormextension::NativeMethodInterface {
public:
    COtxValue NativeMethod(const std::string& requestName, const COtxValue& id, const COtxValue& parameters) override;
};

}  // namespace kyd
