#include "VormRemoteRuntime/Proxy.h"

#include <vector>

#include "outside/Skarn/CLog.h"

namespace RemoteRuntime {

Proxy::Proxy(std::shared_ptr<VormUtil::CComm> local, std::shared_ptr<VormUtil::CComm> module) {
    VORM_LOG_OBJ(Vorm::logTRACE, "RemoteRuntime::Proxy::Proxy") << "";
    local->connect();
    module->connect();
    reverse_ = std::async(std::launch::async, [this, local, module] { ReadWrite(module, local); });
}

Proxy::~Proxy() {
    VORM_LOG_OBJ(Vorm::logTRACE, "RemoteRuntime::Proxy::~Proxy") << "";
    if (reverse_.valid()) reverse_.wait();
}

void Proxy::ReadWrite(std::shared_ptr<VormUtil::CComm> from, std::shared_ptr<VormUtil::CComm> to) {
    VORM_LOG_OBJ(Vorm::logTRACE, "RemoteRuntime::Proxy::ReadWrite") << "";
    std::vector<char> buffer(BufferSize);
    try {
        for (;;) {
            const int32_t count = from->read(BufferSize, buffer.data());
            to->writeAll(static_cast<uint32_t>(count), buffer.data());
        }
    } catch (const std::exception& e) {
        VORM_LOG_OBJ(Vorm::logERROR, "RemoteRuntime::Proxy::ReadWrite") << e.what();
    }
    try {
        to->disconnect();
    } catch (const std::exception& e) {
        VORM_LOG_OBJ(Vorm::logERROR, "RemoteRuntime::Proxy::ReadWrite") << e.what();
    }
}

}  // namespace RemoteRuntime
