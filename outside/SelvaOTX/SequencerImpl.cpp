/*
 * Holds a loaded document with the services handed in and runs its procedures. The setters store
 * the services under the mutex; Run takes a copy, opens the run with the control, executes the
 * procedure on a thread with a large stack and brings its result or error back to the caller.
 * Control and SendEvent go straight to the control. Loading works the same way and comes first, so
 * a document that fails to load leaves no sequencer behind.
 */
#include "outside/SelvaOTX/SequencerImpl.h"

#include <exception>
#include <system_error>
#include <utility>

#include "outside/SelvaOTX/DocumentLoader.h"
#include "outside/SelvaOTX/Interpreter.h"
#include "outside/SelvaOTX/OtxLanguage.h"
#include "outside/SelvaOTX/RunThread.h"
#include "platform/xml/XmlParser.h"

namespace selvaotx {
namespace detail {

SequencerImpl::SequencerImpl(std::shared_ptr<const Document> doc) : doc_(std::move(doc)) {}

void SequencerImpl::SetHostInterface(std::shared_ptr<HostInterface> host) {
    std::lock_guard lock(mutex_);
    services_.host = std::move(host);
}

void SequencerImpl::SetDiagCom(std::shared_ptr<OTX::CDiagCom> diagCom) {
    std::lock_guard lock(mutex_);
    services_.diagCom = std::move(diagCom);
}

void SequencerImpl::SetFlash(std::shared_ptr<OTX::CFlindor> flash) {
    std::lock_guard lock(mutex_);
    services_.flash = std::move(flash);
}

void SequencerImpl::SetPersistence(std::shared_ptr<IVormPersistence> persistence) {
    std::lock_guard lock(mutex_);
    services_.persistence = std::move(persistence);
}

void SequencerImpl::SetFileStore(std::shared_ptr<Vorm::Fs::FileStore> fileStore) {
    std::lock_guard lock(mutex_);
    services_.fileStore = std::move(fileStore);
}

void SequencerImpl::SetComManagement(std::shared_ptr<ComInterface::CManagement> management) {
    std::lock_guard lock(mutex_);
    services_.management = std::move(management);
}

void SequencerImpl::SetContext(const COtxValue& context) {
    std::lock_guard lock(mutex_);
    services_.context = context;
}

COtxValue SequencerImpl::Run(const std::string& procedure, const COtxValue& parameters, bool stopOnEntry) {
    // The run works on a copy, so a setter called meanwhile does not swap a service under it. The
    // lock is dropped before the run starts; held throughout, it would block the setters until the
    // run is over.
    Services services;
    {
        std::lock_guard lock(mutex_);
        services = services_;
    }
    control_.begin(stopOnEntry);
    // Closes the run on every way out, exceptions included. It is built after begin has succeeded,
    // so end is not called for a run that did not begin. Because the host is dropped here, it must
    // be set again before another Run.
    struct End {
        SequencerImpl& self;
        ~End() {
            self.control_.end();
            std::lock_guard lock(self.mutex_);
            self.services_.host.reset();
        }
    } end{*this};
    COtxValue result;
    std::exception_ptr error;
    try {
        // An exception leaving a thread's function would terminate the process, so it is caught
        // inside and carried over in error. The lambda writes to locals of Run and therefore
        // relies on runOnLargeStack returning after it has finished.
        runOnLargeStack([&] {
            try {
                result = runProcedure(*doc_, services, control_, procedure, parameters);
            } catch (...) {
                error = std::current_exception();
            }
        });
    } catch (const std::system_error& e) {
        // Reached when the thread cannot be started. A system_error thrown by the procedure itself
        // is in error instead.
        throw OTXRuntimeException("Cannot start the run", e.what());
    }
    if (error) {
        try {
            // Rethrown to sort it by type: an OTXTextException keeps its own type and text, and
            // its handler has to stay ahead of the general one.
            std::rethrow_exception(error);
        } catch (const OTXTextException&) {
            throw;
        } catch (const std::exception& e) {
            throw OTXRuntimeException("Run failed", e.what());
        } catch (...) {
            throw OTXRuntimeException("Run failed", "an unknown error");
        }
    }
    return result;
}

// Neither this nor SendEvent takes mutex_, and the data argument is ignored.
COtxValue SequencerImpl::Control(const std::string& action, const COtxValue&) { return control_.control(action); }

void SequencerImpl::SendEvent(const COtxValue& event) { control_.pushEvent(event); }

std::shared_ptr<const Document> loadDocument(std::istream& otx) {
    std::shared_ptr<const Document> doc;
    std::exception_ptr error;
    auto load = [&] {
        try {
            vorm::xml::XmlLimits limits;
            limits.maxBytes = MaxDocumentBytes;
            const auto xml = vorm::xml::XmlParser(limits).parseStream(otx, "OTX document");
            doc = Loader(xml.root()).load();
        } catch (const vorm::xml::XmlError& e) {
            // XML errors become the loader's exception type; what the inner handler below catches
            // is passed on unchanged.
            error = std::make_exception_ptr(
                OTXSequenceException(std::string("Malformed OTX document: ") + e.what(), e.message()));
        } catch (...) {
            error = std::current_exception();
        }
    };
    try {
        runOnLargeStack(load);
    } catch (const std::system_error& e) {
        throw OTXSequenceException("Cannot load the document", e.what());
    }
    if (error) std::rethrow_exception(error);
    return doc;
}

}  // namespace detail

std::shared_ptr<Sequencer> CreateSequencer(std::istream& otx) {
    return std::make_shared<detail::SequencerImpl>(detail::loadDocument(otx));
}

}  // namespace selvaotx
