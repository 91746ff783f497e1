#pragma once
// The whole of the sequence runtime's main: options, logs, the extension link on standard input
// and output, the runtime object, the receive loop and the tear-down.
#include <string>

#include "RuntimeLibrary/RuntimeOptions.h"

namespace vorm {

// Returns the exit code: 0 after "-h" and after the link has ended, 1 when the runtime object
// cannot be created.
int RuntimeMain(int argc, char* argv[]);

// Serves the extension link on the two descriptors (owned from here on) until it ends, then
// tears down: cancels running sequences, releases the runtime object, stops and joins the
// workers. Returns 0, or 1 when the runtime object cannot be created.
int ServeExtensionLink(int readDescriptor, int writeDescriptor, const RuntimeOptions& options,
                       const std::string& pduOptions);

}  // namespace vorm
