#include "pduapi/LocalServerBackend.h"

namespace zorvpdu {

std::unique_ptr<LocalServerBackend> makeLocalServerBackend(uint16_t, Trace&) { return nullptr; }

}  // namespace zorvpdu
