#pragma once
// The value that "UpdateContext" and "SetPersistence" take: the JSON content of the stored file
// named by "fileName", "fileType" and "fileCache", or else "data" (JSON text is parsed), or else
// the whole parameter map.
#include <memory>

#include "extension/CommandInterface.h"
#include "outside/Valdex/COtxValue.h"

namespace vorm {

COtxValue ReadRequestValue(const std::shared_ptr<vormextension::CommandInterface>& commands,
                           const COtxValue& parameters);

}  // namespace vorm
