#pragma once
// "ChangeWindowState": hides ("windowState" 0) or shows (5) the web client's main window, the
// first main window of this process's grandparent (the client's browser process; this process
// is started by one of its render processes). Answers {}; every failure answers the one text
// "Failed to change window state (N)." and logs its cause ("Cannot find main window.",
// "Invalid_WindowState: Code(N) is not supported.").
#include "extension/NativeMethodInterface.h"

namespace kyd {

class ChangeWindowState : public vormextension::NativeMethodInterface {
public:
    COtxValue NativeMethod(const std::string& requestName, const COtxValue& id, const COtxValue& parameters) override;
};

}  // namespace kyd
