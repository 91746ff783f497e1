#pragma once
// The simulated D-PDU API behind the 29 exports of libSimPDU: modules, logical links and event
// queues driven by the scenario file (Scenario.h). One instance per loaded library; every call
// is served under one lock. Event callbacks, scenario reloads and the cycles of ComPrimitives
// that repeat run on the simulator's own thread, which exists from PDUConstruct to PDUDestruct.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "simulators/SimPDU/Items.h"
#include "simulators/SimPDU/Scenario.h"
#include "outside/pdu/pdu_api.h"

namespace simpdu {

class Simulator {
public:
    static Simulator& instance();
    // Stops the thread when the library is unloaded without PDUDestruct; records "# unloaded" in
    // the last record file.
    ~Simulator();

    // A status the scenario forces for the call (recorded as "<function> [<id>] -> <status>"), if
    // any; nothing is done then.
    bool forced(const char* function, UNUM32 id, T_PDU_ERROR& status);

    T_PDU_ERROR construct(const char* options, void* apiTag);
    T_PDU_ERROR destruct();
    T_PDU_ERROR moduleConnect(UNUM32 hMod);
    T_PDU_ERROR moduleDisconnect(UNUM32 hMod);
    T_PDU_ERROR getModuleIds(PDU_MODULE_ITEM** list);
    T_PDU_ERROR getObjectId(T_PDU_OBJT type, const char* shortName, UNUM32* id);
    T_PDU_ERROR getResourceIds(UNUM32 hMod, PDU_RSC_DATA* data, PDU_RSC_ID_ITEM** list);
    T_PDU_ERROR getConflictingResources(UNUM32 resourceId, PDU_MODULE_ITEM* modules, PDU_RSC_CONFLICT_ITEM** conflicts);
    T_PDU_ERROR getResourceStatus(PDU_RSC_STATUS_ITEM* status);
    T_PDU_ERROR createComLogicalLink(UNUM32 hMod, PDU_RSC_DATA* data, UNUM32 resourceId, void* tag, UNUM32* hCLL,
                                     const PDU_FLAG_DATA* flags);
    T_PDU_ERROR destroyComLogicalLink(UNUM32 hMod, UNUM32 hCLL);
    T_PDU_ERROR lockResource(UNUM32 hMod, UNUM32 hCLL, UNUM32 mask, bool lock);
    T_PDU_ERROR registerEventCallback(UNUM32 hMod, UNUM32 hCLL, CALLBACKFNC callback);
    T_PDU_ERROR getComParam(UNUM32 hMod, UNUM32 hCLL, UNUM32 id, PDU_PARAM_ITEM** item);
    T_PDU_ERROR setComParam(UNUM32 hMod, UNUM32 hCLL, PDU_PARAM_ITEM* item);
    T_PDU_ERROR getUniqueRespIdTable(UNUM32 hMod, UNUM32 hCLL, PDU_UNIQUE_RESP_ID_TABLE_ITEM** table);
    T_PDU_ERROR setUniqueRespIdTable(UNUM32 hMod, UNUM32 hCLL, PDU_UNIQUE_RESP_ID_TABLE_ITEM* table);
    T_PDU_ERROR connect(UNUM32 hMod, UNUM32 hCLL, bool online);
    T_PDU_ERROR startComPrimitive(UNUM32 hMod, UNUM32 hCLL, T_PDU_COPT type, UNUM32 size, const UNUM8* data,
                                  const PDU_COP_CTRL_DATA* control, void* tag, UNUM32* hCoP);
    T_PDU_ERROR cancelComPrimitive(UNUM32 hMod, UNUM32 hCLL, UNUM32 hCoP);
    T_PDU_ERROR getEventItem(UNUM32 hMod, UNUM32 hCLL, PDU_EVENT_ITEM** item);
    T_PDU_ERROR destroyItem(PDU_ITEM* item);
    T_PDU_ERROR ioCtl(UNUM32 hMod, UNUM32 hCLL, UNUM32 id, PDU_DATA_ITEM* input, PDU_DATA_ITEM** output);
    T_PDU_ERROR getVersion(UNUM32 hMod, PDU_VERSION_DATA* version);
    T_PDU_ERROR getStatus(UNUM32 hMod, UNUM32 hCLL, UNUM32 hCoP, T_PDU_STATUS* status, UNUM32* timestamp,
                          UNUM32* extra);
    T_PDU_ERROR getLastError(UNUM32 hMod, UNUM32 hCLL, T_PDU_ERR_EVT* code, UNUM32* hCoP, UNUM32* timestamp,
                             UNUM32* extra);
    T_PDU_ERROR getTimestamp(UNUM32 hMod, UNUM32* timestamp);

    // Longest event queue; a further event is dropped and reported as PDU_EVT_DATA_LOST.
    static constexpr std::size_t QueueLimit = 2048;
    // How often the scenario file is looked at.
    static constexpr std::chrono::milliseconds ReloadPeriod{50};

private:
    using Queue = std::deque<PDU_EVENT_ITEM*>;

