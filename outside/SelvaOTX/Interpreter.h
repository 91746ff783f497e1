#pragma once
// One run of a procedure: globals, the procedure's frame from the parameter map, the flow, and
// the map of out- and inout-parameters.
#include <string>

#include "outside/SelvaOTX/OtxModel.h"

namespace selvaotx::detail {

// Throws OTXSequenceException when the procedure or the parameters do not fit the document,
// OTXRuntimeException when the run fails (an uncaught exception, cancel, the call depth).
COtxValue runProcedure(const Document& doc, const Services& services, RunControl& control, const std::string& procedure,
                       const COtxValue& parameters);

}  // namespace selvaotx::detail
