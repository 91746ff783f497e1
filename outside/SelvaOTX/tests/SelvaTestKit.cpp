/*
 * Stands in for the services of a sequencer and builds the documents it runs. Kit creates a
 * sequencer from a document text, hands it the shared fakes and runs main; the host then holds the
 * events and the diagnostic fake its calls, for the test to inspect. The fakes live as long as
 * their kit, so events, calls and stored values add up over several runs. The functions in otx
 * nest as strings, from literals and variables up to a whole document.
 */
#include "outside/SelvaOTX/tests/SelvaTestKit.h"

#include <chrono>
#include <sstream>
#include <stdexcept>

namespace selvatest {

// The event is recorded before the callback runs, so a callback or a waiting thread finds it in
// the list. The lock ends before onEvent, which may therefore call events or texts; the mutex is
// not recursive and would deadlock otherwise.
void RecordingHost::Event(COtxValue& event) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    arrived_.notify_all();
    if (onEvent) onEvent(event);
}

// Returns a copy, so the caller can go through it while the run adds more events.
std::vector<COtxValue> RecordingHost::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> RecordingHost::texts(const std::string& kind) const {
    std::vector<std::string> out;
    // Works on the copy from events, which takes the lock itself, so it must not be held here. An
    // event without an "event" entry is listed when kind is empty.
    for (const COtxValue& e : events()) {
        const auto& map = e.Map();
        auto it = map.find(COtxString("event"));
        if (kind.empty() || (it != map.end() && it->second == COtxString(kind))) out.push_back(e.ToJSON().String());
    }
    return out;
}

bool RecordingHost::waitFor(const std::string& kind) {
    std::unique_lock lock(mutex_);
    // The condition looks through everything recorded so far, so an event that came before the
    // call counts at once. After 30 seconds without a match the result is false, and a hanging run
    // cannot block the test for good.
    return arrived_.wait_for(lock, std::chrono::seconds(30), [&] {
        for (const COtxValue& e : events_) {
            auto it = e.Map().find(COtxString("event"));
            if (it != e.Map().end() && it->second == COtxString(kind)) return true;
        }
        return false;
    });
}

COtxValue FakeDiagCom::ExecuteService(const std::string& serviceName, const COtxValue& parameters) {
    // Noted before the name is checked, so a refused service is recorded too. A call without
    // parameters reads "ReadIdentification {}".
    calls.push_back(serviceName + " " + parameters.ToJSON().String());
    if (serviceName != "ReadIdentification") throw std::runtime_error("Unknown service: " + serviceName);
    // The first byte is that of the request below plus 0x40 (0x22 gives 0x62), the next two repeat
    // the request. With the 17 characters of Vin the response has 20 bytes. The DID parameter is
    // the same F190 in decimal, so these values must be changed together.
    OTX::Bytes response{0x62, 0xF1, 0x90};
    response.insert(response.end(), Vin.begin(), Vin.end());
    return COtxMap({{COtxString("service"), COtxString(serviceName)},
                    {COtxString("request"), COtxByteField({0x22, 0xF1, 0x90})},
                    {COtxString("response"), COtxByteField(response)},
                    {COtxString("parameters"),
                     COtxMap({{COtxString("VIN"), COtxString(Vin)}, {COtxString("DID"), COtxInt(61840)}})}});
}

std::vector<uint8_t> FakeDiagCom::SendRaw(const std::vector<uint8_t>& request) {
    // Without this check, writing the first byte below would go past the end.
    if (request.empty()) throw std::runtime_error("Empty request");
    std::vector<uint8_t> out = request;
    // 22 F1 90 comes back as 62 F1 90. The cast keeps the low 8 bits, so F0 gives 30.
    out[0] = uint8_t(out[0] + 0x40);
    return out;
}

// Lists the one session and block that ReadDataBlock accepts; both must name the same pair.
COtxValue FakeFlash::GetSessions() const {
    return COtxList(
        {COtxMap({{COtxString("session"), COtxString("S1")}, {COtxString("blocks"), COtxList({COtxString("B1")})}})});
}

std::vector<uint8_t> FakeFlash::ReadDataBlock(const std::string& session, const std::string& block) {
    if (session != "S1" || block != "B1") throw std::runtime_error("No data block " + session + "/" + block);
    return {1, 2, 3};
}

void MemoryPersistence::ReplaceAll(const COtxValue& values) {
    std::lock_guard lock(mutex_);
    values_.clear();
    // The store is keyed by text, so other keys are converted. Two keys with the same text become
    // one entry, and the later one wins.
    for (const auto& [k, v] : values.Map()) values_[k.ToString().String()] = v;
}

void MemoryPersistence::GetAll(COtxValue& out) {
    std::lock_guard lock(mutex_);
    OTX::ValueMap map;
    for (const auto& [k, v] : values_) map[COtxString(k)] = v;
    out = COtxMap(std::move(map));
}

// When the name is unknown, out is left as the caller set it.
bool MemoryPersistence::Load(const std::string& name, COtxValue& out) {
    std::lock_guard lock(mutex_);
    auto it = values_.find(name);
    if (it == values_.end()) return false;
    out = it->second;
    return true;
}

void MemoryPersistence::Save(const std::string& name, const COtxValue& value) {
    // Refused before anything is touched, so an earlier value under this name stays.
    if (value.Type() == OTX::EmptyType) throw COtxException(29, "Unsupported type for persistence");
    std::lock_guard lock(mutex_);
    values_[name] = value;
}

// Both DoIP switches fail with the same error, in line with IsDoIPActive, which is fixed to false.
void FakeModule::ActivateDoIP() {
    throw COtxException(ComInterface::ErrorEthernetNotSupported, "Ethernet not supported");
}
void FakeModule::DeactivateDoIP() {
    throw COtxException(ComInterface::ErrorEthernetNotSupported, "Ethernet not supported");
}

