/*
 * Answers the D-PDU API calls by passing them to a loaded target library or to the local server
 * back end, and traces arguments and results around each call. The constructor chooses the side:
 * target_ in the forwarding modes, otherwise a backend_ that PDUConstruct creates and PDUDestruct
 * takes away. The calls in between go through dispatch, which holds its own reference to the back
 * end while it works. In Mirror mode a successful call of certain functions is also reported to
 * the CSpyClient. backendLock_ guards backend_ and retired_, mirrorLock_ guards mirror_.
 */
#include "pduapi/ZorvLibrary.h"

#include <cerrno>
#include <mutex>
#include <optional>

#include "pduapi/Format.h"
#include "pduapi/NameTables.h"
#include "platform/process/Process.h"

namespace zorvpdu {

ZorvLibrary::ZorvLibrary(const std::string& libraryFile, const void* self, CALLBACKFNC eventHandler)
    : settings_(readSettings(libraryFile)), eventHandler_(eventHandler) {
    // The settings were read before there was a trace, so a refused port can be reported only
    // after this line.
    trace_.open({settings_.logPath, settings_.logFlags, settings_.activePrint, settings_.pc64Bits});
    if (!settings_.refusedPort.empty())
        trace_.line(TraceDpdu, "Port " + clientText(settings_.refusedPort.c_str()) + " is no port number; using " +
                                   std::to_string(DefaultPort) + "\n");
    if (settings_.mode == Mode::LocalServer) {
        // The built-in names are needed only here: PDUGetObjectId falls back on them when no
        // target answers.
        objectIds_.fillBuiltIns();
        return;
    }
    target_ = std::make_unique<CTargetPduLibrary>(settings_.targetPath, self);
    // Without a usable target the object lives on with target_ null: PDUConstruct then returns
    // PDU_ERR_FCT_FAILED, and dispatch returns PDU_ERR_PDUAPI_NOT_CONSTRUCTED.
    if (!target_->usable()) target_.reset();
}

ZorvLibrary::~ZorvLibrary() { unload(false); }

// Runs its steps once, so the destructor may follow an explicit unload. Back ends and mirror
// client go before the trace, because they hold a reference to trace_ and may still write to it
// while they end. With processExit the trace file is closed without its "unload dll" line.
void ZorvLibrary::unload(bool processExit) {
    if (unloaded_) return;
    unloaded_ = true;
    std::vector<std::shared_ptr<LocalServerBackend>> backends;
    {
        // The back ends are only collected under the lock and stopped outside it: one of their
        // threads may be in a callback that calls the API and needs this lock in dispatch before
        // it can finish.
        std::lock_guard held(backendLock_);
        backends = std::move(retired_);
        if (backend_) backends.push_back(std::move(backend_));
    }
    for (const auto& backend : backends) backend->stop();
    backends.clear();
    {
        std::lock_guard held(mirrorLock_);
        mirror_.reset();  // closes the mirror connection and joins its reader
    }
    if (target_) target_->free();
    target_.reset();
    trace_.clock().stop();
    trace_.close(!processExit);
}

// Starts the server program and lets the back end try to connect while the program comes up. The
// back end gets three functions: one that passes on the program's output while it waits, one that
// tells whether the program has ended, and one that starts it again. They refer to local variables
// here and are valid only until this function returns.
T_PDU_ERROR ZorvLibrary::connectLocalServer(LocalServerBackend& backend, CHAR8* OptionStr, void* pAPITag) {
    // What the program says while it is waited for goes to the trace.
    std::optional<ServerWords> words;
    // An optional, so that a second launch can replace the words of the first with a fresh object.
    words.emplace(trace_);
    bool started = launchClient(*words);
    bool again = false;
    const ServerProgram program{[&](std::chrono::milliseconds pause) { words->relay(pause); },
                                [&] { return words->ended(); },
                                [&] {
                                    // A program that could not be started would not start now either.
                                    if (!started || again) return false;
                                    // Set before the launch, so there is at most one restart
                                    // whether it succeeds or not. With the first launch that makes
                                    // two starts at most.
                                    again = true;
                                    words.emplace(trace_);
                                    started = launchClient(*words);
                                    return started;
                                }};
    return backend.connectWithRetry(OptionStr, pAPITag, program);
}

// Starts ZORV_EMB from the folder above the library's folder, with that parent passed along as
// well. For the library folder "/opt/zorv/lib" the parent is "/opt/zorv" and the program
// "/opt/zorv/ZORV_EMB"; for "/lib" the parent is "/" and the program "/ZORV_EMB". A folder without
// a slash has no parent, and nothing is started.
bool ZorvLibrary::launchClient(ServerWords& words) {
    const std::string& folder = settings_.libraryFolder;
    const std::size_t slash = folder.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : folder.substr(0, slash == 0 ? 1 : slash);
    const std::string program = (parent == "/" ? "" : parent) + "/ZORV_EMB";
    trace_.line(TraceDpdu, "launchClient " + parent + " " + program + "\n");
    errno = ENOENT;  // no parent folder: no program
    const bool started =
        !parent.empty() && vorm::platform::spawnDetached(program, {"ZORV_EMB"}, parent, words.writeEnd());
    // Taken at once, since the calls that follow may change errno before it is traced.
    const int reason = errno;
    words.started(started);  // why it cannot be run, first
    trace_.line(TraceDpdu, started ? "launchClient TRUE 0\n" : format("launchClient FALSE %d\n", reason));
    return started;
}

// Hands out a shared reference, so the client stays alive for the caller even when PDUDestruct or
// a new PDUConstruct takes it out of mirror_ meanwhile. The result is null outside Mirror mode and
// while nothing is constructed, so callers have to test it.
std::shared_ptr<CSpyClient> ZorvLibrary::mirror() {
    std::lock_guard held(mirrorLock_);
    return mirror_;
}

// Runs `build` only when the trace takes DPDU lines, which saves the formatting otherwise. A
// builder must therefore do nothing the call itself depends on.
template <class Build>
void ZorvLibrary::traced(Build build) {
    TraceText group(trace_);
    if (!group.enabled()) return;
    build(group);
    trace_.write(group);
}

// Calls exactly one of the two functions, or neither when there is nobody to answer. `forward`
// gets the target's function table and `local` the back end; the result is returned unchanged.
template <class Forward, class Local>
T_PDU_ERROR ZorvLibrary::dispatch(Forward forward, Local local) {
    // A target gets the call even before PDUConstruct or after PDUDestruct; the answer in that
    // state is left to the target.
    if (target_) return forward(target_->functions());
    if (settings_.mode != Mode::LocalServer) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    std::shared_ptr<LocalServerBackend> backend;
    {
        std::lock_guard held(backendLock_);
        // The copy keeps the back end alive until `local` returns, even if PDUDestruct removes it
        // on another thread. The lock is not held during the call, so a slow call does not block
        // others, and a callback can call the API again.
        backend = backend_;
    }
    if (!backend) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    return local(*backend);
}

// Stops the back ends that PDUDestruct had to set aside because it ran in one of their callbacks.
// PDUConstruct and PDUDestruct both come here; unload stops those still left.
void ZorvLibrary::releaseRetired() {
    std::vector<std::shared_ptr<LocalServerBackend>> retired;
    {
        std::lock_guard held(backendLock_);
        if (retired_.empty() || retired_.front()->onCallbackThread())
            return;
        // Moved out under the lock, so that two threads cannot stop the same list and stop() runs
        // without the lock.
        retired = std::move(retired_);
    }
    for (const auto& backend : retired) backend->stop();
}

// Delivers an event to the function the client registered: PDURegisterEventCallback keeps it in
// callbacks_, from where it is looked up by module and link. The two trace groups are separate, so
// the lines of API calls made inside the callback fall between them.
void ZorvLibrary::handleEvent(T_PDU_EVT_DATA eventType, UNUM32 hMod, UNUM32 hCLL, void* pCllTag, void* pAPITag) {
    traced([&](TraceText& t) {
        t.line(format("--> *** wrDPDU_API_handleEvent  hMod=0x%x  hCLL=0x%x  pCllTag=", hMod, hCLL) +
               pointerText(pCllTag) + "  pAPITag=" + pointerText(pAPITag) + "\n");
        t.line(format("        T_PDU_EVT_DATA=0x%x (%s)\n", eventType, eventName(eventType)));
    });
    // An event for which no function is registered is traced and otherwise dropped.
    if (CALLBACKFNC callback = callbacks_.route(hMod, hCLL)) callback(eventType, hMod, hCLL, pCllTag, pAPITag);
    traced([&](TraceText& t) {
        t.line(format("<-- *** End of wrDPDU_API_handleEvent:hMod=0x%x hCLL=0x%x\n", hMod, hCLL));
    });
}

// Constructs the side chosen at load time. With a target the call is forwarded, and in Mirror mode
// the mirror client is renewed; in LocalServer mode a new back end is made and connected. Only one
// back end can be in place at a time.
T_PDU_ERROR ZorvLibrary::PDUConstruct(CHAR8* OptionStr, void* pAPITag) {
    traced([&](TraceText& t) { calls_.constructIn(t, OptionStr, pAPITag); });
    // This value stays when a forwarding mode has found no usable target.
    T_PDU_ERROR status = PDU_ERR_FCT_FAILED;
    if (target_) {
        status = target_->functions().PDUConstruct(OptionStr, pAPITag);
        if (settings_.mode == Mode::Mirror) {
            std::shared_ptr<CSpyClient> replaced;
            {
                std::lock_guard held(mirrorLock_);
                // The old client goes even when the target's construct has failed; in that case no
                // new one takes its place.
                replaced = std::move(mirror_);
            }
            // Done outside mirrorLock_, since closing joins the reader thread, and other calls
            // would wait for that in mirror().
            replaced.reset();  // a mirror client that a new one replaces is closed first
            if (status == PDU_STATUS_NOERROR) {
                auto next = std::make_shared<CSpyClient>(settings_.port, trace_);
                // The mirror connection decides the result: if nobody listens on the port, the
                // client sees PDU_ERR_MODULE_NOT_CONNECTED although the target's construct
                // succeeded. The new client is stored all the same, and its mirror functions then
                // write nothing.
                status = next->construct();
                std::lock_guard held(mirrorLock_);
                mirror_ = std::move(next);
            }
        }
    } else if (settings_.mode == Mode::LocalServer) {
        // Back ends left over from a destruct in a callback are stopped before a new one is made.
        releaseRetired();
        std::shared_ptr<LocalServerBackend> made;
        {
            std::lock_guard held(backendLock_);
            if (backend_) {
                // A second construct without a destruct in between is refused and leaves the
                // existing back end as it is.
                status = PDU_ERR_SHARING_VIOLATION;
            } else {
                // Put in place before it is connected, so a construct on another thread meets it
                // and is refused. Connecting follows without the lock, because it may wait for the
                // server program to come up.
                made = backend_ = makeLocalServerBackend(settings_.port, trace_, issued_);
            }
        }
        if (made) status = connectLocalServer(*made, OptionStr, pAPITag);
        if (made && status != PDU_STATUS_NOERROR) {
            // A construct that failed leaves the library as it was: not constructed.
            {
                std::lock_guard held(backendLock_);
                // While this thread was connecting, another may have destructed this back end and
                // constructed a new one; the comparison keeps that newer one in place.
                if (backend_ == made) backend_.reset();
            }
            made->stop();
        }
    }
    traced([&](TraceText& t) { calls_.standardOut(t, "PDUConstruct", status); });
    return status;
}

// Ends what PDUConstruct set up. With a target its own status is returned; a local back end gives
// PDU_STATUS_NOERROR once it has been taken down, and PDU_ERR_PDUAPI_NOT_CONSTRUCTED when there
// was none.
T_PDU_ERROR ZorvLibrary::PDUDestruct() {
    traced([&](TraceText& t) { calls_.destructIn(t); });
    T_PDU_ERROR status = PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    if (target_) {
        status = target_->functions().PDUDestruct();
        std::shared_ptr<CSpyClient> current;
        {
            std::lock_guard held(mirrorLock_);
            // Taken out whatever the target answered. From here mirror() returns null, and the
            // destruct line is sent without holding the lock.
            current = std::move(mirror_);
        }
        if (current) current->destruct();
    } else if (settings_.mode == Mode::LocalServer) {
        std::shared_ptr<LocalServerBackend> taken;
        {
            std::lock_guard held(backendLock_);
            // Moving the pointer lets only one of two simultaneous destructs have the back end;
            // the other finds none. Calls that reach dispatch from now on are refused, while those
            // already running keep their own reference.
            taken = std::move(backend_);
        }
        if (taken) {
            taken->PDUDestruct();
            // Comes after the back end's own PDUDestruct, which still needs it running.
            taken->stop();
            if (taken->onCallbackThread()) {
                // Its threads cannot be joined from one of them: they end once the callback
                // returns, and are joined later.
                trace_.line(TraceDpdu, "PDUDestruct in a callback: the back end is released after it\n");
                std::lock_guard held(backendLock_);
                // The list now holds a reference, so the back end is not destroyed on its own
                // thread when this call returns.
                retired_.push_back(std::move(taken));
            }
            status = PDU_STATUS_NOERROR;
        }
        releaseRetired();
    }
    traced([&](TraceText& t) { calls_.standardOut(t, "PDUDestruct", status); });
    return status;
}

// hMod is passed on unchecked, and the status returned is exactly that of the target or the back
// end. The two functions given to dispatch differ only in whom they call.
T_PDU_ERROR ZorvLibrary::PDUModuleConnect(UNUM32 hMod) {
    traced([&](TraceText& t) { calls_.moduleIn(t, "PDUModuleConnect", hMod); });
    const T_PDU_ERROR status = dispatch([&](auto& f) { return f.PDUModuleConnect(hMod); },
                                        [&](LocalServerBackend& b) { return b.PDUModuleConnect(hMod); });
    traced([&](TraceText& t) { calls_.standardOut(t, "PDUModuleConnect", status); });
    return status;
}

// Shares its trace text with PDUModuleConnect; the name passed to moduleIn tells the two apart in
// the file.
T_PDU_ERROR ZorvLibrary::PDUModuleDisconnect(UNUM32 hMod) {
    traced([&](TraceText& t) { calls_.moduleIn(t, "PDUModuleDisconnect", hMod); });
    const T_PDU_ERROR status = dispatch([&](auto& f) { return f.PDUModuleDisconnect(hMod); },
                                        [&](LocalServerBackend& b) { return b.PDUModuleDisconnect(hMod); });
    traced([&](TraceText& t) { calls_.standardOut(t, "PDUModuleDisconnect", status); });
    return status;
}

// The list is an output, so the trace after the call gets the pointer together with the status
// that tells whether it was filled.
T_PDU_ERROR ZorvLibrary::PDUGetModuleIds(PDU_MODULE_ITEM** pModuleIdList) {
    traced([&](TraceText& t) { calls_.getModuleIdsIn(t, pModuleIdList); });
    const T_PDU_ERROR status = dispatch([&](auto& f) { return f.PDUGetModuleIds(pModuleIdList); },
                                        [&](LocalServerBackend& b) { return b.PDUGetModuleIds(pModuleIdList); });
    traced([&](TraceText& t) { calls_.getModuleIdsOut(t, status, pModuleIdList); });
    return status;
}

// Asks the target or the back end first and uses the built-in tables only for a local server
// without a connected module. Ids obtained either way are put into objectIds_ with their names.
T_PDU_ERROR ZorvLibrary::PDUGetObjectId(T_PDU_OBJT pduObjectType, CHAR8* pShortname, UNUM32* pPduObjectId) {
    traced([&](TraceText& t) { calls_.getObjectIdIn(t, pduObjectType, pShortname, pPduObjectId); });
    T_PDU_ERROR status =
        dispatch([&](auto& f) { return f.PDUGetObjectId(pduObjectType, pShortname, pPduObjectId); },
                 [&](LocalServerBackend& b) { return b.PDUGetObjectId(pduObjectType, pShortname, pPduObjectId); });
    // Without a connected module the local server's names come from the built-in tables.
    if (!target_ && status == PDU_ERR_MODULE_NOT_CONNECTED && pPduObjectId) {
        *pPduObjectId = objectIds_.idOf(pduObjectType, pShortname);
        // The fallback counts as success whatever idOf gives, so *pPduObjectId may still be
        // PDU_ID_UNDEF; the next condition keeps such an id out of the table.
        status = PDU_STATUS_NOERROR;
    }
    if (status == PDU_STATUS_NOERROR && pPduObjectId && pShortname && *pPduObjectId != PDU_ID_UNDEF)
        objectIds_.add(pduObjectType, *pPduObjectId, pShortname);
    // Placed after the fallback, so that it sees the final status and id. In LocalServer mode
    // mirror() is null and nothing is sent.
    if (status == PDU_STATUS_NOERROR)
        if (auto spy = mirror()) spy->mirrorGetObjectId(pduObjectType, pShortname, pPduObjectId);
    traced([&](TraceText& t) { calls_.getObjectIdOut(t, status, pShortname, pPduObjectId); });
    return status;
}

// pResourceIdData describes what is looked for and is traced before the call; the list is the
// output and is traced after it.
T_PDU_ERROR ZorvLibrary::PDUGetResourceIds(UNUM32 hMod, PDU_RSC_DATA* pResourceIdData,
                                           PDU_RSC_ID_ITEM** pResourceIdList) {
    traced([&](TraceText& t) { calls_.getResourceIdsIn(t, hMod, pResourceIdData, pResourceIdList); });
    const T_PDU_ERROR status =
        dispatch([&](auto& f) { return f.PDUGetResourceIds(hMod, pResourceIdData, pResourceIdList); },
                 [&](LocalServerBackend& b) { return b.PDUGetResourceIds(hMod, pResourceIdData, pResourceIdList); });
    traced([&](TraceText& t) { calls_.getResourceIdsOut(t, status, pResourceIdList); });
    return status;
}

// The only call here that starts from a resource id and a list of modules instead of a module
// handle, so the trace shows both before the call and the conflict list after it.
T_PDU_ERROR ZorvLibrary::PDUGetConflictingResources(UNUM32 resourceId, PDU_MODULE_ITEM* pInputModuleList,
                                                    PDU_RSC_CONFLICT_ITEM** pOutputConflictList) {
    traced(
        [&](TraceText& t) { calls_.getConflictingResourcesIn(t, resourceId, pInputModuleList, pOutputConflictList); });
    const T_PDU_ERROR status = dispatch(
        [&](auto& f) { return f.PDUGetConflictingResources(resourceId, pInputModuleList, pOutputConflictList); },
        [&](LocalServerBackend& b) {
            return b.PDUGetConflictingResources(resourceId, pInputModuleList, pOutputConflictList);
        });
    traced([&](TraceText& t) { calls_.getConflictingResourcesOut(t, status, pOutputConflictList); });
    return status;
}

// The same structure carries the question and the answer: it is traced before the call with the
// client's entries and again afterwards with the status filled in.
T_PDU_ERROR ZorvLibrary::PDUGetResourceStatus(PDU_RSC_STATUS_ITEM* pResourceStatus) {
    traced([&](TraceText& t) { calls_.getResourceStatusIn(t, pResourceStatus); });
    const T_PDU_ERROR status = dispatch([&](auto& f) { return f.PDUGetResourceStatus(pResourceStatus); },
                                        [&](LocalServerBackend& b) { return b.PDUGetResourceStatus(pResourceStatus); });
    traced([&](TraceText& t) { calls_.getResourceStatusOut(t, status, pResourceStatus); });
    return status;
}

// Creates a link on the target or the back end and reports it to the mirror. The new handle
// reaches the client through phCLL, and the trace after the call reads it from there.
T_PDU_ERROR ZorvLibrary::PDUCreateComLogicalLink(UNUM32 hMod, PDU_RSC_DATA* pRscData, UNUM32 resourceId, void* pCllTag,
                                                 UNUM32* phCLL, PDU_FLAG_DATA* pCllCreateFlag) {
    traced([&](TraceText& t) {
        calls_.createComLogicalLinkIn(t, hMod, pRscData, resourceId, pCllTag, phCLL, pCllCreateFlag);
    });
    const T_PDU_ERROR status = dispatch(
        [&](auto& f) { return f.PDUCreateComLogicalLink(hMod, pRscData, resourceId, pCllTag, phCLL, pCllCreateFlag); },
        [&](LocalServerBackend& b) {
            return b.PDUCreateComLogicalLink(hMod, pRscData, resourceId, pCllTag, phCLL, pCllCreateFlag);
        });
    // Only after success does *phCLL hold the new handle that the mirror line carries. What the
    // mirror function returns is not used, so a failing mirror does not change the client's
    // status.
    if (status == PDU_STATUS_NOERROR)
        if (auto spy = mirror()) spy->mirrorCreateComLogicalLink(hMod, pRscData, resourceId, phCLL, pCllCreateFlag);
    traced([&](TraceText& t) { calls_.createComLogicalLinkOut(t, status, phCLL); });
    return status;
}

// Not reported to the mirror; CSpyClient has no function for the end of a link.
T_PDU_ERROR ZorvLibrary::PDUDestroyComLogicalLink(UNUM32 hMod, UNUM32 hCLL) {
    traced([&](TraceText& t) { calls_.linkIn(t, "PDUDestroyComLogicalLink", hMod, hCLL); });
    const T_PDU_ERROR status = dispatch([&](auto& f) { return f.PDUDestroyComLogicalLink(hMod, hCLL); },
                                        [&](LocalServerBackend& b) { return b.PDUDestroyComLogicalLink(hMod, hCLL); });
    traced([&](TraceText& t) { calls_.standardOut(t, "PDUDestroyComLogicalLink", status); });
    return status;
}

// LockMask goes through unchanged. The trace text comes from lockIn, which PDUUnlockResource uses
// as well.
T_PDU_ERROR ZorvLibrary::PDULockResource(UNUM32 hMod, UNUM32 hCLL, UNUM32 LockMask) {
    traced([&](TraceText& t) { calls_.lockIn(t, "PDULockResource", hMod, hCLL, LockMask); });
    const T_PDU_ERROR status = dispatch([&](auto& f) { return f.PDULockResource(hMod, hCLL, LockMask); },
                                        [&](LocalServerBackend& b) { return b.PDULockResource(hMod, hCLL, LockMask); });
    traced([&](TraceText& t) { calls_.standardOut(t, "PDULockResource", status); });
    return status;
}

// The counterpart of PDULockResource with the same arguments; which locks may be released is
// decided by the side that answers.
T_PDU_ERROR ZorvLibrary::PDUUnlockResource(UNUM32 hMod, UNUM32 hCLL, UNUM32 LockMask) {
    traced([&](TraceText& t) { calls_.lockIn(t, "PDUUnlockResource", hMod, hCLL, LockMask); });
    const T_PDU_ERROR status =
        dispatch([&](auto& f) { return f.PDUUnlockResource(hMod, hCLL, LockMask); },
                 [&](LocalServerBackend& b) { return b.PDUUnlockResource(hMod, hCLL, LockMask); });
    traced([&](TraceText& t) { calls_.standardOut(t, "PDUUnlockResource", status); });
    return status;
}

// With a target the client's function is not handed over: it is kept in callbacks_, and the target
// is given eventHandler_ in its place, so that events can be traced and routed by handleEvent. The
// local back end gets the client's function itself.
T_PDU_ERROR ZorvLibrary::PDURegisterEventCallback(UNUM32 hMod, UNUM32 hCLL, CALLBACKFNC EventCallbackFunction) {
    traced([&](TraceText& t) { calls_.registerEventCallbackIn(t, hMod, hCLL, EventCallbackFunction); });
    // Stored before the target is told, because an event may arrive as soon as the target knows
    // the handler, and handleEvent would then find no function.
    if (target_) callbacks_.set(hMod, hCLL, EventCallbackFunction);
    const T_PDU_ERROR status = dispatch(
        [&](auto& f) {
            // A null function is passed on as null, so the client can still take its registration
            // back at the target.
            return f.PDURegisterEventCallback(hMod, hCLL, EventCallbackFunction ? eventHandler_ : nullptr);
        },
        [&](LocalServerBackend& b) { return b.PDURegisterEventCallback(hMod, hCLL, EventCallbackFunction); });
    traced([&](TraceText& t) { calls_.standardOut(t, "PDURegisterEventCallback", status); });
    return status;
}

// The item is allocated by the side that answers and reaches the client through pParamItem; the
// mirror and the trace read it before the client gets it.
T_PDU_ERROR ZorvLibrary::PDUGetComParam(UNUM32 hMod, UNUM32 hCLL, UNUM32 ParamId, PDU_PARAM_ITEM** pParamItem) {
    traced([&](TraceText& t) { calls_.getComParamIn(t, hMod, hCLL, ParamId, pParamItem); });
    const T_PDU_ERROR status =
        dispatch([&](auto& f) { return f.PDUGetComParam(hMod, hCLL, ParamId, pParamItem); },
                 [&](LocalServerBackend& b) { return b.PDUGetComParam(hMod, hCLL, ParamId, pParamItem); });
    // A parameter type the mirror cannot encode makes mirrorGetComParam return an error, which
    // stays without effect here.
    if (status == PDU_STATUS_NOERROR)
        if (auto spy = mirror()) spy->mirrorGetComParam(hMod, hCLL, pParamItem);
    traced([&](TraceText& t) { calls_.getComParamOut(t, status, pParamItem); });
    return status;
}

// The item belongs to the client and is only read by the mirror. A value that was refused is not
// reported, so the listener sees only settings that took effect.
T_PDU_ERROR ZorvLibrary::PDUSetComParam(UNUM32 hMod, UNUM32 hCLL, PDU_PARAM_ITEM* pParamItem) {
    traced([&](TraceText& t) { calls_.setComParamIn(t, hMod, hCLL, pParamItem); });
    const T_PDU_ERROR status =
        dispatch([&](auto& f) { return f.PDUSetComParam(hMod, hCLL, pParamItem); },
                 [&](LocalServerBackend& b) { return b.PDUSetComParam(hMod, hCLL, pParamItem); });
    if (status == PDU_STATUS_NOERROR)
        if (auto spy = mirror()) spy->mirrorSetComParam(hMod, hCLL, pParamItem);
    traced([&](TraceText& t) { calls_.standardOut(t, "PDUSetComParam", status); });
    return status;
}

// On success the mirror encodes the whole table, entry by entry with its parameters; one too long
// for a line is dropped there, while the client still gets it in full.
T_PDU_ERROR ZorvLibrary::PDUGetUniqueRespIdTable(UNUM32 hMod, UNUM32 hCLL,
                                                 PDU_UNIQUE_RESP_ID_TABLE_ITEM** pUniqueRespIdTable) {
    traced([&](TraceText& t) { calls_.getUniqueRespIdTableIn(t, hMod, hCLL, pUniqueRespIdTable); });
    const T_PDU_ERROR status =
        dispatch([&](auto& f) { return f.PDUGetUniqueRespIdTable(hMod, hCLL, pUniqueRespIdTable); },
                 [&](LocalServerBackend& b) { return b.PDUGetUniqueRespIdTable(hMod, hCLL, pUniqueRespIdTable); });
    if (status == PDU_STATUS_NOERROR)
        if (auto spy = mirror()) spy->mirrorGetUniqueRespIdTable(hMod, hCLL, pUniqueRespIdTable);
    traced([&](TraceText& t) { calls_.getUniqueRespIdTableOut(t, status, pUniqueRespIdTable); });
    return status;
}

// Here the table comes from the client, hence the single pointer. The mirror payload has the same
// layout as for PDUGetUniqueRespIdTable; only the function name in the line differs.
T_PDU_ERROR ZorvLibrary::PDUSetUniqueRespIdTable(UNUM32 hMod, UNUM32 hCLL,
                                                 PDU_UNIQUE_RESP_ID_TABLE_ITEM* pUniqueRespIdTable) {
    traced([&](TraceText& t) { calls_.setUniqueRespIdTableIn(t, hMod, hCLL, pUniqueRespIdTable); });
    const T_PDU_ERROR status =
        dispatch([&](auto& f) { return f.PDUSetUniqueRespIdTable(hMod, hCLL, pUniqueRespIdTable); },
                 [&](LocalServerBackend& b) { return b.PDUSetUniqueRespIdTable(hMod, hCLL, pUniqueRespIdTable); });
    if (status == PDU_STATUS_NOERROR)
        if (auto spy = mirror()) spy->mirrorSetUniqueRespIdTable(hMod, hCLL, pUniqueRespIdTable);
    traced([&](TraceText& t) { calls_.standardOut(t, "PDUSetUniqueRespIdTable", status); });
    return status;
}

// Connects a link that PDUCreateComLogicalLink has created. Only the trace records it, not the
// mirror.
T_PDU_ERROR ZorvLibrary::PDUConnect(UNUM32 hMod, UNUM32 hCLL) {
    traced([&](TraceText& t) { calls_.linkIn(t, "PDUConnect", hMod, hCLL); });
    const T_PDU_ERROR status = dispatch([&](auto& f) { return f.PDUConnect(hMod, hCLL); },
                                        [&](LocalServerBackend& b) { return b.PDUConnect(hMod, hCLL); });
    traced([&](TraceText& t) { calls_.standardOut(t, "PDUConnect", status); });
    return status;
}

// Like PDUConnect it leaves the mirror out and returns the status as it comes.
T_PDU_ERROR ZorvLibrary::PDUDisconnect(UNUM32 hMod, UNUM32 hCLL) {
    traced([&](TraceText& t) { calls_.linkIn(t, "PDUDisconnect", hMod, hCLL); });
    const T_PDU_ERROR status = dispatch([&](auto& f) { return f.PDUDisconnect(hMod, hCLL); },
                                        [&](LocalServerBackend& b) { return b.PDUDisconnect(hMod, hCLL); });
    traced([&](TraceText& t) { calls_.standardOut(t, "PDUDisconnect", status); });
    return status;
}

// Starts a primitive and gives its handle back through phCoP. The data pointer and size go through
// unchecked, so a size without data is judged by the side that answers.
T_PDU_ERROR ZorvLibrary::PDUStartComPrimitive(UNUM32 hMod, UNUM32 hCLL, T_PDU_COPT CoPType, UNUM32 CoPDataSize,
                                              UNUM8* pCoPData, PDU_COP_CTRL_DATA* pCopCtrlData, void* pCoPTag,
                                              UNUM32* phCoP) {
    traced([&](TraceText& t) {
        calls_.startComPrimitiveIn(t, hMod, hCLL, CoPType, CoPDataSize, pCoPData, pCopCtrlData, pCoPTag, phCoP);
    });
    const T_PDU_ERROR status = dispatch(
        [&](auto& f) {
            return f.PDUStartComPrimitive(hMod, hCLL, CoPType, CoPDataSize, pCoPData, pCopCtrlData, pCoPTag, phCoP);
        },
        [&](LocalServerBackend& b) {
            return b.PDUStartComPrimitive(hMod, hCLL, CoPType, CoPDataSize, pCoPData, pCopCtrlData, pCoPTag, phCoP);
        });
    // The mirror line holds type, data, control data and tag, but not the new handle in *phCoP.
    if (status == PDU_STATUS_NOERROR)
        if (auto spy = mirror())
            spy->mirrorStartComPrimitive(hMod, hCLL, CoPType, CoPDataSize, pCoPData, pCopCtrlData, pCoPTag);
    traced([&](TraceText& t) { calls_.startComPrimitiveOut(t, status, phCoP); });
    return status;
}

// Names the primitive by the handle that PDUStartComPrimitive returned; a cancelled primitive is
// not reported to the mirror.
T_PDU_ERROR ZorvLibrary::PDUCancelComPrimitive(UNUM32 hMod, UNUM32 hCLL, UNUM32 hCoP) {
    traced([&](TraceText& t) { calls_.cancelComPrimitiveIn(t, hMod, hCLL, hCoP); });
    const T_PDU_ERROR status =
        dispatch([&](auto& f) { return f.PDUCancelComPrimitive(hMod, hCLL, hCoP); },
                 [&](LocalServerBackend& b) { return b.PDUCancelComPrimitive(hMod, hCLL, hCoP); });
    traced([&](TraceText& t) { calls_.standardOut(t, "PDUCancelComPrimitive", status); });
    return status;
}

// Fetches an event item for the client. Every item fetched successfully is offered to the mirror,
// which writes a line only for result items.
T_PDU_ERROR ZorvLibrary::PDUGetEventItem(UNUM32 hMod, UNUM32 hCLL, PDU_EVENT_ITEM** pEventItem) {
    traced([&](TraceText& t) { calls_.getEventItemIn(t, hMod, hCLL, pEventItem); });
    const T_PDU_ERROR status =
        dispatch([&](auto& f) { return f.PDUGetEventItem(hMod, hCLL, pEventItem); },
                 [&](LocalServerBackend& b) { return b.PDUGetEventItem(hMod, hCLL, pEventItem); });
    // The item is read before this call returns, while the client cannot have given it back
    // through PDUDestroyItem yet.
    if (status == PDU_STATUS_NOERROR)
        if (auto spy = mirror()) spy->mirrorResultItem(hMod, hCLL, pEventItem);
    traced([&](TraceText& t) { calls_.getEventItemOut(t, status, pEventItem); });
    return status;
}

// Takes back an item the client got from an earlier call. Items of local back ends are looked up
// in issued_ first, so they can still be returned after PDUDestruct, when dispatch would answer
// PDU_ERR_PDUAPI_NOT_CONSTRUCTED. Items of a target go to the target.
T_PDU_ERROR ZorvLibrary::PDUDestroyItem(PDU_ITEM* pItem) {
    traced([&](TraceText& t) { calls_.destroyItemIn(t, pItem); });
    // The items of every local back end, also of one destructed since, are listed library-wide.
    const bool listed = !target_ && settings_.mode == Mode::LocalServer && issued_.takeBack(pItem);
    const T_PDU_ERROR status = listed ? PDU_STATUS_NOERROR
                                      : dispatch([&](auto& f) { return f.PDUDestroyItem(pItem); },
                                                 [&](LocalServerBackend& b) { return b.PDUDestroyItem(pItem); });
    // Only the status is traced here, since pItem may no longer be valid; its contents are traced
    // before the call.
    traced([&](TraceText& t) { calls_.standardOut(t, "PDUDestroyItem", status); });
    return status;
}

// Input and output data are passed on untouched, whatever the command.
T_PDU_ERROR ZorvLibrary::PDUIoCtl(UNUM32 hMod, UNUM32 hCLL, UNUM32 IoCtlCommandId, PDU_DATA_ITEM* pInputData,
                                  PDU_DATA_ITEM** pOutputData) {
    traced([&](TraceText& t) { calls_.ioCtlIn(t, hMod, hCLL, IoCtlCommandId, pInputData, pOutputData); });
    const T_PDU_ERROR status = dispatch(
        [&](auto& f) { return f.PDUIoCtl(hMod, hCLL, IoCtlCommandId, pInputData, pOutputData); },
        [&](LocalServerBackend& b) { return b.PDUIoCtl(hMod, hCLL, IoCtlCommandId, pInputData, pOutputData); });
    // The command id is given again, so that the trace can present the output according to the
    // command.
    traced([&](TraceText& t) { calls_.ioCtlOut(t, status, IoCtlCommandId, pOutputData); });
    return status;
}

// The client supplies the structure to be filled, so it is traced in full only after the call and
// with the status.
T_PDU_ERROR ZorvLibrary::PDUGetVersion(UNUM32 hMod, PDU_VERSION_DATA* pVersionData) {
    traced([&](TraceText& t) { calls_.getVersionIn(t, hMod, pVersionData); });
    const T_PDU_ERROR status = dispatch([&](auto& f) { return f.PDUGetVersion(hMod, pVersionData); },
                                        [&](LocalServerBackend& b) { return b.PDUGetVersion(hMod, pVersionData); });
    traced([&](TraceText& t) { calls_.getVersionOut(t, status, pVersionData); });
    return status;
}

// The three output pointers are passed on without a null check here and are handed to the trace
// again once the call has filled them.
T_PDU_ERROR ZorvLibrary::PDUGetStatus(UNUM32 hMod, UNUM32 hCLL, UNUM32 hCoP, T_PDU_STATUS* pStatusCode,
                                      UNUM32* pTimestamp, UNUM32* pExtraInfo) {
    traced([&](TraceText& t) { calls_.getStatusIn(t, hMod, hCLL, hCoP, pStatusCode, pTimestamp, pExtraInfo); });
    const T_PDU_ERROR status = dispatch(
        [&](auto& f) { return f.PDUGetStatus(hMod, hCLL, hCoP, pStatusCode, pTimestamp, pExtraInfo); },
        [&](LocalServerBackend& b) { return b.PDUGetStatus(hMod, hCLL, hCoP, pStatusCode, pTimestamp, pExtraInfo); });
    traced([&](TraceText& t) { calls_.getStatusOut(t, status, pStatusCode, pTimestamp, pExtraInfo); });
    return status;
}

// The error comes from the target or the back end; statuses that dispatch itself produces are not
// recorded for it.
T_PDU_ERROR ZorvLibrary::PDUGetLastError(UNUM32 hMod, UNUM32 hCLL, T_PDU_ERR_EVT* pErrorCode, UNUM32* phCoP,
                                         UNUM32* pTimestamp, UNUM32* pExtraErrorInfo) {
    traced([&](TraceText& t) { calls_.getLastErrorIn(t, hMod, hCLL, pErrorCode, phCoP, pTimestamp, pExtraErrorInfo); });
    const T_PDU_ERROR status =
        dispatch([&](auto& f) { return f.PDUGetLastError(hMod, hCLL, pErrorCode, phCoP, pTimestamp, pExtraErrorInfo); },
                 [&](LocalServerBackend& b) {
                     return b.PDUGetLastError(hMod, hCLL, pErrorCode, phCoP, pTimestamp, pExtraErrorInfo);
                 });
    traced([&](TraceText& t) { calls_.getLastErrorOut(t, status, pErrorCode, phCoP, pTimestamp, pExtraErrorInfo); });
    return status;
}

// The time is the one of the module asked, not the clock behind the milliseconds in the trace
// prefix.
T_PDU_ERROR ZorvLibrary::PDUGetTimestamp(UNUM32 hMod, UNUM32* pTimestamp) {
    traced([&](TraceText& t) { calls_.getTimestampIn(t, hMod, pTimestamp); });
    const T_PDU_ERROR status = dispatch([&](auto& f) { return f.PDUGetTimestamp(hMod, pTimestamp); },
                                        [&](LocalServerBackend& b) { return b.PDUGetTimestamp(hMod, pTimestamp); });
    traced([&](TraceText& t) { calls_.getTimestampOut(t, status, pTimestamp); });
    return status;
}

}  // namespace zorvpdu
