#pragma once
// The requesting side of an extension link: sends requests to an extension. Every message the
// extension sends back reaches the link's ExtensionResponseInterface.
#include <string>

#include "outside/Valdex/COtxValue.h"

namespace vormextension {

class ExtensionInterface {
public:
    virtual ~ExtensionInterface() = default;

    // Sends {"request": name, "id": id, "parameters": parameters} as chunk envelopes. Errors of
    // the channel reach the caller.
    virtual void request(const std::string& name, const COtxValue& id, const COtxValue& parameters) = 0;
};

}  // namespace vormextension
