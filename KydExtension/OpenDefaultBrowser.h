#pragma once
// "OpenDefaultBrowser": opens "URL" (beginning with "http://" or "https://", case-sensitive) in
// the desktop's browser. Answers {"code": "33", "msg": ""} once the opener started, else the
// start's failure as {"code": system code, "msg": its sentence} (2 no opener, 5 not allowed,
// 31 other); another URL fails with the value {"code": "-1", "msg": "Invalid URL"}.
#include "extension/NativeMethodInterface.h"

namespace kyd {

class OpenDefaultBrowser : public vormextension::NativeMethodInterface {
public:
    COtxValue NativeMethod(const std::string& requestName, const COtxValue& id, const COtxValue& parameters) override;
};

}  // namespace kyd
