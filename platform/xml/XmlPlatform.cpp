#include "platform/xml/XmlPlatform.h"

#include <mutex>
#include <stdexcept>
#include <string>

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>

#include "platform/xml/XmlDom.h"

namespace vorm::xml {

void ensureInitialised() {
    static std::once_flag once;
    std::call_once(once, [] {
        try {
            xercesc::XMLPlatformUtils::Initialize();
        } catch (const xercesc::XMLException& e) {
            // The platform is not up, so the message cannot be transcoded by the library itself.
            throw std::runtime_error("Cannot start the XML library: " + toUtf8(e.getMessage()));
        }
    });
}

}  // namespace vorm::xml
