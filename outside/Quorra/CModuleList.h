#pragma once
// The modules of the selected D-PDU API implementation, in the order it lists them.
#include <vector>

#include "outside/Quorra/CModuleData.h"

namespace ComInterface {

class CModuleList {
public:
    explicit CModuleList(std::vector<CModuleData> modules = {}) : modules_(std::move(modules)) {}

    unsigned Size() const { return static_cast<unsigned>(modules_.size()); }
    // Throws std::out_of_range for an index at or past Size().
    const CModuleData& ModuleData(unsigned index) const { return modules_.at(index); }

private:
    std::vector<CModuleData> modules_;
};

}  // namespace ComInterface
