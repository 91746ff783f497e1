#pragma once
// Fakes of everything a sequencer is handed (a recording host, diagnostic communication, flash,
// persistence, a management object with one module) and a small builder of OTX documents.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outside/Dessel/CDiagCom.h"
#include "outside/Flindor/CFlindor.h"
#include "outside/Quorra/CManagement.h"
#include "outside/SelvaOTX/IVormPersistence.h"
#include "outside/SelvaOTX/Sequencer.h"

namespace selvatest {

class RecordingHost : public selvaotx::HostInterface {
public:
    void Event(COtxValue& event) override;
    std::vector<COtxValue> events() const;
    // The JSON texts of the events whose "event" is kind ("" for all).
    std::vector<std::string> texts(const std::string& kind = "") const;
    // Waits until an event of that kind arrived; true when one did.
    bool waitFor(const std::string& kind);

    // Called on the run's thread with each event, after it was recorded.
    std::function<void(COtxValue&)> onEvent;

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<COtxValue> events_;
};

class FakeDiagCom : public OTX::CDiagCom {
public:
    std::vector<std::string> ServiceNames() const override { return {"ReadIdentification"}; }
    // "ReadIdentification" answers 62F190 + the VIN; any other service fails.
    COtxValue ExecuteService(const std::string& serviceName, const COtxValue& parameters) override;
    // Answers the request with its first byte + 0x40 and the rest unchanged.
    std::vector<uint8_t> SendRaw(const std::vector<uint8_t>& request) override;

    std::vector<std::string> calls;
};

class FakeFlash : public OTX::CFlindor {
public:
    COtxValue GetSessions() const override;
    std::vector<uint8_t> ReadDataBlock(const std::string& session, const std::string& block) override;
};

class MemoryPersistence final : public IVormPersistence {
public:
    void ReplaceAll(const COtxValue& values) override;
    void GetAll(COtxValue& out) override;
    bool Load(const std::string& name, COtxValue& out) override;
    void Save(const std::string& name, const COtxValue& value) override;

private:
    std::mutex mutex_;
    std::map<std::string, COtxValue> values_;
};

class FakeModule : public ComInterface::DefaultInterface {
public:
    void ActivateDoIP() override;
    void DeactivateDoIP() override;
    bool IsDoIPActive() override { return false; }
    COtxValue GetProperties() override { return COtxMap(); }
    uint32_t GetBatteryVoltage() override { return 12340; }
};

class FakeManagement : public ComInterface::CManagement {
public:
    void GetSuppliers(std::list<ComInterface::SupplierRecord>&, const std::string&) override;
    void SelectSupplier(const std::string&, const std::string&) override;
    void ReleaseSupplier() override;
    ComInterface::CModuleList GetModules(int) override;
    std::string GetSelectedModuleName() override { return module ? "Module" : ""; }
    std::shared_ptr<ComInterface::DefaultInterface> SelectModule(const std::string&) override;
    void ReleaseModule() override;
    std::shared_ptr<ComInterface::DefaultInterface> GetDefaultInterface() override { return module; }

    std::shared_ptr<ComInterface::DefaultInterface> module = std::make_shared<FakeModule>();
};

// Every fake, handed to each sequencer that run() makes.
struct Kit {
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    std::shared_ptr<FakeDiagCom> diagCom = std::make_shared<FakeDiagCom>();
    std::shared_ptr<FakeFlash> flash = std::make_shared<FakeFlash>();
    std::shared_ptr<MemoryPersistence> persistence = std::make_shared<MemoryPersistence>();
    std::shared_ptr<FakeManagement> management = std::make_shared<FakeManagement>();
    COtxValue context = COtxMap();

    std::shared_ptr<selvaotx::Sequencer> create(const std::string& document) const;
    // Creates, hands over every fake and runs "main" with the parameters given as JSON.
    COtxValue run(const std::string& document, const std::string& parametersJson = "{}") const;
};

// "what | text" of the failure of action, or "no failure".
std::string failureOf(const std::function<void()>& action);

// The VIN that the fake diagnostic communication reads.
inline const std::string Vin = "WVWZZZ1JZXW000001";

// Document builder. XML elements with xsi:type; names and texts are put in as given.
namespace otx {

// A document with the procedure main and any further procedures and global declarations.
std::string document(const std::string& params, const std::string& decls, const std::string& flow,
                     const std::string& procedures = "", const std::string& globals = "");
std::string procedure(const std::string& name, const std::string& params, const std::string& decls,
                      const std::string& flow);
// A declaration (variable, constant, context, state, inParam, outParam, inoutParam) of a type
// given as its dataType content: type("Integer", "5") or a raw dataType element.
std::string decl(const std::string& kind, const std::string& name, const std::string& dataType);
std::string type(const std::string& xsiType, const std::string& init = "", const std::string& body = "");
// <el xsi:type="TLiteral" value="v"/>
std::string lit(const std::string& el, const std::string& t, const std::string& v);
// <el xsi:type="TValue" valueOf="name">path</el>
std::string val(const std::string& el, const std::string& t, const std::string& name, const std::string& path = "");
// <el xsi:type="t">body</el>
std::string term(const std::string& el, const std::string& t, const std::string& body = "");
// <el xsi:type="TVariable" name="name">path</el>
std::string var(const std::string& el, const std::string& t, const std::string& name, const std::string& path = "");
// Assignment of a term (an element named "term") to a variable of kind t.
std::string assign(const std::string& t, const std::string& name, const std::string& termXml,
                   const std::string& path = "");
// An action of xsi:type t (prefix it with "s:" for the extension namespace).
std::string action(const std::string& t, const std::string& body, const std::string& attrs = "");

}  // namespace otx
}  // namespace selvatest