// The methods for choosing suppliers and modules throw, so a sequencer that starts to call them
// fails the test visibly. The selected module's name and the default interface are answered, both
// from the module field, which a test may reset.
void FakeManagement::GetSuppliers(std::list<ComInterface::SupplierRecord>&, const std::string&) {
    throw std::logic_error("not used by the sequencer");
}
void FakeManagement::SelectSupplier(const std::string&, const std::string&) {
    throw std::logic_error("not used by the sequencer");
}
void FakeManagement::ReleaseSupplier() { throw std::logic_error("not used by the sequencer"); }
ComInterface::CModuleList FakeManagement::GetModules(int) { throw std::logic_error("not used by the sequencer"); }
std::shared_ptr<ComInterface::DefaultInterface> FakeManagement::SelectModule(const std::string&) {
    throw std::logic_error("not used by the sequencer");
}
void FakeManagement::ReleaseModule() { throw std::logic_error("not used by the sequencer"); }

// The host is handed over for one run: Run lets go of it at the end, so a second Run on the
// returned sequencer needs SetHostInterface again.
std::shared_ptr<selvaotx::Sequencer> Kit::create(const std::string& document) const {
    std::istringstream in(document);
    auto sequencer = selvaotx::CreateSequencer(in);
    sequencer->SetComManagement(management);
    sequencer->SetDiagCom(diagCom);
    sequencer->SetFlash(flash);
    sequencer->SetContext(context);
    sequencer->SetPersistence(persistence);
    sequencer->SetHostInterface(host);
    return sequencer;
}

// Makes a new sequencer each time, so what carries over between runs is what the fakes keep.
COtxValue Kit::run(const std::string& document, const std::string& parametersJson) const {
    return create(document)->Run("main", OTX::FromJSON(parametersJson), false);
}

std::string failureOf(const std::function<void()>& action) {
    try {
        // OTXTextException is caught first because its text would be lost in the general handler.
        // An action that succeeds gives "no failure", which then shows up in the failed
        // comparison.
        action();
    } catch (const selvaotx::OTXTextException& e) {
        return std::string(e.what()) + " | " + e.text();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

namespace otx {

std::string document(const std::string& params, const std::string& decls, const std::string& flow,
                     const std::string& procedures, const std::string& globals) {
    // Binds the prefix s, which extension types such as those given to action need. The main
    // procedure comes first; procedures is appended as it stands and should come from procedure().
    // Without globals the declarations element is left out.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<otx xmlns=\"http://iso.org/OTX/1.0.0\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
           " xmlns:s=\"urn:vorm:selvaotx:1.0\" id=\"test\" name=\"Test\" package=\"test\" version=\"1.0\">\n" +
           (globals.empty() ? std::string() : "<declarations>" + globals + "</declarations>\n") + "<procedures>\n" +
           procedure("main", params, decls, flow) + procedures + "</procedures>\n</otx>\n";
}

std::string procedure(const std::string& name, const std::string& params, const std::string& decls,
                      const std::string& flow) {
    // Empty parameters and declarations leave out their elements, while the flow is written even
    // when empty.
    return "<procedure name=\"" + name + "\" visibility=\"PUBLIC\"><realisation>" +
           (params.empty() ? "" : "<parameters>" + params + "</parameters>") +
           (decls.empty() ? "" : "<declarations>" + decls + "</declarations>") + "<flow>" + flow +
           "</flow></realisation></procedure>\n";
}

std::string decl(const std::string& kind, const std::string& name, const std::string& dataType) {
    return "<" + kind + " name=\"" + name + "\"><realisation>" + dataType + "</realisation></" + kind + ">";
}

std::string type(const std::string& xsiType, const std::string& init, const std::string& body) {
    // An empty init means no initial value, so an empty string cannot be given as one here; a body
    // can carry it instead.
    return "<dataType xsi:type=\"" + xsiType + "\">" + body + (init.empty() ? "" : "<init value=\"" + init + "\"/>") +
           "</dataType>";
}

std::string lit(const std::string& el, const std::string& t, const std::string& v) {
    return "<" + el + " xsi:type=\"" + t + "Literal\" value=\"" + v + "\"/>";
}

std::string val(const std::string& el, const std::string& t, const std::string& name, const std::string& path) {
    // path is the content of the path element, which is added here and left out when empty.
    return "<" + el + " xsi:type=\"" + t + "Value\" valueOf=\"" + name + "\">" +
           (path.empty() ? "" : "<path>" + path + "</path>") + "</" + el + ">";
}

std::string term(const std::string& el, const std::string& t, const std::string& body) {
    return "<" + el + " xsi:type=\"" + t + "\">" + body + "</" + el + ">";
}

std::string var(const std::string& el, const std::string& t, const std::string& name, const std::string& path) {
    // Like val, but for a variable to be written: the type ends in Variable and the name goes into
    // the name attribute instead of valueOf.
    return "<" + el + " xsi:type=\"" + t + "Variable\" name=\"" + name + "\">" +
           (path.empty() ? "" : "<path>" + path + "</path>") + "</" + el + ">";
}

std::string assign(const std::string& t, const std::string& name, const std::string& termXml, const std::string& path) {
    // The target element is called result and the term follows it. For example, assign("Integer",
    // "n", lit("term", "Integer", "5")) sets n to 5.
    return action("Assignment", var("result", t, name, path) + termXml);
}

std::string action(const std::string& t, const std::string& body, const std::string& attrs) {
    // attrs is put directly after the element name, so it has to begin with a space.
    return "<action" + attrs + "><realisation xsi:type=\"" + t + "\">" + body + "</realisation></action>";
}

}  // namespace otx
}  // namespace selvatest