    // A module of the scenario (scenario_ holds its spec) and its state.
    struct Module {
        T_PDU_STATUS status = PDU_MODST_AVAIL;
        bool connected = false;
        std::size_t vbattRead = 0;
        UNUM32 ethernetState = 0;
        Queue queue;
        CALLBACKFNC callback = nullptr;
    };

    struct Link {
        UNUM32 hMod = 0;
        UNUM32 resourceId = 0;
        void* tag = nullptr;
        T_PDU_STATUS state = PDU_CLLST_OFFLINE;
        UNUM32 lockMask = 0;
        Queue queue;
        CALLBACKFNC callback = nullptr;
        std::map<UNUM32, ParamValue> params;
        std::vector<UniqueRespEntry> uniqueRespIds;
        std::map<UNUM32, T_PDU_STATUS> primitives;  // recent ComPrimitives by handle
        T_PDU_ERR_EVT lastError = PDU_ERR_EVT_NOERROR;
        UNUM32 lastErrorCop = PDU_HANDLE_UNDEF;
        UNUM32 lastErrorTime = 0;
    };

    // A SENDRECV ComPrimitive that repeats (cycle counts -1 or above 1): the simulator's thread
    // answers one cycle every period until the cycles end or the ComPrimitive is cancelled. A
    // cycle waits while its link's queue has no room, so cycles are never lost.
    struct Cyclic {
        UNUM32 hMod = 0;
        UNUM32 hCLL = 0;
        void* tag = nullptr;
        Bytes request;
        bool expectsAnswer = true;
        SNUM32 cyclesLeft = -1;  // -1: without end
        std::chrono::milliseconds period{0};
        std::chrono::steady_clock::time_point due;
    };

    struct Notice {
        T_PDU_EVT_DATA event;
        UNUM32 hMod;
        UNUM32 hCLL;
    };

    Simulator() = default;

    // Everything below runs under lock_.
    T_PDU_ERROR finish(const std::string& call, T_PDU_ERROR status);
    void record(const std::string& line);
    UNUM32 timestamp() const;
    Module* findModule(UNUM32 hMod);
    T_PDU_ERROR connectedModule(UNUM32 hMod, Module*& module);
    T_PDU_ERROR findLink(UNUM32 hMod, UNUM32 hCLL, Link*& link);
    void post(UNUM32 hMod, UNUM32 hCLL, PDU_EVENT_ITEM* item);
    const ModuleSpec& specOf(UNUM32 hMod) const;  // of a module in modules_
    void postModuleStatus(UNUM32 hMod, T_PDU_STATUS status);
    // The ComParams a new link starts with: the scenario's for every link, then its own.
    std::map<UNUM32, ParamValue> paramsOfNewLink(UNUM32 hCLL) const;
    // STARTCOMM and STOPCOMM: the link's new state, as a status item when it changes.
    void changeCommunication(UNUM32 hMod, UNUM32 hCLL, Link& link, T_PDU_COPT type);
    // One answer to a request: the scenario's response as a result item, else a receive timeout.
    void answer(UNUM32 hMod, UNUM32 hCLL, Link& link, const Bytes& request, UNUM32 hCoP, void* tag);
    // Cyclic ComPrimitives (CyclicPrimitives.cpp).
    static bool repeats(T_PDU_COPT type, const PDU_COP_CTRL_DATA* control);
    void startCycles(UNUM32 hMod, UNUM32 hCLL, Link& link, const Bytes& request, const PDU_COP_CTRL_DATA& control,
                     UNUM32 hCoP, void* tag);
    bool cancelCycles(UNUM32 hCLL, UNUM32 hCoP);  // false when hCoP does not repeat on the link
    void endCycles(UNUM32 hCLL, bool announce);   // every cyclic ComPrimitive of the link
    // Answers the cycles that are due; gives the time the next one is due (max when none).
    std::chrono::steady_clock::time_point runDueCycles();
    void apply(Scenario next);
    void reload(const std::string& text);
    static void clear(Queue& queue);
    void dropLinks(UNUM32 hMod);  // with their events
    void clearQueues();
    void reset();
    void stopThread(std::unique_lock<std::mutex>& held);

    void run();

    std::mutex lock_;
    std::condition_variable wake_;
    bool constructed_ = false;
    bool stopping_ = false;
    std::thread thread_;
    void* apiTag_ = nullptr;
    std::chrono::steady_clock::time_point start_;
    std::string scenarioFile_;
    std::string scenarioText_;
    std::string lastRecordFile_;  // kept after PDUDestruct for the unload
    Scenario scenario_;
    std::map<UNUM32, Module> modules_;
    std::map<UNUM32, Link> links_;
    Queue systemQueue_;
    CALLBACKFNC systemCallback_ = nullptr;
    std::deque<Notice> notices_;
    UNUM32 nextLink_ = 1;
    UNUM32 nextPrimitive_ = 1;
    std::map<UNUM32, Cyclic> cyclic_;  // by ComPrimitive handle
};

}  // namespace simpdu
