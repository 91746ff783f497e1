#pragma once
// The runtime's in-memory store of persistent OTX values. Every Save is reported to the page as
// the event "PersistenceValueChanged".
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "extension/CommandInterface.h"
#include "outside/SelvaOTX/IVormPersistence.h"
#include "outside/Valdex/COtxValue.h"

namespace vorm {

class PersistenceImpl : public IVormPersistence {
public:
    // Code and text of the failure of Save for a type that cannot persist.
    static constexpr int UnsupportedTypeCode = 29;

    explicit PersistenceImpl(const std::shared_ptr<vormextension::CommandInterface>& commands);
    virtual ~PersistenceImpl() = default;

    void ReplaceAll(const COtxValue& values) override;
    void GetAll(COtxValue& out) override;
    bool Load(const std::string& name, COtxValue& out) override;
    void Save(const std::string& name, const COtxValue& value) override;

    void Clear();

private:
    std::mutex lock_;
    OTX::ValueMap values_;
    std::weak_ptr<vormextension::CommandInterface> host_;
    const std::set<int> persistableTypes_;
};

}  // namespace vorm
