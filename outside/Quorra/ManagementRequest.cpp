// Diagnostic requests on the selected module: one ComLogicalLink per module selection, one
// SENDRECV ComPrimitive per request, the response taken from the link's event queue.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "outside/Quorra/ManagementCore.h"
#include "outside/Skarn/CLog.h"
#include "platform/text/Hex.h"

// The function name is passed by hand because the helpers below log under the name of the request
// entry point instead of their own.
#define QUORRA_LOG(level, function) VORM_LOG_TO(::Vorm::logPDU, level, ::Vorm::sourceName(__FILE__), function)

namespace ComInterface {

namespace {

// The resource of request links: ISO 15765-3 on a high-speed CAN at pins 6 and 14 of the DLC.
constexpr const char* RequestBusType = "ISO_11898_2_DWCAN";
constexpr const char* RequestProtocol = "ISO_15765_3_on_ISO_15765_2";
constexpr UNUM32 CanHighPin = 6;
constexpr UNUM32 CanLowPin = 14;

std::string noModule() { return "No module selected"; }

}  // namespace

// The name is copied into a string because PDUGetObjectId takes a writable char pointer, which a
// literal cannot give. An unknown name ends in an exception that carries it, so callers can use
// the result without a check.
UNUM32 ManagementCore::objectId(T_PDU_OBJT type, const char* name) {
    std::string shortName = name;
    UNUM32 id = PDU_ID_UNDEF;
    const T_PDU_ERROR status = session_->pdu->functions().PDUGetObjectId(type, shortName.data(), &id);
    if (status != PDU_STATUS_NOERROR)
        throw std::runtime_error(pduFailure(std::string("PDUGetObjectId ") + name, status));
    return id;
}

// Opens the link on the first request of a selection and returns the stored handle after that. The
// caller must hold lock_ and have a session, since both the module and the function table are
// reached through it.
UNUM32 ManagementCore::requestLink(Module& module) {
    if (module.link != PDU_HANDLE_UNDEF) return module.link;
    const auto& fn = session_->pdu->functions();
    PDU_PIN_DATA pins[2] = {{CanHighPin, objectId(PDU_OBJT_PINTYPE, "HI")},
                            {CanLowPin, objectId(PDU_OBJT_PINTYPE, "LOW")}};
    PDU_RSC_DATA resource{objectId(PDU_OBJT_BUSTYPE, RequestBusType), objectId(PDU_OBJT_PROTOCOL, RequestProtocol), 2,
                          pins};
    UNUM32 hCLL = PDU_HANDLE_UNDEF;
    // With PDU_ID_UNDEF as the resource id, the API picks the resource from the bus, protocol and
    // pins in the structure.
    T_PDU_ERROR status = fn.PDUCreateComLogicalLink(module.hMod, &resource, PDU_ID_UNDEF, nullptr, &hCLL, nullptr);
    if (status != PDU_STATUS_NOERROR) throw std::runtime_error(pduFailure("PDUCreateComLogicalLink", status));
    // Stored before the remaining steps so that closeLink in the handler below finds the link.
    // After a failure the handle is undefined again and the next request starts afresh.
    module.link = hCLL;
    try {
        // Registered before the link is connected, so events from then on are counted for
        // sendRequest.
        status = fn.PDURegisterEventCallback(module.hMod, hCLL, &ManagementCore::onLinkEvent);
        if (status != PDU_STATUS_NOERROR) throw std::runtime_error(pduFailure("PDURegisterEventCallback", status));
        status = fn.PDUConnect(module.hMod, hCLL);
        if (status != PDU_STATUS_NOERROR) throw std::runtime_error(pduFailure("PDUConnect", status));
        UNUM32 hCoP = PDU_HANDLE_UNDEF;
        // This handle is not kept: sendRequest drops the events of this primitive because their
        // hCop differs from that of its own.
        status = fn.PDUStartComPrimitive(module.hMod, hCLL, PDU_COPT_STARTCOMM, 0, nullptr, nullptr, nullptr, &hCoP);
        if (status != PDU_STATUS_NOERROR)
            throw std::runtime_error(pduFailure("PDUStartComPrimitive STARTCOMM", status));
    } catch (...) {
        closeLink(module);
        throw;
    }
    QUORRA_LOG(Vorm::logINFO, "ComInterface::CManagement::SendRequest")
        << "ComLogicalLink " << hCLL << " on " << module.name << " started";
    return hCLL;
}

// The handle is cleared before the API calls, so a second call does nothing even when the first
// failed. A failed destroy is only logged, because an exception from here would replace the one
// requestLink is rethrowing.
void ManagementCore::closeLink(Module& module) {
    if (module.link == PDU_HANDLE_UNDEF) return;
    const UNUM32 hCLL = module.link;
    module.link = PDU_HANDLE_UNDEF;
    const auto& fn = session_->pdu->functions();
    fn.PDUDisconnect(module.hMod, hCLL);  // refused when the link never went online
    if (const T_PDU_ERROR status = fn.PDUDestroyComLogicalLink(module.hMod, hCLL))
        QUORRA_LOG(Vorm::logWARNING, "ComInterface::CManagement::SendRequest")
            << pduFailure("PDUDestroyComLogicalLink", status);
}

// Starts one primitive, then alternates between draining the event queue and sleeping until the
// callback reports something new. Locks are taken in the order requestLock_, lock_, linkLock_.
std::vector<uint8_t> ManagementCore::sendRequest(const std::vector<uint8_t>& request,
                                                 std::chrono::milliseconds timeout) {
    if (request.empty()) throw std::invalid_argument("Empty request");
    // Held for the whole call, also while lock_ is released for waiting; otherwise a second
    // request could take this one's items off the queue and drop them.
    std::lock_guard oneAtATime(requestLock_);
    std::unique_lock held(lock_);
    if (!session_ || !session_->module) throw std::runtime_error(noModule());
    // Compared after each wait. The copied handles hold only for this selection, and choosing the
    // same module again gives a new one.
    const uint64_t selection = session_->module->selection;
    const std::string moduleName = session_->module->name;
    const UNUM32 hMod = session_->module->hMod;
    const UNUM32 hCLL = requestLink(*session_->module);
    const std::string what = "request " + vorm::text::hexText(request) + " to module " + moduleName;

    uint64_t seen = 0;
    {
        // Read before the primitive starts, so an event that comes before the wait is not missed:
        // with seen at 4 and the counter already at 5, the wait returns at once.
        std::lock_guard events(linkLock_);
        seen = linkEvents_;
    }
    const auto& fn = session_->pdu->functions();
    std::vector<UNUM8> data(request.begin(), request.end());
    PDU_COP_CTRL_DATA control{};
    control.NumSendCycles = 1;
    control.NumReceiveCycles = 1;
    UNUM32 hCoP = PDU_HANDLE_UNDEF;
    T_PDU_ERROR status = fn.PDUStartComPrimitive(hMod, hCLL, PDU_COPT_SENDRECV, static_cast<UNUM32>(data.size()),
                                                 data.data(), &control, nullptr, &hCoP);
    if (status != PDU_STATUS_NOERROR) throw std::runtime_error(pduFailure("PDUStartComPrimitive " + what, status));

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Items of earlier ComPrimitives (and link status changes) are dropped on the way.
        bool finished = false;
        std::optional<std::vector<uint8_t>> response;
        std::optional<T_PDU_ERR_EVT> error;
        PDU_EVENT_ITEM* item = nullptr;
        // Stops at the first response. Items left behind, such as the finished status, are dropped
        // by the next request. The bytes are copied out because the item is destroyed below.
        while (!response && fn.PDUGetEventItem(hMod, hCLL, &item) == PDU_STATUS_NOERROR && item) {
            if (item->hCop == hCoP && item->pData) {
                if (item->ItemType == PDU_IT_RESULT) {
                    const auto* result = static_cast<const PDU_RESULT_DATA*>(item->pData);
                    response.emplace(result->pDataBytes, result->pDataBytes + result->NumDataBytes);
                } else if (item->ItemType == PDU_IT_ERROR) {
                    error = static_cast<const PDU_ERROR_DATA*>(item->pData)->ErrorCodeId;
                } else if (item->ItemType == PDU_IT_STATUS) {
                    const T_PDU_STATUS state = *static_cast<const T_PDU_STATUS*>(item->pData);
                    finished = state == PDU_COPST_FINISHED || state == PDU_COPST_CANCELLED;
                }
            }
            fn.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(item));
            item = nullptr;
        }
        // A response wins over an error event drained before it, and an error event wins over a
        // bare finished status.
        if (response) return *response;
        if (error) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(*error));
            throw std::runtime_error("No response to " + what + ": D-PDU API error event " + code);
        }
        if (finished) throw std::runtime_error("No response to " + what);
        // Checked after the queue was drained, so a response that arrives just at the deadline is
        // still returned. The primitive is cancelled, but the link stays open for the next
        // request.
        if (std::chrono::steady_clock::now() >= deadline) {
            fn.PDUCancelComPrimitive(hMod, hCLL, hCoP);
            throw std::runtime_error("No response to " + what + " within " + std::to_string(timeout.count()) + " ms");
        }
        // Releases lock_ so that other calls, including a release of the module, can go on during
        // the wait.
        held.unlock();
        {
            std::unique_lock events(linkLock_);
            // A timeout is not handled here: the loop drains the queue once more and then meets
            // the deadline check.
            linkWake_.wait_until(events, deadline, [&] { return linkEvents_ != seen; });
            seen = linkEvents_;
        }
        held.lock();
        if (!session_ || !session_->module || session_->module->selection != selection)
            throw std::runtime_error(noModule());
    }
}

// The apiTag must be the core itself. The callback takes linkLock_ but not lock_, since
// sendRequest holds lock_ during its API calls. It only counts; the items are fetched by the
// waiting request.
void ManagementCore::onLinkEvent(T_PDU_EVT_DATA, UNUM32, UNUM32, void*, void* apiTag) {
    auto* core = static_cast<ManagementCore*>(apiTag);
    {
        std::lock_guard events(core->linkLock_);
        ++core->linkEvents_;
    }
    core->linkWake_.notify_all();
}

}  // namespace ComInterface
