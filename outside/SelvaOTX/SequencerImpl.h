#pragma once
// The sequencer over a loaded document: keeps what the runtime hands it, runs procedures on a
// thread with a large stack and passes Control and SendEvent to the run's control.
#include <memory>
#include <mutex>

#include "outside/SelvaOTX/OtxModel.h"
#include "outside/SelvaOTX/RunControl.h"
#include "outside/SelvaOTX/Sequencer.h"

namespace selvaotx::detail {

class SequencerImpl : public Sequencer {
public:
    explicit SequencerImpl(std::shared_ptr<const Document> doc);

    void SetHostInterface(std::shared_ptr<HostInterface> host) override;
    void SetDiagCom(std::shared_ptr<OTX::CDiagCom> diagCom) override;
    void SetFlash(std::shared_ptr<OTX::CFlindor> flash) override;
    void SetPersistence(std::shared_ptr<IVormPersistence> persistence) override;
    void SetFileStore(std::shared_ptr<Vorm::Fs::FileStore> fileStore) override;
    void SetComManagement(std::shared_ptr<ComInterface::CManagement> management) override;
    void SetContext(const COtxValue& context) override;

    // Returns the map of out- and inout-parameters. The host interface is released when the
    // run ends (the host usually holds this sequencer).
    COtxValue Run(const std::string& procedure, const COtxValue& parameters, bool stopOnEntry) override;
    COtxValue Control(const std::string& action, const COtxValue& data) override;
    void SendEvent(const COtxValue& event) override;

private:
    std::shared_ptr<const Document> doc_;
    std::mutex mutex_;
    Services services_;
    RunControl control_;
};

// Parses and loads a document (on a large stack); throws OTXSequenceException.
std::shared_ptr<const Document> loadDocument(std::istream& otx);

}  // namespace selvaotx::detail
