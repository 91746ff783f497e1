// The diagnostic communication of one ODX document on the module that the management object
// has selected.
#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "outside/Dessel/CDiagCom.h"
#include "outside/Dessel/OdxCoding.h"
#include "outside/Dessel/OdxReader.h"
#include "outside/Quorra/CManagement.h"
#include "outside/Skarn/CLog.h"
#include "platform/text/Hex.h"

// Logs to the ODX log with this file's name as the source; the text is streamed in behind the
// macro.
#define DESSEL_LOG(level, function) VORM_LOG_TO(::Vorm::logODX, level, ::Vorm::sourceName(__FILE__), function)

namespace OTX {

namespace {

using Dessel::Bytes;
using Dessel::OdxMessage;
using Dessel::OdxParam;
using Dessel::OdxService;

// How long a module may take to answer one request (the longest response pending time of
// ISO 14229 sessions).
constexpr std::chrono::milliseconds ResponseTimeout{5000};

// Runs one service as a fixed chain: find picks the definition, requestBytes codes the request,
// SendRaw exchanges the bytes and decode checks and splits the answer. The parsed document stays
// constant, so the references handed along this chain remain valid.
class DiagCom : public CDiagCom {
public:
    DiagCom(Dessel::OdxDocument document, std::weak_ptr<ComInterface::CManagement> management)
        : document_(std::move(document)), management_(std::move(management)) {}

    // A service may be defined in several layers, yet its name is listed once, at its first place;
    // find decides later which definition runs.
    std::vector<std::string> ServiceNames() const override {
        std::vector<std::string> names;
        for (const OdxService& service : document_.services)
            if (std::find(names.begin(), names.end(), service.shortName) == names.end())
                names.push_back(service.shortName);
        return names;
    }

    COtxValue ExecuteService(const std::string& serviceName, const COtxValue& parameters) override {
        const OdxService& service = find(serviceName);
        // This test must come before any coding: when reading a message failed, the request or
        // positive response of this entry was not stored.
        if (!service.unsupported.empty())
            throw std::runtime_error("Diagnostic service " + serviceName +
                                     " cannot be executed: " + service.unsupported);
        const Bytes request = requestBytes(service, parameters);
        const Bytes response = SendRaw(request);
        // Without a positive response layout nothing is checked or decoded. The caller then gets
        // an empty parameter map and has to judge the raw response itself, even a negative one.
        COtxValue decoded = COtxMap();
        if (service.positiveResponse) decoded = decode(service, request, response);
        return COtxMap({{COtxString("service"), COtxString(serviceName)},
                        {COtxString("request"), COtxByteField(request)},
                        {COtxString("response"), COtxByteField(response)},
                        {COtxString("parameters"), decoded}});
    }

    std::vector<uint8_t> SendRaw(const std::vector<uint8_t>& request) override {
        if (request.empty()) throw std::runtime_error("Empty diagnostic request");
        // The object holds the management only weakly. The lock keeps it alive until this call
        // returns; once its owners have released it, the call fails as if no module were selected.
        const std::shared_ptr<ComInterface::CManagement> management = management_.lock();
        if (!management) throw std::runtime_error("No module selected");
        DESSEL_LOG(Vorm::logDEBUG, "OTX::CDiagCom::SendRaw") << "request " << vorm::text::hexText(request);
        Bytes response = management->SendRequest(request, ResponseTimeout);
        DESSEL_LOG(Vorm::logDEBUG, "OTX::CDiagCom::SendRaw") << "response " << vorm::text::hexText(response);
        return response;
    }

private:
    // The service of that name from the most specific layer that defines it.
    const OdxService& find(const std::string& name) const {
        const OdxService* found = nullptr;
        // The strict comparison keeps the first definition among equal ranks. With ranks 0, 2 and
        // 2 the second entry wins. An unsupported definition of higher rank still hides a readable
        // one below it.
        for (const OdxService& service : document_.services)
            if (service.shortName == name && (!found || service.layerRank > found->layerRank)) found = &service;
        if (!found) throw std::runtime_error("Unknown diagnostic service: " + name);
        return *found;
    }

