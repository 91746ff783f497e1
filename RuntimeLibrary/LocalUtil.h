#pragma once
// Helpers every controller shares: the command interface from a weak reference, another
// controller by its object name, and the unit specification read from a file beside the program.
#include <memory>
#include <stdexcept>
#include <string>

#include "extension/CommandInterface.h"

namespace vorm {

// The command interface; throws "No host interface" when it no longer exists.
std::shared_ptr<vormextension::CommandInterface> GetHostInterface(
    const std::weak_ptr<vormextension::CommandInterface>& host);

// Throws std::runtime_error NotDeliveredText unless every response sent so far through commands
// went out (CommandInterface::responsesDelivered, with flush as given): a request whose peer is
// gone ends, and does nothing on the belief that the peer has what was sent.
void RequireDelivered(vormextension::CommandInterface& commands, bool flush);

// The object registered under name, as a T. Throws "Unknown object: " + name when none is
// registered and name + " object not available" when it is not a T.
template <class T>
std::shared_ptr<T> GetObject(const std::shared_ptr<vormextension::CommandInterface>& commands,
                             const std::string& name) {
    std::shared_ptr<T> object = std::dynamic_pointer_cast<T>(commands->getObject(name));
    if (!object) throw std::runtime_error(name + " object not available");
    return object;
}

// Replaces the process's unit specification with the file reference names: a path beside the
// program's own file, or a path starting with "/" as it is. Throws "Unit spec not found at
// path " + path when the file cannot be opened, and the value library's error when it cannot be
// read.
void LoadUnitSpecFromFileRef(const std::string& fileReference);

}  // namespace vorm
