#include "KydExtension/UnfinishedUndo.h"

#include <map>
#include <mutex>

namespace kyd {

namespace {

std::mutex guard;
std::map<std::string, std::vector<UndoStep>> kept;

}  // namespace

void RememberUndo(const std::string& volume, const std::vector<UndoStep>& steps) {
    if (steps.empty()) return;
    const std::lock_guard<std::mutex> lock(guard);
    std::vector<UndoStep>& forVolume = kept[volume];
    forVolume.insert(forVolume.end(), steps.begin(), steps.end());
}

std::vector<UndoStep> TakeUndo(const std::string& volume) {
    const std::lock_guard<std::mutex> lock(guard);
    const auto found = kept.find(volume);
    if (found == kept.end()) return {};
    std::vector<UndoStep> steps = std::move(found->second);
    kept.erase(found);
    return steps;
}

std::vector<std::string> CopiesToPutBack() {
    const std::lock_guard<std::mutex> lock(guard);
    std::vector<std::string> names;
    for (const auto& [volume, steps] : kept)
        for (const UndoStep& step : steps)
            if (step.kind == UndoStep::Kind::PutBack) names.push_back(step.name);
    return names;
}

}  // namespace kyd
