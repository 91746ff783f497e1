/*
 * Makes CSimuBackend the back end, so callers depend on the interface alone.
 */
#include "pduapi/LocalServerBackend.h"

#include "pduapi/SimuBackend.h"

namespace zorvpdu {

std::unique_ptr<LocalServerBackend> makeLocalServerBackend(uint16_t port, Trace& trace, IssuedItems& issued) {
    return std::make_unique<CSimuBackend>(port, trace, issued);
}

}  // namespace zorvpdu
