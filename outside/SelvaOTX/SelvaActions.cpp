// The extension actions of SelvaNamespace: events to the host and waits for the page, persistent
// values, diagnostic communication, the battery voltage and flash data.
#include <chrono>
#include <utility>

#include "outside/Dessel/CDiagCom.h"
#include "outside/Flindor/CFlindor.h"
#include "outside/Quorra/CManagement.h"
#include "outside/SelvaOTX/DocumentLoader.h"
#include "outside/SelvaOTX/IVormPersistence.h"
#include "outside/SelvaOTX/OtxError.h"
#include "outside/SelvaOTX/OtxLanguage.h"
#include "platform/xml/XmlDom.h"

namespace selvaotx::detail {
namespace {

COtxValue key(const char* text) { return COtxString(text); }

// Returns null when the child element is absent; the nodes test for that in run and then use a
// default or leave the part out.
TermP optionalTerm(Loader& loader, Children& ch, const char* name, Kind kind) {
    const Element* el = ch.optional(name);
    return el ? loader.term(el, kind) : nullptr;
}

std::optional<Reference> optionalVariable(Loader& loader, Children& ch, const char* name, Kind kind) {
    const Element* el = ch.optional(name);
    if (el == nullptr) return std::nullopt;
    return loader.variable(el, kind);
}

// Stores an outside value in a variable, checked against the variable's type.
void store(Exec& exec, const Reference& target, const COtxValue& value) {
    // conform comes first, so a value of the wrong type throws before the variable is touched.
    target.write(exec, conform(value, *target.type));
}

// Runs a call into a service object; its failure becomes the OTX exception of that service.
template <class F>
auto guarded(const char* type, const char* qualifier, F&& call) -> decltype(call()) {
    // Wrap only the service call itself. Evaluating terms and storing results stay outside, so
    // that a type mismatch there keeps its own exception type instead of being reported as a
    // failure of the service. The call may also return nothing, as the one in SaveNode does.
    try {
        return call();
    } catch (const std::exception& e) {
        throwOtx(type, qualifier, e.what());
    }
}

// Sends one log event to the host and goes on without waiting for a reply.
class WriteLogNode : public Node {
public:
    Outcome run(Exec& exec) const override {
        COtxValue event = COtxMap({{key("event"), key("log")},
                                   {key("level"), level ? level->eval(exec) : COtxString("info")},
                                   {key("text"), message->eval(exec)}});
        exec.run.emit(event);
        return {};
    }
    // level is null when the document gives none, and run then sends "info".
    TermP level, message;
};

// Like the other builders here, it runs while the document loads: it takes the child elements,
// checks their kinds and returns the node whose run does the work later, possibly many times.
NodeP writeLog(Loader& loader, const Element*, Children& ch) {
    auto n = std::make_unique<WriteLogNode>();
    n->level = optionalTerm(loader, ch, "level", Kind::String);
    n->message = loader.term(ch.one("message"), Kind::String);
    return n;
}

// Sends a progress event that carries only the parts the document gives, so a missing percent is
// an absent entry and not a zero.
class ProgressNode : public Node {
public:
    Outcome run(Exec& exec) const override {
        COtxValue event = COtxMap({{key("event"), key("progress")}});
        if (percent) event.Map()[key("percent")] = percent->eval(exec);
        if (message) event.Map()[key("text")] = message->eval(exec);
        exec.run.emit(event);
        return {};
    }
    TermP percent, message;
};

NodeP reportProgress(Loader& loader, const Element* el, Children& ch) {
    auto n = std::make_unique<ProgressNode>();
    if (const Element* p = ch.optional("percent")) {
        // Loaded without a fixed kind because both Integer and Float are accepted; the check that
        // follows narrows it to these two.
        n->percent = loader.term(p);
        if (!isNumber(n->percent->type()->kind))
            loader.fail(p, "Expected a number, found " + typeName(*n->percent->type()));
    }
    n->message = optionalTerm(loader, ch, "message", Kind::String);
    // With neither part the event would say nothing, so this is refused at load time and not
    // during a run.
    if (!n->percent && !n->message) loader.fail(el, "ReportProgress needs percent or message");
    return n;
}

// Asks the page a question and blocks the run until the reply with the same id arrives or the run
// is cancelled.
class DialogNode : public Node {
public:
    Outcome run(Exec& exec) const override {
        // The id is drawn before the event is sent, because the page must return it in "eventId"
        // for waitForAnswer to find the reply.
        const int64_t id = exec.run.control.nextEventId();
        COtxValue event = COtxMap({{key("event"), key("dialog")},
                                   {key("eventId"), COtxInt(id)},
                                   {key("kind"), COtxString(kind)},
                                   {key("message"), message->eval(exec)}});
        if (title) event.Map()[key("title")] = title->eval(exec);
        exec.run.emit(event);
        // A reply that comes in before this call is already in the queue and is found at once. The
        // wait takes place even when no answer variable is given, so the dialog still holds up the
        // run.
        const COtxValue reply = exec.run.control.waitForAnswer(id);
        if (answer) {
            const auto& map = reply.Map();
            auto it = map.find(key("answer"));
            // Only a dialog that stores its answer insists on one; otherwise any reply with the
            // right id will do.
            if (it == map.end())
                throwOtx(ExceptionNames::Host, "Host", "the reply to dialog " + std::to_string(id) + " has no answer");
            store(exec, *answer, it->second);
        }
        return {};
    }
    std::string kind;
    TermP title, message;
    std::optional<Reference> answer;
};

NodeP dialog(Loader& loader, const Element* el, Children& ch) {
    auto n = std::make_unique<DialogNode>();
    // A dialog without a kind attribute is a "confirm".
    n->kind = vorm::xml::attributeOr(el, "kind", "confirm");
    n->title = optionalTerm(loader, ch, "title", Kind::String);
    n->message = loader.term(ch.one("message"), Kind::String);
    if (const Element* a = ch.optional("answer")) {
        n->answer = loader.variable(a);
        // The variable may have any other type, since the type of the answer is known only when
        // the reply comes; store checks it then.
        if (n->answer->type->kind == Kind::Exception) loader.fail(a, "An answer is no exception");
    }
    return n;
}

// Takes the oldest event from the queue, whatever its "eventId", waiting for one if the queue is
// empty.
class WaitNode : public Node {
public:
    Outcome run(Exec& exec) const override {
        std::optional<std::chrono::milliseconds> wait;
        // A negative timeout counts as 0, so -5 only looks whether an event is already queued.
        // Without a timeout, wait stays empty and the run waits until an event or a cancel comes.
        if (timeout) wait = std::chrono::milliseconds(std::max<int64_t>(0, timeout->eval(exec).Int()));
        const auto got = exec.run.control.waitForEvent(wait);
        // On a timeout the event variable keeps its old value; received is what tells the two
        // outcomes apart.
        if (got && event) store(exec, *event, *got);
        if (received) received->write(exec, COtxBool(got.has_value()));
        return {};
    }
    TermP timeout;
    std::optional<Reference> event, received;
};

NodeP waitForEvent(Loader& loader, const Element*, Children& ch) {
    auto n = std::make_unique<WaitNode>();
    n->timeout = optionalTerm(loader, ch, "timeout", Kind::Integer);
    n->event = optionalVariable(loader, ch, "event", Kind::Map);
    n->received = optionalVariable(loader, ch, "received", Kind::Boolean);
    return n;
}

// The store is looked up when an action runs, so a document with such actions still loads and runs
// without one until it reaches them.
IVormPersistence& persistence(Exec& exec) {
    if (!exec.run.services.persistence) throwOtx(ExceptionNames::Persistence, "Persistence", "no persistence store");
    return *exec.run.services.persistence;
}

// Reads a stored value by name into a variable; a name that is not found is a normal result and no
// exception.
class LoadNode : public Node {
public:
    Outcome run(Exec& exec) const override {
        IVormPersistence& store_ = persistence(exec);
        const std::string id = name->eval(exec).String();
        COtxValue out;
        const bool found_ = guarded(ExceptionNames::Persistence, "Persistence", [&] { return store_.Load(id, out); });
        // The stored value may have another type than the variable, hence the check in store. If
        // that throws, found is not written either.
        if (found_) store(exec, value, out);
        if (found) found->write(exec, COtxBool(found_));
        return {};
    }
    TermP name;
    Reference value;
    // Empty when the document does not ask; a missing value then simply leaves the variable
    // unchanged.
    std::optional<Reference> found;
};

NodeP loadPersistent(Loader& loader, const Element*, Children& ch) {
    auto n = std::make_unique<LoadNode>();
    n->name = loader.term(ch.one("name"), Kind::String);
    const Element* v = ch.one("value");
    n->value = loader.variable(v);
    // Other types are accepted here, because what the store holds under the name is not known at
    // load time.
    if (n->value.type->kind == Kind::Exception) loader.fail(v, "Exceptions do not persist");
    n->found = optionalVariable(loader, ch, "found", Kind::Boolean);
    return n;
}

class SaveNode : public Node {
public:
    Outcome run(Exec& exec) const override {
        IVormPersistence& store_ = persistence(exec);
        const std::string id = name->eval(exec).String();
        // Name and value are evaluated before the guarded call, so a failing term is not reported
        // as a persistence failure.
        const COtxValue v = value->eval(exec);
        guarded(ExceptionNames::Persistence, "Persistence", [&] { store_.Save(id, v); });
        return {};
    }
    TermP name, value;
};

NodeP savePersistent(Loader& loader, const Element*, Children& ch) {
    auto n = std::make_unique<SaveNode>();
    n->name = loader.term(ch.one("name"), Kind::String);
    const Element* v = ch.one("value");
    n->value = loader.term(v);
    // Refused from the static type at load time, matching the rule in loadPersistent.
    if (n->value->type()->kind == Kind::Exception) loader.fail(v, "Exceptions do not persist");
    return n;
}

// Shared by ServiceNode and RawNode, which call it before evaluating their terms, so a missing
// connection is reported first.
OTX::CDiagCom& diagCom(Exec& exec) {
    if (!exec.run.services.diagCom)
        throwOtx(ExceptionNames::DiagCom, "DiagCom", "no diagnostic communication (the run has no ODX document)");
    return *exec.run.services.diagCom;
}

class ServiceNode : public Node {
public:
    Outcome run(Exec& exec) const override {
        OTX::CDiagCom& dc = diagCom(exec);
        const std::string service_ = service->eval(exec).String();
        // A service without parameters gets an empty map, so the call below has one form for both
        // cases.
        const COtxValue params = parameters ? parameters->eval(exec) : COtxMap();
        const COtxValue r =
            guarded(ExceptionNames::DiagCom, "DiagCom", [&] { return dc.ExecuteService(service_, params); });
        // The reply is checked deeply against the declared type of the variable: a
        // Map<String,Integer> target refuses a reply with a text item.
        if (result) store(exec, *result, r);
        return {};
    }
    TermP service, parameters;
    std::optional<Reference> result;
};

NodeP executeService(Loader& loader, const Element*, Children& ch) {
    auto n = std::make_unique<ServiceNode>();
    n->service = loader.term(ch.one("service"), Kind::String);
    n->parameters = optionalTerm(loader, ch, "parameters", Kind::Map);
    n->result = optionalVariable(loader, ch, "result", Kind::Map);
    return n;
}

// Sends request bytes as they are and keeps the reply as bytes, without the parameter and result
// maps of ServiceNode.
class RawNode : public Node {
public:
    Outcome run(Exec& exec) const override {
        OTX::CDiagCom& dc = diagCom(exec);
        const COtxValue bytes = request->eval(exec);
        auto r = guarded(ExceptionNames::DiagCom, "DiagCom", [&] { return dc.SendRaw(bytes.ByteField()); });
        // Written without conform, because the value is built as a ByteField here and the builder
        // asks for a variable of that kind.
        response.write(exec, COtxByteField(std::move(r)));
        return {};
    }
    TermP request;
    Reference response;
};

NodeP sendRaw(Loader& loader, const Element*, Children& ch) {
    auto n = std::make_unique<RawNode>();
    n->request = loader.term(ch.one("request"), Kind::ByteField);
    n->response = loader.variable(ch.one("response"), Kind::ByteField);
    return n;
}

// Reads the voltage through the default interface of the communication management, not through
// diagCom, so it works in a run without an ODX document.
class BatteryNode : public Node {
public:
    Outcome run(Exec& exec) const override {
        const auto& management = exec.run.services.management;
        if (!management)
            throwOtx(ExceptionNames::DiagCom, "DiagCom", "no communication interface (no supplier selected)");
        const uint32_t mv = guarded(ExceptionNames::DiagCom, "DiagCom", [&] {
            auto module = management->GetDefaultInterface();
            // Thrown inside the guarded call on purpose: guarded turns it into a DiagCom exception
            // with this text, which the document can handle like other failures of the interface.
            if (!module) throw std::runtime_error("Module not selected");
            return module->GetBatteryVoltage();
        });
        result.write(exec, COtxInt(mv));
        return {};
    }
    Reference result;
};

NodeP readBattery(Loader& loader, const Element*, Children& ch) {
    auto n = std::make_unique<BatteryNode>();
    n->result = loader.variable(ch.one("result"), Kind::Integer);
    return n;
}

OTX::CFlindor& flash(Exec& exec) {
    if (!exec.run.services.flash)
        throwOtx(ExceptionNames::Flash, "Flash", "no flash data (the run has no ODX-F document)");
    return *exec.run.services.flash;
}

// Stores what GetSessions returns as a list; store checks its items if the variable declares an
// item type.
class SessionsNode : public Node {
public:
    Outcome run(Exec& exec) const override {
        OTX::CFlindor& f = flash(exec);
        store(exec, result, guarded(ExceptionNames::Flash, "Flash", [&] { return f.GetSessions(); }));
        return {};
    }
    Reference result;
};

NodeP flashSessions(Loader& loader, const Element*, Children& ch) {
    auto n = std::make_unique<SessionsNode>();
    n->result = loader.variable(ch.one("result"), Kind::List);
    return n;
}

// Reads one data block, chosen by session and block name, into a ByteField variable; a failed read
// becomes a Flash exception and leaves the variable as it was.
class BlockNode : public Node {
public:
    Outcome run(Exec& exec) const override {
        OTX::CFlindor& f = flash(exec);
        const std::string s = session->eval(exec).String();
        const std::string b = block->eval(exec).String();
        auto bytes = guarded(ExceptionNames::Flash, "Flash", [&] { return f.ReadDataBlock(s, b); });
        result.write(exec, COtxByteField(std::move(bytes)));
        return {};
    }
    TermP session, block;
    Reference result;
};

NodeP flashBlock(Loader& loader, const Element*, Children& ch) {
    auto n = std::make_unique<BlockNode>();
    n->session = loader.term(ch.one("session"), Kind::String);
    n->block = loader.term(ch.one("block"), Kind::String);
    n->result = loader.variable(ch.one("result"), Kind::ByteField);
    return n;
}

}  // namespace

// Enters the builders under namespace and element name, so the loader can find writeLog for a
// WriteLog element of SelvaNamespace. Assignment replaces an entry already present under the same
// pair. A new action needs a node, a builder and a line here.
void addSelvaActions(ActionTable& table) {
    const std::string ns = SelvaNamespace;
    table[{ns, "WriteLog"}] = writeLog;
    table[{ns, "ReportProgress"}] = reportProgress;
    table[{ns, "Dialog"}] = dialog;
    table[{ns, "WaitForEvent"}] = waitForEvent;
    table[{ns, "LoadPersistent"}] = loadPersistent;
    table[{ns, "SavePersistent"}] = savePersistent;
    table[{ns, "ExecuteService"}] = executeService;
    table[{ns, "SendRaw"}] = sendRaw;
    table[{ns, "ReadBatteryVoltage"}] = readBattery;
    table[{ns, "GetFlashSessions"}] = flashSessions;
    table[{ns, "ReadFlashBlock"}] = flashBlock;
}

}  // namespace selvaotx::detail
