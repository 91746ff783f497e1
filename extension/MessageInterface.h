#pragma once
// Framing and receive side of an extension link.
#include <memory>

#include "extension/CommandInterface.h"
#include "extension/CommandResponseInterface.h"

namespace vormextension {

class MessageInterface : public CommandResponseInterface {
public:
    void sendMessage(const COtxValue& message) override = 0;
    virtual ~MessageInterface() = default;
    // Runs the receive loop until the link ends; hands complete requests to commands.
    virtual bool receiveRequests(std::shared_ptr<CommandInterface>& commands) = 0;
};

}  // namespace vormextension