    static Bytes requestBytes(const OdxService& service, const COtxValue& parameters) {
        // Anything other than a map counts as no parameters given, so defaults apply and a VALUE
        // without one is reported as missing.
        const COtxValue& given = parameters.Type() == OTX::MapType ? parameters : COtxMap();
        Bytes request;
        for (const OdxParam& param : service.request.params) {
            try {
                COtxValue value;
                switch (param.kind) {
                    case OdxParam::Kind::CodedConst:
                        value = Dessel::valueFromText(param.type, param.codedValue);
                        break;
                    case OdxParam::Kind::Value: {
                        // A given value takes precedence over the default. Names in the map that
                        // match no VALUE parameter are ignored, so a caller cannot change a
                        // constant this way.
                        const auto member = given.Map().find(COtxString(param.shortName));
                        if (member != given.Map().end()) {
                            value = member->second;
                        } else if (param.defaultValue) {
                            value = Dessel::valueFromText(param.type, *param.defaultValue);
                        } else {
                            throw std::runtime_error("no value given");
                        }
                        break;
                    }
                    case OdxParam::Kind::Reserved:
                        // Reserved bytes are sent as zeros. The reader gives this kind a byte
                        // field type of at least one byte, so the length fits what encodeValue
                        // expects.
                        value = COtxByteField(Bytes(param.type.byteLength, 0));
                        break;
                    case OdxParam::Kind::MatchingRequest:
                        throw std::runtime_error("a request cannot match a request");
                }
                // Parameters are written in list order, each at its own position, so the list need
                // not be sorted by position; where two overlap, the later one overwrites the
                // earlier.
                Dessel::place(request, param.bytePosition, Dessel::encodeValue(param.type, value));
            } catch (const std::exception& e) {
                // The coding functions know only types and bytes, so the service and parameter
                // names are added to their messages here.
                throw std::runtime_error("Diagnostic service " + service.shortName + ", request parameter " +
                                         param.shortName + ": " + e.what());
            }
        }
        // Reached when the request lists no parameters or when those present have coded to zero
        // bytes.
        if (request.empty())
            throw std::runtime_error("Diagnostic service " + service.shortName + " has an empty request");
        return request;
    }

    static COtxValue decode(const OdxService& service, const Bytes& request, const Bytes& response) {
        const OdxMessage& positive = *service.positiveResponse;
        // Builds the exception and leaves the throw to the caller. A first byte of 0x7F, the
        // negative response identifier of ISO 14229, affects only the wording; what raises the
        // error is a constant or matching parameter that does not fit.
        auto mismatch = [&] {
            if (!response.empty() && response[0] == 0x7F)
                return std::runtime_error("Negative response " + vorm::text::hexText(response) +
                                          " to diagnostic service " + service.shortName);
            return std::runtime_error("Response " + vorm::text::hexText(response) + " is no positive response of " +
                                      "diagnostic service " + service.shortName);
        };
        COtxValue decoded = COtxMap();
        for (const OdxParam& param : positive.params) {
            Bytes bytes;
            try {
                bytes = Dessel::slice(response, param.bytePosition, param.type);
            } catch (const std::exception& e) {
                // A response too short for a constant is treated as the wrong response, not as a
                // damaged one. This way a three-byte negative response gets its own text even if
                // the constant lies further back.
                if (param.kind == OdxParam::Kind::CodedConst) throw mismatch();
                throw std::runtime_error("Diagnostic service " + service.shortName + ", response parameter " +
                                         param.shortName + ": " + e.what());
            }
            switch (param.kind) {
                case OdxParam::Kind::CodedConst:
                    // The constant is coded with the same functions as for a request, so the
                    // comparison is made on bytes and byte order is already accounted for.
                    if (bytes != Dessel::encodeValue(param.type, Dessel::valueFromText(param.type, param.codedValue)))
                        throw mismatch();
                    break;
                case OdxParam::Kind::MatchingRequest: {
                    Dessel::CodedType part = param.type;
                    Bytes asked;
                    try {
                        // The request is cut with the response parameter's length. For request 22
                        // F1 90, request position 1 and length 2 this gives F1 90, which must
                        // equal the bytes at the parameter's own position in the response.
                        asked = Dessel::slice(request, param.requestBytePosition, part);
                    } catch (const std::exception&) {
                        throw std::runtime_error("Diagnostic service " + service.shortName + ", response parameter " +
                                                 param.shortName + ": REQUEST-BYTE-POS lies outside the request");
                    }
                    if (bytes != asked) throw mismatch();
                    break;
                }
                case OdxParam::Kind::Reserved:
                case OdxParam::Kind::Value:
                    break;
            }
            // Constants and matching parameters are returned along with values; reserved or
            // unnamed ones are only checked for presence. If a short name occurs twice, the later
            // parameter replaces the earlier value.
            if (param.kind != OdxParam::Kind::Reserved && !param.shortName.empty())
                decoded.Map()[COtxString(param.shortName)] = Dessel::decodeValue(param.type, bytes);
        }
        return decoded;
    }

    const Dessel::OdxDocument document_;
    // Weak, so that this object does not prolong the life of the communication interface.
    const std::weak_ptr<ComInterface::CManagement> management_;
};

}  // namespace

// The stream is read completely here and not kept. A stream without a diagnostic layer container
// makes this throw, whereas a service with an unsupported construct is still counted and fails
// only when executed.
std::shared_ptr<CDiagCom> CreateDesselObject(std::istream& odx, std::weak_ptr<ComInterface::CManagement> management) {
    Dessel::OdxDocument document = Dessel::readOdx(odx);
    DESSEL_LOG(Vorm::logINFO, "OTX::CreateDesselObject") << document.services.size() << " diagnostic services";
    return std::make_shared<DiagCom>(std::move(document), std::move(management));
}

}  // namespace OTX
