#include "platform/cef/webkit/RenderLibrary.h"

#include "platform/env/Environment.h"

std::string CefRenderLibraryFolder() {
    const auto program = vorm::platform::programFile();
    return (program.parent_path() / (program.filename().string() + "-render")).string();
}
