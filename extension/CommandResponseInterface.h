#pragma once
// Sends one complete message to the peer of an extension link.
#include <string>

#include "outside/Valdex/COtxValue.h"

namespace vormextension {

class CommandResponseInterface {
public:
    virtual void sendMessage(const COtxValue& message) = 0;
    // The response {"response": name, "id": id, "type": type, "value": value}; by default sent as
    // that map.
    virtual void sendResponse(const std::string& name, const COtxValue& id, const COtxValue& type,
                              const COtxValue& value) {
        sendMessage(COtxMap(OTX::ValueMap{{COtxString("response"), COtxString(name)},
                                          {COtxString("id"), id},
                                          {COtxString("type"), type},
                                          {COtxString("value"), value}}));
    }
    // Whether every message so far went out: false once one could not be sent, also one held
    // back and written later, whose failure reaches no sender. With flush, what is held back is
    // written first. By default nothing is held back and every failure reaches the sender.
    virtual bool delivered(bool /*flush*/) { return true; }

protected:
    ~CommandResponseInterface() = default;
};

}  // namespace vormextension
