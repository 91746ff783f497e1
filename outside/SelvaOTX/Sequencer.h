#pragma once
// The OTX sequencer as the runtime uses it: a sequencer runs one OTX document, reports the events
// of a run to its host interface and is steered while it runs. Interface only; the interpreter
// behind selvaotx::CreateSequencer is a library of its own.
#include <istream>
#include <memory>
#include <stdexcept>
#include <string>

#include "outside/Valdex/COtxValue.h"

namespace OTX {
class CDiagCom;
class CFlindor;
}  // namespace OTX

namespace ComInterface {
class CManagement;
}  // namespace ComInterface

namespace Vorm::Fs {
class FileStore;
}  // namespace Vorm::Fs

class IVormPersistence;

namespace selvaotx {

// Receives every event of a run, on a thread of the sequencer's choice.
class HostInterface {
public:
    virtual void Event(COtxValue& event) = 0;
    virtual ~HostInterface() = default;
};

// A failure with a second text besides what().
class OTXTextException : public std::runtime_error {
public:
    OTXTextException(const std::string& what, std::string text) : std::runtime_error(what), text_(std::move(text)) {}
    const std::string& text() const noexcept { return text_; }

private:
    std::string text_;
};

// The document cannot be run (it is malformed or lacks what the run needs).
class OTXSequenceException : public OTXTextException {
public:
    using OTXTextException::OTXTextException;
};

// The run failed while it executed, a cancelled run included.
class OTXRuntimeException : public OTXTextException {
public:
    using OTXTextException::OTXTextException;
};

class Sequencer {
public:
    virtual ~Sequencer() = default;

    virtual void SetHostInterface(std::shared_ptr<HostInterface> host) = 0;
    virtual void SetDiagCom(std::shared_ptr<OTX::CDiagCom> diagCom) = 0;
    virtual void SetFlash(std::shared_ptr<OTX::CFlindor> flash) = 0;
    virtual void SetPersistence(std::shared_ptr<IVormPersistence> persistence) = 0;
    virtual void SetFileStore(std::shared_ptr<Vorm::Fs::FileStore> fileStore) = 0;
    virtual void SetComManagement(std::shared_ptr<ComInterface::CManagement> management) = 0;
    virtual void SetContext(const COtxValue& context) = 0;

    // Runs the procedure to its end and returns its result.
    virtual COtxValue Run(const std::string& procedure, const COtxValue& parameters, bool stopOnEntry) = 0;
    // Steers a run ("run", "stop", "cancel" or another action) from any thread. Never waits for
    // the run to end.
    virtual COtxValue Control(const std::string& action, const COtxValue& data) = 0;
    // Hands an event of the page to the run, from any thread.
    virtual void SendEvent(const COtxValue& event) = 0;
};

// A sequencer for the OTX document read from otx.
std::shared_ptr<Sequencer> CreateSequencer(std::istream& otx);

}  // namespace selvaotx
