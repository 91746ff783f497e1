/*
 * Either construction ends with the library loaded and its entry table filled, or it throws; keep
 * this object alive as long as its entries are called.
 */
#include "KydExtension/QuendaLibrary.h"

#include <stdexcept>
#include <string>

namespace kyd {

QuendaLibrary::QuendaLibrary() : library_("Quenda.dll") {
    if (!library_) throw std::runtime_error("Cannot load the flashware library: " + library_.error());
    const auto entry = reinterpret_cast<K8EntryFunction>(library_.symbol("fnK8"));
    if (!entry) throw std::runtime_error(library_.path() + " does not contain method: fnK8");
    entries_ = entry();
}

}  // namespace kyd
