#pragma once
// The loaded document: declarations, terms, nodes and procedures as the interpreter runs them,
// and the state of one run (services, global values, the current node).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outside/SelvaOTX/OtxType.h"
#include "outside/SelvaOTX/RunControl.h"
#include "outside/SelvaOTX/Sequencer.h"
#include "outside/Valdex/COtxValue.h"

namespace selvaotx::detail {

class Exec;
class Node;

// Where a value lives: in the procedure's frame or among the document's globals.
struct Slot {
    bool global = false;
    uint32_t index = 0;
};

enum class DeclKind { Constant, Variable, Context, State, InParam, OutParam, InOutParam };

struct Declaration {
    std::string name;
    DeclKind kind = DeclKind::Variable;
    TypeP type;
    COtxValue init;  // the value a new frame (or run) starts with
    Slot slot;
};

class Term {
public:
    explicit Term(TypeP type) : type_(std::move(type)) {}
    virtual ~Term() = default;
    virtual COtxValue eval(Exec& exec) const = 0;
    // The value of a term made of literals only; nullopt for any other term.
    virtual std::optional<COtxValue> constant() const { return std::nullopt; }
    const TypeP& type() const { return type_; }

protected:
    TypeP type_;
};
using TermP = std::unique_ptr<Term>;

// A variable with an optional path into its containers, read as a term or written by an action.
class Reference {
public:
    struct Step {
        TermP key;
        bool index = false;  // list position; else a map key
    };

    const Declaration* decl = nullptr;
    std::vector<Step> steps;
    TypeP type;          // static type of the referenced value
    bool check = false;  // the stored value's type is known only at run time: conform on read

    COtxValue read(Exec& exec) const;
    // value must already have the static type.
    void write(Exec& exec, COtxValue value) const;
    // Changes the referenced value in place (fn must keep its static type). The path must lead
    // to an existing value; with create, its last step may add a map key.
    void modify(Exec& exec, const std::function<void(COtxValue&)>& fn, bool create = false) const;
};

enum class Signal : uint8_t { Next, Break, Continue, Return, Terminate };

struct Outcome {
    Signal signal = Signal::Next;
    const Node* loop = nullptr;  // Break, Continue: the loop they leave
};

class Node {
public:
    virtual ~Node() = default;
    virtual Outcome run(Exec& exec) const = 0;

    std::string id;
    std::string where;  // "procedure 'main', action 'a1'" for error texts
};
using NodeP = std::unique_ptr<Node>;

class Flow {
public:
    Outcome run(Exec& exec) const;
    std::vector<NodeP> nodes;
};

struct Procedure {
    std::string name;
    std::vector<Declaration> params;  // frame slots 0..n-1, in document order
    std::vector<Declaration> locals;  // constants and variables, after the parameters
    size_t frameSize = 0;
    bool realised = false;
    Flow flow;

    std::vector<COtxValue> newFrame() const;
};

struct Document {
    std::string name;
    std::vector<Declaration> globals;
    std::map<std::string, std::unique_ptr<Procedure>> procedures;
};

// What the sequencer was handed for a run.
struct Services {
    std::shared_ptr<HostInterface> host;
    std::shared_ptr<OTX::CDiagCom> diagCom;
    std::shared_ptr<OTX::CFlindor> flash;
    std::shared_ptr<IVormPersistence> persistence;
    std::shared_ptr<Vorm::Fs::FileStore> fileStore;
    std::shared_ptr<ComInterface::CManagement> management;
    COtxValue context;
};

class RunState {
public:
    RunState(const Document& doc, const Services& services, RunControl& control)
        : doc(doc), services(services), control(control) {}

    // Before each node and each loop turn: remembers the node, obeys cancel and pause.
    void checkpoint(const Node& node) {
        current = &node;
        if (control.attention()) attend(node);
    }
    // Sends an event to the host; a missing or failing host throws HostException.
    void emit(COtxValue& event);
    const std::string& where() const;

    const Document& doc;
    const Services& services;
    RunControl& control;
    std::vector<COtxValue> globals;
    const Node* current = nullptr;
    int callDepth = 0;

private:
    void attend(const Node& node);
};

class Exec {
public:
    Exec(RunState& run, COtxValue* locals) : run(run), locals(locals) {}
    COtxValue& at(const Slot& slot) { return slot.global ? run.globals[slot.index] : locals[slot.index]; }

    RunState& run;
    COtxValue* locals;
};

inline Outcome Flow::run(Exec& exec) const {
    for (const NodeP& node : nodes) {
        exec.run.checkpoint(*node);
        const Outcome out = node->run(exec);
        if (out.signal != Signal::Next) return out;
    }
    return {};
}

}  // namespace selvaotx::detail
