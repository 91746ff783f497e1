#include "KydExtension/UnfinishedUndo.h"

#include <iterator>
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

FileIdentity IdentityOf(const struct stat& status) {
    return {status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
}

std::vector<UndoStep> TakeUndoIf(const std::function<bool(const UndoStep&)>& done) {
    const std::lock_guard<std::mutex> lock(guard);
    std::vector<UndoStep> taken;
    for (auto volume = kept.begin(); volume != kept.end();) {
        std::vector<UndoStep>& steps = volume->second;
        std::vector<UndoStep> staying;
        for (UndoStep& step : steps) (done(step) ? taken : staying).push_back(std::move(step));
        steps = std::move(staying);
        volume = steps.empty() ? kept.erase(volume) : std::next(volume);
    }
    return taken;
}

std::vector<UndoStep> CopiesToPutBack() {
    const std::lock_guard<std::mutex> lock(guard);
    std::vector<UndoStep> putBacks;
    for (const auto& [volume, steps] : kept)
        for (const UndoStep& step : steps)
            if (step.kind == UndoStep::Kind::PutBack) putBacks.push_back(step);
    return putBacks;
}

}  // namespace kyd
