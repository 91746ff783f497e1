// An undo record as a volume may hold it: whatever the bytes, it is refused with a reason or read
// into steps that stay inside the volume and that read back the same once written again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "KydExtension/UnfinishedUndo.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool staysInside(const std::string& name) {
    return name != "." && name != ".." && name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<kyd::UndoStep> steps;
    std::string error;
    if (!kyd::ParseUndoRecord(text, steps, error)) {
        check(!error.empty());
        return 0;
    }
    for (const kyd::UndoStep& step : steps) {
        check(!step.name.empty() && staysInside(step.name));
        check(step.folder.empty() || step.folder.back() == '/');
        check(step.folder.find("/../") == std::string::npos && !step.folder.starts_with("../") &&
              !step.folder.starts_with("/"));
    }
    std::vector<kyd::UndoStep> again;
    check(kyd::ParseUndoRecord(kyd::FormatUndoRecord(steps), again, error));
    check(again == steps);
    return 0;
}
