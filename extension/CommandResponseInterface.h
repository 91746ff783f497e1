#pragma once
// Sends one complete message to the peer of an extension link.
#include "outside/Valdex/COtxValue.h"

namespace vormextension {

class CommandResponseInterface {
public:
    virtual void sendMessage(const COtxValue& message) = 0;

protected:
    ~CommandResponseInterface() = default;
};

}  // namespace vormextension
