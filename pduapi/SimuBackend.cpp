/*
 * Turns D-PDU API calls into request payloads for a local server and decodes the replies into the
 * caller's out parameters. Most calls check their arguments, build a payload and send it through
 * general() for module-wide commands or onLink() for commands on one link. Both refuse when live()
 * finds no connection, and both pass the result to reportStatus(), which notices a lost
 * connection. Connecting, stopping and callback registration share backendLock_, which is not held
 * while a command waits for its reply. After stop() no new connection is made.
 */
#include "pduapi/SimuBackend.h"

#include <algorithm>
#include <cstring>

#include "pduapi/SimuItems.h"
#include "pduapi/SimuPayloads.h"

namespace zorvpdu {

namespace {

using std::chrono::milliseconds;

// Bounds the wait for backendLock_ where a caller can fail instead of hanging; stop() alone waits
// without a limit.
constexpr auto LockWait = milliseconds(5000);
// The reply wait of most commands, and also the longest one connection attempt of connectWithRetry
// may take.
constexpr auto ShortWait = milliseconds(1500);
// The largest value 16 bits can hold. Requests of variable size are measured against it before
// sending, and a larger one is refused as PDU_ERR_INVALID_PARAMETERS.
constexpr std::size_t MaxPayload = 65535;
constexpr std::size_t MaxGeneralReply = 9998;  // the general slot's reply buffer
constexpr int Attempts = 10;                   // of connectWithRetry
constexpr auto AttemptSpacing = milliseconds(1000);

// The 0x42xx codes go through general() and the 0x43xx codes through onLink(). CreateLink belongs
// to the first group because no link handle exists until its reply arrives.
enum : uint16_t {
    GetModuleIds = 0x4200,
    ModuleConnect = 0x4209,
    ModuleDisconnect = 0x420A,
    ModuleStatus = 0x420B,
    Timestamp = 0x420C,
    CreateLink = 0x420D,
    ObjectId = 0x420E,
    ResourceIds = 0x420F,
    Version = 0x4210,
    ResourceStatus = 0x4211,
    LinkStatus = 0x430B,
    GetTable = 0x430F,
    SetTable = 0x4310,
    GetParam = 0x4311,
    SetParam = 0x4312,
    StartCoP = 0x4313,
    CancelCoP = 0x4314,
    DestroyLink = 0x4315,
    Connect = 0x4316,
    Disconnect = 0x4317,
    Lock = 0x4318,
    Unlock = 0x4319,
};

// Builds the payload of fixed-size requests, four bytes a value in the order given: words({hMod,
// hCoP}) makes 8 bytes with hMod first.
Bytes words(std::initializer_list<uint32_t> values) {
    PayloadWriter out;
    for (const uint32_t v : values) out.u32(v);
    return out.take();
}

// Copies the terminator along, so the text may have at most 63 characters. Bytes of the field
// after the terminator keep what they held.
void setText(CHAR8 (&field)[64], const char* text) { std::memcpy(field, text, std::strlen(text) + 1); }

}  // namespace

// Makes no connection. Trace and issued items are held by reference and have to outlive this
// object.
CSimuBackend::CSimuBackend(uint16_t port, Trace& trace, IssuedItems& issued)
    : port_(port), trace_(trace), issued_(issued) {}

// Items still held by the client stay valid and listed: they are the client's to give back.
CSimuBackend::~CSimuBackend() { client_.reset(); }

// Both conditions are needed: client_ stays allocated after a loss, so the pointer alone says
// nothing about the connection. The pointer returned stays usable until the destructor, since
// client_ is not replaced once created.
CClientSocket* CSimuBackend::live() { return connected_ && client_ ? client_.get() : nullptr; }

// Succeeds at once when already connected. Unlike reach(), it takes an accepted connection as
// enough and does not wait for the server to answer a command. PDUGetStatus uses it to reconnect.
bool CSimuBackend::connect() {
    std::unique_lock held(backendLock_, LockWait);
    // A lock not obtained in time counts as a failed attempt, the same as a stopped back end.
    if (!held || stopped_) return false;
    if (connected_) return true;
    // Callbacks registered before the first attempt enter the client here. An existing client is
    // reused, so its links and queued events are not thrown away by a reconnection.
    if (!client_) client_ = std::make_unique<CClientSocket>(trace_, systemCallback_, moduleCallback_, apiTag_);
    if (client_->connectClient(port_)) connected_ = true;
    return connected_;
}

// Works in two locked steps with the test command between them unlocked, so stop() can get the
// lock and stop the client while the answer is awaited. Everything has to fit in before `until`.
bool CSimuBackend::reach(std::chrono::steady_clock::time_point until) {
    const auto left = [until] {
        // Time left until the deadline, rounded up and at least 1 ms, so the socket calls are not
        // given a zero or negative timeout once the deadline has passed.
        return std::max(milliseconds(1), std::chrono::ceil<milliseconds>(until - std::chrono::steady_clock::now()));
    };
    // Filled under the lock and used after its release; the client object itself lives until the
    // destructor.
    CClientSocket* client = nullptr;
    {
        std::unique_lock held(backendLock_, LockWait);
        if (!held || stopped_) return false;
        if (connected_) return true;
        if (!client_) client_ = std::make_unique<CClientSocket>(trace_, systemCallback_, moduleCallback_, apiTag_);
        if (!client_->connectClient(port_, left())) return false;
        client = client_.get();
    }
    // A server that ends as the connection arrives may have taken it into its queue and then
    // resets it, and a port may be held by a program that does not serve: only an answer shows a
    // server that serves.
    Bytes data;
    // Only the communication error counts as no answer. Any other status, even a refusal, proves
    // that the server serves, and the module list received is not used here.
    if (client->generalCommand(GetModuleIds, {}, MaxGeneralReply, left(), data) == PDU_ERR_COMM_PC_TO_VCI_FAILED) {
        trace_.line(TraceDebug, client->connected() ? "connectClient - the server did not answer\n"
                                                    : "connectClient - the server ended the connection unanswered\n");
        // Drops the useless connection so that the next attempt starts with a new one; connected_
        // has not been set yet.
        client->disconnect();
        return false;
    }
    // stop() may have run while the answer was awaited, so stopped_ is checked again before the
    // connection is declared usable.
    std::unique_lock held(backendLock_, LockWait);
    if (!held || stopped_) return false;
    connected_ = true;
    return true;
}

// Tries up to ten times within ten seconds and returns at the first success. The option string is
// ignored. The tag is stored first because the client takes it when it is created in the first
// attempt.
T_PDU_ERROR CSimuBackend::connectWithRetry(CHAR8*, void* pAPITag, const ServerProgram& program) {
    using Clock = std::chrono::steady_clock;
    apiTag_ = pAPITag;
    // The attempts begin a second apart: what one waits for the server counts into its second,
    // and none waits past the end of the tenth.
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + Attempts * AttemptSpacing;
    for (int attempt = 0; attempt < Attempts && Clock::now() < end; ++attempt) {
        // The attempt gets 1.5 s or what is left of the ten seconds: one that begins at 9.0 s is
        // given up at 10.0 s, not at 10.5 s.
        if (reach(std::min(Clock::now() + ShortWait, end))) return PDU_STATUS_NOERROR;
        {
            // When the lock is not obtained the loop goes on, as nothing is then known about
            // stopped_.
            std::unique_lock held(backendLock_, LockWait);
            if (held && stopped_) break;  // destructed meanwhile
        }
        // No server serves, and none of the library's is on its way: once more, else no wait.
        if (program.gone() && !program.startAgain()) break;
        // Measured from the common start, so delays do not add up. If attempt 0 fails after 300
        // ms, the pause is 700 ms. If it takes 1500 ms, the result is -500 ms and attempt 1 starts
        // at once; should that fail at 1600 ms, the pause is 400 ms, back to the 2 s mark.
        const milliseconds pause =
            std::chrono::ceil<milliseconds>(start + (attempt + 1) * AttemptSpacing - Clock::now());
        if (pause > milliseconds(0)) program.pause(pause);
    }
    // Reached when the time or the attempts are used up, on a stop, and when the server program is
    // gone and could not be started again.
    return PDU_ERR_FCT_FAILED;
}

// Sends nothing to the server; the client is shut down by stop() and freed by the destructor.
T_PDU_ERROR CSimuBackend::PDUDestruct() { return PDU_STATUS_NOERROR; }

// Tells a lost connection from a mere missing reply: both arrive as the same error, but only a
// socket that is no longer connected clears connected_. Later calls then find it false, so one
// loss is not announced again by each command that fails.
void CSimuBackend::reportStatus(T_PDU_ERROR status) {
    if (status != PDU_ERR_COMM_PC_TO_VCI_FAILED) return;
    CClientSocket* lost = nullptr;
    {
        std::unique_lock held(backendLock_, LockWait);
        if (connected_ && client_ && !client_->connected()) {
            connected_ = false;
            lost = client_.get();
        }
    }
    // Posted after the lock is released, so backendLock_ is free while the client queues the
    // event.
    if (lost) lost->postLostCommunication();
}

// Final: stopped_ is not set back, so connect() and reach() fail from here on. The object and its
// client remain until the destructor runs.
void CSimuBackend::stop() {
    CClientSocket* client = nullptr;
    {
        // Waits as long as it takes, because the flag has to be set; a timed lock could leave
        // connection attempts running.
        std::lock_guard held(backendLock_);
        stopped_ = true;
        client = client_.get();
    }
    // Called without the lock, so threads waiting for backendLock_ can go on, see stopped_ and
    // leave.
    if (client) client->stop();
}

bool CSimuBackend::onCallbackThread() const { return CClientSocket::onAnyOwnThread(); }

// Does not try to reconnect. maxReply is the limit handed to the client; where the code reads a
// fixed number of bytes it is five more than these: 9 for one u32, 17 for three, 165 for the 160
// bytes of version data.
T_PDU_ERROR CSimuBackend::general(uint16_t code, const Bytes& payload, std::size_t maxReply, milliseconds timeout,
                                  Bytes& data) {
    CClientSocket* client = live();
    if (!client) return PDU_ERR_MODULE_NOT_CONNECTED;
    const T_PDU_ERROR status = client->generalCommand(code, payload, maxReply, timeout, data);
    reportStatus(status);
    return status;
}

// The counterpart of general() for commands addressed to a link, with ShortWait as the fixed
// timeout. paramId is passed on to the client and is empty except for PDUGetComParam.
T_PDU_ERROR CSimuBackend::onLink(uint32_t hCLL, uint16_t code, const Bytes& payload, std::size_t maxReply, Bytes& data,
                                 std::optional<uint32_t> paramId) {
    CClientSocket* client = live();
    if (!client) return PDU_ERR_MODULE_NOT_CONNECTED;
    const T_PDU_ERROR status = client->linkCommand(hCLL, code, payload, maxReply, ShortWait, data, paramId);
    reportStatus(status);
    return status;
}

// With a valid out pointer the caller gets a list in each case: an empty one when there is no
// connection, when the command fails and when the reply cannot be decoded. Having no connection is
// not an error here, which is why general() is not used.
T_PDU_ERROR CSimuBackend::PDUGetModuleIds(PDU_MODULE_ITEM** pModuleIdList) {
    if (!pModuleIdList) return PDU_ERR_INVALID_PARAMETERS;
    *pModuleIdList = nullptr;
    CClientSocket* client = live();
    Bytes data;
    T_PDU_ERROR status = PDU_STATUS_NOERROR;
    if (client) {
        status = client->generalCommand(GetModuleIds, {}, 4000, milliseconds(10000), data);
        reportStatus(status);  // a lost connection is reported by whichever command finds it
    }
    PDU_MODULE_ITEM* item = nullptr;
    if (client && status == PDU_STATUS_NOERROR) {
        PayloadReader in(data);
        item = decodeModuleList(in);
        // The status tells of the bad reply, while the caller still receives an empty list to
        // destroy.
        if (!item) status = PDU_ERR_COMM_PC_TO_VCI_FAILED;
    }
    *pModuleIdList = handOut(item ? item : emptyModuleList());
    return status;
}

T_PDU_ERROR CSimuBackend::PDUModuleConnect(UNUM32 hMod) {
    Bytes data;
    // Waits up to 30 s, the longest of the command timeouts used here; the calling thread is
    // blocked for that time.
    return general(ModuleConnect, words({hMod}), 5, milliseconds(30000), data);
}

T_PDU_ERROR CSimuBackend::PDUModuleDisconnect(UNUM32 hMod) {
    Bytes data;
    return general(ModuleDisconnect, words({hMod}), 5, ShortWait, data);
}

T_PDU_ERROR CSimuBackend::PDUGetTimestamp(UNUM32 hMod, UNUM32* pTimestamp) {
    if (!pTimestamp) return PDU_ERR_INVALID_PARAMETERS;
    Bytes data;
    T_PDU_ERROR status = general(Timestamp, words({hMod}), 9, ShortWait, data);
    if (status == PDU_STATUS_NOERROR) {
        PayloadReader in(data);
        // A reply too short to hold the value is reported as a communication failure, as in the
        // other calls that decode a reply.
        if (!in.u32(*pTimestamp)) status = PDU_ERR_COMM_PC_TO_VCI_FAILED;
    }
    return status;
}

// The out value is written only from a successful reply, so a refusal leaves the caller's variable
// as it was.
T_PDU_ERROR CSimuBackend::PDUGetObjectId(T_PDU_OBJT pduObjectType, CHAR8* pShortname, UNUM32* pPduObjectId) {
    if (!pShortname || !pPduObjectId) return PDU_ERR_INVALID_PARAMETERS;
    PayloadWriter payload;
    // The name goes out without length or terminator, so its end is the end of the payload: a name
    // of 5 characters makes 9 bytes. Nothing may be appended after it.
    payload.u32(pduObjectType).bytes(reinterpret_cast<const uint8_t*>(pShortname), std::strlen(pShortname));
    if (payload.data().size() > MaxPayload) return PDU_ERR_INVALID_PARAMETERS;
    Bytes data;
    T_PDU_ERROR status = general(ObjectId, payload.data(), 9, ShortWait, data);
    if (status == PDU_STATUS_NOERROR) {
        PayloadReader in(data);
        if (!in.u32(*pPduObjectId)) status = PDU_ERR_COMM_PC_TO_VCI_FAILED;
    }
    return status;
}

// The list pointer is cleared before anything is sent, so a caller that ignores the status finds
// null after a failure.
T_PDU_ERROR CSimuBackend::PDUGetResourceIds(UNUM32 hMod, PDU_RSC_DATA* pResourceIdData,
                                            PDU_RSC_ID_ITEM** pResourceIdList) {
    if (!pResourceIdData || !pResourceIdList) return PDU_ERR_INVALID_PARAMETERS;
    *pResourceIdList = nullptr;
    PayloadWriter payload;
    payload.u32(hMod);
    writePins(payload, *pResourceIdData);
    if (payload.data().size() > MaxPayload) return PDU_ERR_INVALID_PARAMETERS;
    Bytes data;
    T_PDU_ERROR status = general(ResourceIds, payload.data(), 4000, ShortWait, data);
    if (status == PDU_STATUS_NOERROR) {
        PayloadReader in(data);
        *pResourceIdList = handOut(decodeResourceIds(in));
        if (!*pResourceIdList) status = PDU_ERR_COMM_PC_TO_VCI_FAILED;
    }
    return status;
}

// Answered without the server, and so also without a connection: the result is an empty conflict
// list whatever modules are passed. Null pointers give PDU_ERR_INVALID_HANDLE here, not
// PDU_ERR_INVALID_PARAMETERS.
T_PDU_ERROR CSimuBackend::PDUGetConflictingResources(UNUM32, PDU_MODULE_ITEM* pInputModuleList,
                                                     PDU_RSC_CONFLICT_ITEM** pOutputConflictList) {
    if (!pInputModuleList || !pOutputConflictList) return PDU_ERR_INVALID_HANDLE;
    *pOutputConflictList = handOut(emptyConflictList());
    return PDU_STATUS_NOERROR;
}

// Sends the count and then one pair of module handle and resource id for each entry. The reply
// holds only the status values, so they are matched to the entries by position and the order must
// stay the same in both loops.
T_PDU_ERROR CSimuBackend::PDUGetResourceStatus(PDU_RSC_STATUS_ITEM* pResourceStatus) {
    if (!live()) return PDU_ERR_MODULE_NOT_CONNECTED;
    if (!pResourceStatus || (pResourceStatus->NumEntries && !pResourceStatus->pResourceStatusData))
        return PDU_ERR_INVALID_PARAMETERS;
    PayloadWriter payload;
    payload.u32(pResourceStatus->NumEntries);
    for (UNUM32 i = 0; i < pResourceStatus->NumEntries; ++i)
        payload.u32(pResourceStatus->pResourceStatusData[i].hMod)
            .u32(pResourceStatus->pResourceStatusData[i].ResourceId);
    // The count takes 4 bytes and each entry 8, so 8191 entries (65532 bytes) still fit and 8192
    // (65540 bytes) are refused.
    if (payload.data().size() > MaxPayload) return PDU_ERR_INVALID_PARAMETERS;
    Bytes data;
    T_PDU_ERROR status = general(ResourceStatus, payload.data(), 4000, ShortWait, data);
    if (status != PDU_STATUS_NOERROR) return status;
    PayloadReader in(data);
    for (UNUM32 i = 0; i < pResourceStatus->NumEntries; ++i) {
        uint32_t value = 0;
        // When the reply ends early, the entries before this one already hold their new status and
        // the rest keep the old one.
        if (!in.u32(value)) return PDU_ERR_COMM_PC_TO_VCI_FAILED;
        pResourceStatus->pResourceStatusData[i].ResourceStatus = value;
    }
    return status;
}

// Combines two sources: the part of the structure before VendorName comes from the server, and the
// fields from there on describe this library and are filled in locally.
T_PDU_ERROR CSimuBackend::PDUGetVersion(UNUM32 hMod, PDU_VERSION_DATA* pVersionData) {
    if (!pVersionData) return PDU_ERR_INVALID_PARAMETERS;
    Bytes data;
    T_PDU_ERROR status = general(Version, words({hMod}), 165, ShortWait, data);
    if (status != PDU_STATUS_NOERROR) return status;
    constexpr std::size_t Served = offsetof(PDU_VERSION_DATA, VendorName);
    // The reply is copied over the structure byte for byte, so its layout is part of the protocol.
    // A change of packing or fields that moves VendorName stops the build here.
    static_assert(Served == 160);
    if (data.size() < Served) return PDU_ERR_COMM_PC_TO_VCI_FAILED;
    std::memcpy(pVersionData, data.data(), Served);
    // Ends both names at index 63 at the latest, whatever bytes the server sent.
    pVersionData->HwName[63] = 0;
    pVersionData->FwName[63] = 0;
    setText(pVersionData->VendorName, "Harlund");
    setText(pVersionData->PDUApiSwName, "D-PDU API for ZORV");
    pVersionData->PDUApiSwVersion = 0x01000000;
    pVersionData->PDUApiSwDate = 0x2B0C0D00;
    return status;
}

// The handles choose the level: an undefined hMod means the system callback, an undefined hCLL the
// module callback, otherwise one link's. The first two are also stored, so they can be registered
// before a client exists and are given to it on creation.
T_PDU_ERROR CSimuBackend::PDURegisterEventCallback(UNUM32 hMod, UNUM32 hCLL, CALLBACKFNC EventCallbackFunction) {
    std::unique_lock held(backendLock_, LockWait);
    if (!held) return PDU_ERR_FCT_FAILED;
    if (hMod == PDU_HANDLE_UNDEF) {
        systemCallback_ = EventCallbackFunction;
        if (client_) client_->setCallback(hMod, hCLL, EventCallbackFunction);
        return PDU_STATUS_NOERROR;
    }
    if (hCLL == PDU_HANDLE_UNDEF) {
        if (hMod == CClientSocket::ModuleHandle) moduleCallback_ = EventCallbackFunction;
        if (client_) client_->setCallback(hMod, hCLL, EventCallbackFunction);
        return PDU_STATUS_NOERROR;
    }
    // A link callback is kept only by the client, so without one there is nowhere to put it.
    if (!client_) return PDU_ERR_MODULE_NOT_CONNECTED;
    return client_->setCallback(hMod, hCLL, EventCallbackFunction) ? PDU_STATUS_NOERROR : PDU_ERR_FCT_FAILED;
}

// Looks at client_ and not at live(), so events queued before or by a connection loss can still be
// fetched afterwards. Before the first client exists, the system queue counts as empty while
// module and link queues report no connection.
T_PDU_ERROR CSimuBackend::PDUGetEventItem(UNUM32 hMod, UNUM32 hCLL, PDU_EVENT_ITEM** pEventItem) {
    if (!pEventItem) return PDU_ERR_INVALID_PARAMETERS;
    *pEventItem = nullptr;
    if (!client_) return hMod == PDU_HANDLE_UNDEF ? PDU_ERR_EVENT_QUEUE_EMPTY : PDU_ERR_MODULE_NOT_CONNECTED;
    PDU_EVENT_ITEM* item = nullptr;
    const T_PDU_ERROR status = client_->popEventItem(hMod, hCLL, item);
    *pEventItem = issued_.handOutEvent(item);
    return status;
}

T_PDU_ERROR CSimuBackend::PDUDestroyItem(PDU_ITEM* pItem) {
    // Only items handed out and not yet taken back are read; any other pointer is left untouched.
    return issued_.takeBack(pItem) ? PDU_STATUS_NOERROR : PDU_ERR_INVALID_PARAMETERS;
}

// Also the way back after a lost connection: while disconnected, each call makes one connection
// attempt.
T_PDU_ERROR CSimuBackend::PDUGetStatus(UNUM32 hMod, UNUM32 hCLL, UNUM32 hCoP, T_PDU_STATUS* pStatusCode,
                                       UNUM32* pTimestamp, UNUM32* pExtraInfo) {
    if (!pStatusCode || !pTimestamp || !pExtraInfo) return PDU_ERR_INVALID_PARAMETERS;
    // The outcome is told through the status code, and the call itself succeeds either way.
    // Handles are not looked at, and timestamp and extra info are left unwritten.
    if (!connected_) {
        *pStatusCode = connect() ? PDU_MODST_AVAIL : PDU_MODST_NOT_AVAIL;
        return PDU_STATUS_NOERROR;
    }
    if (!client_) {
        *pStatusCode = PDU_MODST_NOT_AVAIL;
        return PDU_ERR_MODULE_NOT_CONNECTED;
    }
    Bytes data;
    // An undefined link handle asks for the module's status. Otherwise one request covers link and
    // primitive, with hCoP sent along as given.
    const T_PDU_ERROR status = hCLL == PDU_HANDLE_UNDEF ? general(ModuleStatus, words({hMod}), 17, ShortWait, data)
                                                        : onLink(hCLL, LinkStatus, words({hMod, hCoP}), 17, data);
    // Other refusals, such as one for a bad handle, leave the caller's status code untouched.
    if (status == PDU_ERR_COMM_PC_TO_VCI_FAILED) *pStatusCode = PDU_MODST_NOT_AVAIL;
    if (status != PDU_STATUS_NOERROR) return status;
    PayloadReader in(data);
    uint32_t code = 0;
    // Three values are needed, 12 bytes in all. With a shorter reply the timestamp may already
    // have been overwritten when the error is returned.
    if (!in.u32(code) || !in.u32(*pTimestamp) || !in.u32(*pExtraInfo)) {
        *pStatusCode = PDU_MODST_NOT_AVAIL;
        return PDU_ERR_COMM_PC_TO_VCI_FAILED;
    }
    *pStatusCode = static_cast<T_PDU_STATUS>(code);
    return status;
}

// Taken from what the client holds for the link, with no check of the connection. For an undefined
// link handle the values of a fresh LastError are returned with success.
T_PDU_ERROR CSimuBackend::PDUGetLastError(UNUM32, UNUM32 hCLL, T_PDU_ERR_EVT* pErrorCode, UNUM32* phCoP,
                                          UNUM32* pTimestamp, UNUM32* pExtraErrorInfo) {
    if (!pErrorCode || !phCoP || !pTimestamp || !pExtraErrorInfo) return PDU_ERR_INVALID_PARAMETERS;
    if (!client_) return PDU_ERR_MODULE_NOT_CONNECTED;
    LastError error;
    if (hCLL != PDU_HANDLE_UNDEF) {
        const T_PDU_ERROR status = client_->getLastError(hCLL, error);
        if (status != PDU_STATUS_NOERROR) return status;
    }
    *pErrorCode = static_cast<T_PDU_ERR_EVT>(error.code);
    *phCoP = error.hCoP;
    *pTimestamp = error.timestamp;
    *pExtraErrorInfo = error.extra;
    return PDU_STATUS_NOERROR;
}

// Works in two steps: the server creates the link, then the client records its handle with the
// caller's tag. *phCLL is written only when both have succeeded.
T_PDU_ERROR CSimuBackend::PDUCreateComLogicalLink(UNUM32 hMod, PDU_RSC_DATA* pRscData, UNUM32 resourceId, void* pCllTag,
                                                  UNUM32* phCLL, PDU_FLAG_DATA* pCllCreateFlag) {
    if (!phCLL) return PDU_ERR_INVALID_PARAMETERS;
    PayloadWriter payload;
    writeCreateLink(payload, hMod, pRscData, resourceId, pCllCreateFlag);
    if (payload.data().size() > MaxPayload) return PDU_ERR_INVALID_PARAMETERS;
    Bytes data;
    T_PDU_ERROR status = general(CreateLink, payload.data(), 9, ShortWait, data);
    if (status != PDU_STATUS_NOERROR) return status;
    PayloadReader in(data);
    uint32_t hCLL = 0;
    if (!in.u32(hCLL)) return PDU_ERR_COMM_PC_TO_VCI_FAILED;
    // Zero means the link was recorded and -1 that its handle is already taken; any other result
    // means it could not be added.
    switch (client_->addCll(hCLL, hMod, pCllTag)) {
        case 0:
            *phCLL = hCLL;
            return PDU_STATUS_NOERROR;
        case -1:
            // The server gave a handle that is in use: the existing link stays as it is.
            trace_.line(TraceDebug, "PDUCreateComLogicalLink: the server gave a link handle in use\n");
            // No DestroyLink is sent in this case, since the same handle would name the link
            // already in use.
            return PDU_ERR_FCT_FAILED;
        default:
            // No room for one more link: it is not kept on the server either (its reply, for a
            // link without record, is dropped).
            client_->sendLine(linkRequest(DestroyLink, hCLL, words({hMod})));
            return PDU_ERR_FCT_FAILED;
    }
}

// The server is asked first, and after a timeout or a lost connection the local record stays, so
// the call can be repeated with the same handle.
T_PDU_ERROR CSimuBackend::PDUDestroyComLogicalLink(UNUM32 hMod, UNUM32 hCLL) {
    Bytes data;
    const T_PDU_ERROR status = onLink(hCLL, DestroyLink, words({hMod}), 5, data);
    // Refused as an unknown handle, the link is one the server no longer knows: its record goes too.
    if ((status == PDU_STATUS_NOERROR || status == PDU_ERR_INVALID_HANDLE) && client_) client_->removeCll(hCLL);
    return status;
}

T_PDU_ERROR CSimuBackend::PDUConnect(UNUM32 hMod, UNUM32 hCLL) {
    Bytes data;
    // The link handle is not in the payload, as onLink() carries it separately; the other link
    // commands do the same.
    return onLink(hCLL, Connect, words({hMod}), 5, data);
}

T_PDU_ERROR CSimuBackend::PDUDisconnect(UNUM32 hMod, UNUM32 hCLL) {
    Bytes data;
    return onLink(hCLL, Disconnect, words({hMod}), 5, data);
}

// The connection is checked before the handle, so a disconnected caller gets the not-connected
// error even with an undefined handle. PDUUnlockResource and PDUCancelComPrimitive keep the same
// order.
T_PDU_ERROR CSimuBackend::PDULockResource(UNUM32 hMod, UNUM32 hCLL, UNUM32 LockMask) {
    if (!live()) return PDU_ERR_MODULE_NOT_CONNECTED;
    if (hCLL == PDU_HANDLE_UNDEF) return PDU_ERR_INVALID_HANDLE;
    Bytes data;
    return onLink(hCLL, Lock, words({hMod, LockMask}), 5, data);
}

T_PDU_ERROR CSimuBackend::PDUUnlockResource(UNUM32 hMod, UNUM32 hCLL, UNUM32 LockMask) {
    if (!live()) return PDU_ERR_MODULE_NOT_CONNECTED;
    if (hCLL == PDU_HANDLE_UNDEF) return PDU_ERR_INVALID_HANDLE;
    Bytes data;
    return onLink(hCLL, Unlock, words({hMod, LockMask}), 5, data);
}

T_PDU_ERROR CSimuBackend::PDUGetComParam(UNUM32 hMod, UNUM32 hCLL, UNUM32 ParamId, PDU_PARAM_ITEM** pParamItem) {
    if (!live()) return PDU_ERR_MODULE_NOT_CONNECTED;
    if (ParamId == PDU_ID_UNDEF || !pParamItem) return PDU_ERR_INVALID_PARAMETERS;
    *pParamItem = nullptr;
    Bytes data;
    // The parameter id goes out in the payload and is also given to the client along with the
    // command.
    T_PDU_ERROR status = onLink(hCLL, GetParam, words({hMod, ParamId}), 4000, data, ParamId);
    if (status != PDU_STATUS_NOERROR) return status;
    PayloadReader in(data);
    *pParamItem = handOut(decodeParam(in));
    return *pParamItem ? status : PDU_ERR_COMM_PC_TO_VCI_FAILED;
}

T_PDU_ERROR CSimuBackend::PDUSetComParam(UNUM32 hMod, UNUM32 hCLL, PDU_PARAM_ITEM* pParamItem) {
    if (!live()) return PDU_ERR_MODULE_NOT_CONNECTED;
    if (!pParamItem) return PDU_ERR_INVALID_PARAMETERS;
    PayloadWriter payload;
    payload.u32(hMod);
    // A parameter item that cannot be encoded is refused here and nothing is sent.
    if (!encodeParam(payload, *pParamItem) || payload.data().size() > MaxPayload) return PDU_ERR_INVALID_PARAMETERS;
    Bytes data;
    return onLink(hCLL, SetParam, payload.data(), 5, data);
}

// The out pointer is cleared first and set only from a reply that decodes, so it is null after a
// failed command.
T_PDU_ERROR CSimuBackend::PDUGetUniqueRespIdTable(UNUM32 hMod, UNUM32 hCLL,
                                                  PDU_UNIQUE_RESP_ID_TABLE_ITEM** pUniqueRespIdTable) {
    if (!pUniqueRespIdTable) return PDU_ERR_INVALID_PARAMETERS;
    *pUniqueRespIdTable = nullptr;
    Bytes data;
    T_PDU_ERROR status = onLink(hCLL, GetTable, words({hMod}), 4000, data);
    if (status != PDU_STATUS_NOERROR) return status;
    PayloadReader in(data);
    *pUniqueRespIdTable = handOut(decodeUniqueRespIdTable(in));
    return *pUniqueRespIdTable ? status : PDU_ERR_COMM_PC_TO_VCI_FAILED;
}

// Flattens the table into one payload: a header of three values, then for each entry its
// identifier, its parameter count and the parameters themselves.
T_PDU_ERROR CSimuBackend::PDUSetUniqueRespIdTable(UNUM32 hMod, UNUM32 hCLL,
                                                  PDU_UNIQUE_RESP_ID_TABLE_ITEM* pUniqueRespIdTable) {
    if (!pUniqueRespIdTable || (pUniqueRespIdTable->NumEntries && !pUniqueRespIdTable->pUniqueData))
        return PDU_ERR_INVALID_PARAMETERS;
    PayloadWriter payload;
    payload.u32(hMod).u32(pUniqueRespIdTable->ItemType).u32(pUniqueRespIdTable->NumEntries);
    for (UNUM32 e = 0; e < pUniqueRespIdTable->NumEntries; ++e) {
        const PDU_ECU_UNIQUE_RESP_DATA& entry = pUniqueRespIdTable->pUniqueData[e];
        // Without a parameter array the entry counts as having none, so the count written agrees
        // with the items that follow.
        const UNUM32 params = entry.pParams ? entry.NumParamItems : 0;
        payload.u32(entry.UniqueRespIdentifier).u32(params);
        for (UNUM32 p = 0; p < params; ++p) encodeParam(payload, entry.pParams[p]);
        // Checked after each entry, so an oversized table is given up early and not built to its
        // end.
        if (payload.data().size() > MaxPayload) return PDU_ERR_INVALID_PARAMETERS;
    }
    Bytes data;
    return onLink(hCLL, SetTable, payload.data(), 5, data);
}

// The payload is hMod, the primitive with its data and control data, and the tag token as the last
// value. The data size is checked before copying, and the whole payload again afterwards because
// the other fields add to it.
T_PDU_ERROR CSimuBackend::PDUStartComPrimitive(UNUM32 hMod, UNUM32 hCLL, T_PDU_COPT CoPType, UNUM32 CoPDataSize,
                                               UNUM8* pCoPData, PDU_COP_CTRL_DATA* pCopCtrlData, void* pCoPTag,
                                               UNUM32* phCoP) {
    if (!phCoP || (CoPDataSize && !pCoPData) || CoPDataSize > MaxPayload) return PDU_ERR_INVALID_PARAMETERS;
    PayloadWriter payload;
    payload.u32(hMod);
    writeComPrimitive(payload, CoPType, CoPDataSize, pCoPData, pCopCtrlData);
    // Has to come before the next statement, which uses client_ directly.
    if (!live()) return PDU_ERR_MODULE_NOT_CONNECTED;
    // The caller's tag is a pointer, so a 32-bit token obtained from the client for this link
    // travels in its place.
    payload.u32(client_->tagToken(hCLL, pCoPTag));
    if (payload.data().size() > MaxPayload) return PDU_ERR_INVALID_PARAMETERS;
    Bytes data;
    T_PDU_ERROR status = onLink(hCLL, StartCoP, payload.data(), 9, data);
    if (status != PDU_STATUS_NOERROR) return status;
    PayloadReader in(data);
    return in.u32(*phCoP) ? status : PDU_ERR_COMM_PC_TO_VCI_FAILED;
}

T_PDU_ERROR CSimuBackend::PDUCancelComPrimitive(UNUM32 hMod, UNUM32 hCLL, UNUM32 hCoP) {
    if (!live()) return PDU_ERR_MODULE_NOT_CONNECTED;
    if (hCLL == PDU_HANDLE_UNDEF) return PDU_ERR_INVALID_HANDLE;
    Bytes data;
    return onLink(hCLL, CancelCoP, words({hMod, hCoP}), 5, data);
}

namespace {

// Chooses the route in PDUIoCtl: General and Link go to the server through general() and onLink(),
// while Local controls are answered in the switch there.
enum class IoKind { General, Link, Local };

// One row for each control. PDUIoCtl reads the pointer checks, the route and the reply limit from
// it, while ioPayload() and the switch in PDUIoCtl go by the id, so a new control needs both.
struct IoControl {
    IoKind kind;
    // The command code sent to the server; zero in the Local rows, where it is not used.
    uint16_t code;
    // The caller must pass an input item; its content is checked later by ioPayload().
    bool input;
    // The caller must pass a place for the output item, and the reply is decoded into one.
    bool output;
    std::size_t maxReply;
};

// By I/O control id 1 to 23.
const IoControl IoControls[] = {
    {IoKind::General, 0x4256, false, false, 5},  // 1 RESET
    {IoKind::Link, 0x4353, false, false, 5},     // 2 CLEAR_TX_QUEUE
    {IoKind::Link, 0x4354, false, false, 5},     // 3 SUSPEND_TX_QUEUE
    {IoKind::Link, 0x4355, false, false, 5},     // 4 RESUME_TX_QUEUE
    {IoKind::Local, 0, false, false, 0},         // 5 CLEAR_RX_QUEUE
    {IoKind::General, 0x4250, false, true, 9},   // 6 READ_VBATT
    {IoKind::General, 0x4258, true, false, 5},   // 7 SET_PROG_VOLTAGE
    {IoKind::General, 0x4259, false, true, 9},   // 8 READ_PROG_VOLTAGE
    {IoKind::General, 0x4260, true, false, 5},   // 9 GENERIC
    {IoKind::Local, 0, true, false, 0},          // 10 SET_BUFFER_SIZE
    {IoKind::Link, 0x4350, true, false, 5},      // 11 START_MSG_FILTER
    {IoKind::Link, 0x4351, true, false, 5},      // 12 STOP_MSG_FILTER
    {IoKind::Link, 0x4352, true, false, 5},      // 13 CLEAR_MSG_FILTER
    {IoKind::Local, 0, true, false, 0},          // 14 SET_EVENT_QUEUE_PROPERTIES
    {IoKind::Local, 0, false, true, 0},          // 15 GET_CABLE_ID
    {IoKind::Link, 0x4357, false, false, 5},     // 16 SEND_BREAK
    {IoKind::General, 0x4257, true, true, 9},    // 17 READ_IGNITION_SENSE_STATE
    {IoKind::Link, 0x4356, false, false, 5},     // 18 CLEAR_TX_QUEUE_PENDING
    {IoKind::General, 0x4251, true, false, 5},   // 19 SET_ETH_SWITCH_STATE
    {IoKind::General, 0x4252, true, true, 21},   // 20 GET_ENTITY_STATUS
    {IoKind::General, 0x4253, true, true, 9},    // 21 GET_DIAGNOSTIC_POWER_MODE
    {IoKind::General, 0x4254, true, true, 9},    // 22 GET_ETH_PIN_OPTION
    {IoKind::General, 0x4255, true, false, 9},   // 23 VEHICLE_ID_REQUEST
};

// The request payload of an I/O control after hMod; false when the input is not usable.
bool ioPayload(UNUM32 id, const PDU_DATA_ITEM* input, PayloadWriter& out) {
    // A missing item and an item without data are treated alike. The cases below cast by the
    // control id alone, so the caller has to supply the structure that belongs to that id.
    const void* data = input ? input->pData : nullptr;
    switch (id) {
        case 7: {
            if (!data) return false;
            const auto& v = *static_cast<const PDU_IO_PROG_VOLTAGE_DATA*>(data);
            out.u32(v.ProgVoltage_mv).u32(v.PinOnDLC);
            return true;
        }
        case 9: {
            if (!data) return false;
            const auto& a = *static_cast<const PDU_IO_BYTEARRAY_DATA*>(data);
            // A null array is accepted when its size is zero; only the zero length is then sent.
            if (a.DataSize && !a.pData) return false;
            out.u32(a.DataSize).bytes(a.pData, a.DataSize);
            return true;
        }
        case 11: {
            if (!data) return false;
            const auto& list = *static_cast<const PDU_IO_FILTER_LIST*>(data);
            if (list.NumFilterEntries && !list.pFilterData) return false;
            out.u32(list.NumFilterEntries);
            for (UNUM32 i = 0; i < list.NumFilterEntries; ++i) {
                const PDU_IO_FILTER_DATA& f = list.pFilterData[i];
                // Limits how many bytes are read from the mask and the pattern. A filter with
                // compare size 3 adds 12 bytes of header values and 3 + 3 bytes of content, 18 in
                // all.
                if (f.FilterCompareSize > 12) return false;
                out.u32(f.FilterType).u32(f.FilterNumber).u32(f.FilterCompareSize);
                out.bytes(f.FilterMaskMessage, f.FilterCompareSize).bytes(f.FilterPatternMessage, f.FilterCompareSize);
                if (out.data().size() > MaxPayload) return false;
            }
            return true;
        }
        case 12:
        case 17:
        case 22:
            if (!data) return false;
            out.u32(*static_cast<const UNUM32*>(data));
            return true;
        case 19: {
            if (!data) return false;
            const auto& e = *static_cast<const PDU_IO_ETH_SWITCH_STATE*>(data);
            out.u32(e.EthernetSenseState).u32(e.EthernetActPinNumber);
            return true;
        }
        case 20:
        case 21: {
            if (!data) return false;
            const auto& e = *static_cast<const PDU_IO_ENTITY_ADDRESS_DATA*>(data);
            out.u32(e.LogicalAddress).u32(e.DoIPCtrlTimeout);
            return true;
        }
        case 23: {
            if (!data) return false;
            const auto& r = *static_cast<const PDU_IO_VEHICLE_ID_REQUEST*>(data);
            // Counts the characters before the terminator but stops at 20, so a 17-character value
            // gives 17 and a longer text is cut to 20. A null pointer gives 0.
            uint16_t length = 0;
            while (r.PreselectionValue && length < 20 && r.PreselectionValue[length]) ++length;
            out.u32(r.PreselectionMode)
                .u16(length)
                .bytes(reinterpret_cast<const uint8_t*>(r.PreselectionValue), length);
            // Without an address array the count sent is zero, whatever NumDestinationAddresses
            // says.
            const UNUM32 count = r.pDestinationAddresses ? r.NumDestinationAddresses : 0;
            out.u32(r.CombinationMode).u32(r.VehicleDiscoveryTime).u32(count);
            for (UNUM32 i = 0; i < count; ++i) {
                const PDU_IP_ADDR_INFO& a = r.pDestinationAddresses[i];
                out.u32(a.IpVersion);
                // The version fixes the address length, so no length is sent: 4 bytes for IPv4, 16
                // for IPv6. For another version only the version value goes out, and the address
                // pointer is not read.
                const std::size_t size = a.IpVersion == 4 ? 4 : a.IpVersion == 6 ? 16 : 0;
                if (size && !a.pAddress) return false;
                out.bytes(a.pAddress, size);
                if (out.data().size() > MaxPayload) return false;
            }
            return true;
        }
        default:
            return true;  // hMod only
    }
}

}  // namespace

// Checks the connection, the id and the pointers, answers Local controls at once and sends the
// others. *pOutputData is written only on success, so after an error it holds what the caller had
// in it.
T_PDU_ERROR CSimuBackend::PDUIoCtl(UNUM32 hMod, UNUM32 hCLL, UNUM32 IoCtlCommandId, PDU_DATA_ITEM* pInputData,
                                   PDU_DATA_ITEM** pOutputData) {
    if (!live()) return PDU_ERR_MODULE_NOT_CONNECTED;
    if (IoCtlCommandId == PDU_ID_UNDEF) return PDU_ERR_INVALID_PARAMETERS;
    if (IoCtlCommandId < 1 || IoCtlCommandId > 23) return PDU_ERR_ID_NOT_SUPPORTED;
    // The table starts with control 1, so id 6 is row 5; the range check above keeps the index
    // within its 23 rows.
    const IoControl& io = IoControls[IoCtlCommandId - 1];
    if ((io.input && !pInputData) || (io.output && !pOutputData)) return PDU_ERR_INVALID_PARAMETERS;
    switch (IoCtlCommandId) {
        // Buffer size and event queue properties are accepted without any effect.
        case 10:
        case 14:
            return PDU_STATUS_NOERROR;
        case 15:
            *pOutputData = handOut(makeUnum32Item(1));
            return PDU_STATUS_NOERROR;
        // The received events are held by the client, so clearing them needs no command to the
        // server. A negative result means that the link handle was not accepted.
        case 5: {
            const long cleared = client_->clearLinkEvents(hCLL);
            return cleared < 0 ? PDU_ERR_INVALID_HANDLE : PDU_STATUS_NOERROR;
        }
        default:
            break;
    }
    PayloadWriter payload;
    payload.u32(hMod);
    if (!ioPayload(IoCtlCommandId, pInputData, payload) || payload.data().size() > MaxPayload)
        return PDU_ERR_INVALID_PARAMETERS;
    Bytes data;
    const T_PDU_ERROR status = io.kind == IoKind::Link ? onLink(hCLL, io.code, payload.data(), io.maxReply, data)
                                                       : general(io.code, payload.data(), io.maxReply, ShortWait, data);
    // For controls without output the status alone is the result, and any reply data is dropped.
    if (status != PDU_STATUS_NOERROR || !io.output) return status;
    PayloadReader in(data);
    if (IoCtlCommandId == 20) {
        // Owned here until all four values are read, so a short reply frees it on return. After
        // that, release() passes it to the data item, which is listed for PDUDestroyItem.
        auto entity = std::make_unique<PDU_IO_ENTITY_STATUS_DATA>();
        if (!in.u32(entity->EntityType) || !in.u32(entity->TcpClientsMax) || !in.u32(entity->TcpClients) ||
            !in.u32(entity->MaxDataSize))
            return PDU_ERR_COMM_PC_TO_VCI_FAILED;
        *pOutputData = handOut(new PDU_DATA_ITEM{PDU_IT_IO_ENTITY_STATUS, entity.release()});
        return status;
    }
    // The remaining controls with output, 6, 8, 17, 21 and 22, all answer with a single 32-bit
    // value.
    uint32_t value = 0;
    if (!in.u32(value)) return PDU_ERR_COMM_PC_TO_VCI_FAILED;
    *pOutputData = handOut(makeUnum32Item(value));
    return status;
}

}  // namespace zorvpdu
