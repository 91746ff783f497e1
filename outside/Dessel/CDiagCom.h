#pragma once
// Diagnostic communication of a run: the services of one ODX document, executed on the module
// that the communication interface has selected.
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "outside/Valdex/COtxValue.h"

namespace ComInterface {
class CManagement;
}  // namespace ComInterface

namespace OTX {

class CDiagCom {
public:
    virtual ~CDiagCom() = default;

    // Short names of the diagnostic services the document defines, in document order.
    virtual std::vector<std::string> ServiceNames() const = 0;

    // Executes the service named by its short name: builds the request bytes from the document
    // (parameters may set request parameters by short name), sends them on the selected module
    // and returns a map {"service": name, "request": ByteField, "response": ByteField,
    // "parameters": map of the decoded response parameters}. Throws std::runtime_error with a
    // clear text when the service is unknown, no supplier or module is selected, or the module
    // does not answer.
    virtual COtxValue ExecuteService(const std::string& serviceName, const COtxValue& parameters) = 0;

    // Sends raw request bytes on the selected module and returns the response bytes.
    virtual std::vector<uint8_t> SendRaw(const std::vector<uint8_t>& request) = 0;
};

// Reads the ODX document; the management object is asked for the selected module at each call.
std::shared_ptr<CDiagCom> CreateDesselObject(std::istream& odx, std::weak_ptr<ComInterface::CManagement> management);

}  // namespace OTX
