// The core actions: assignment, procedure call, appending to a list.
#include <set>
#include <utility>

#include "outside/SelvaOTX/DocumentLoader.h"
#include "outside/SelvaOTX/OtxError.h"
#include "outside/SelvaOTX/OtxLanguage.h"
#include "platform/xml/XmlDom.h"

namespace selvaotx::detail {
namespace {

// The term is evaluated before the write starts, so a term that reads its own target sees the old
// value. If the evaluation throws, the target keeps its value.
class AssignmentNode : public Node {
public:
    Outcome run(Exec& exec) const override {
        target.write(exec, term->eval(exec));
        return {};
    }
    Reference target;
    TermP term;
};

// The target has to be loaded first, because its type decides what the term must fit and whether a
// run-time check is wrapped around it.
NodeP assignment(Loader& loader, const Element*, Children& ch) {
    auto n = std::make_unique<AssignmentNode>();
    n->target = loader.variable(ch.one("result"));
    n->term = loader.termFor(ch.one("term"), n->target.type);
    return n;
}

class CallNode : public Node {
public:
    struct In {
        // Index into the callee's frame, while the term is evaluated in the caller's.
        uint32_t slot;
        TermP term;
    };
    struct Out {
        uint32_t slot;
        Reference target;
        bool checkOut = false;  // the parameter's value needs a run-time check for the target
        // The target's value is also copied into the frame before the call.
        bool inout = false;
        TypeP paramType;
        bool checkIn = false;  // the target's value needs a run-time check for the parameter
    };

    // Parameters are passed by copying in and copying out. The callee works on its own frame, and
    // the caller's variables change only after its flow has ended, so an exception that leaves the
    // callee writes no out value.
    Outcome run(Exec& exec) const override {
        RunState& run = exec.run;
        // Tested before the count goes up. With a limit of 3, three calls can be active at once
        // and the fourth throws.
        if (run.callDepth >= MaxCallDepth)
            throw RunAbort{"Call depth limit exceeded",
                           "more than " + std::to_string(MaxCallDepth) + " nested procedure calls at " + where};
        // Slots that nothing below fills, such as those of plain out parameters, omitted arguments
        // and locals, keep the value newFrame gave them.
        std::vector<COtxValue> frame = callee->newFrame();
        // Evaluated with the caller's exec, since the terms name the caller's variables.
        for (const In& in : ins) frame[in.slot] = in.term->eval(exec);
        for (const Out& out : outs) {
            if (!out.inout) continue;
            COtxValue v = out.target.read(exec);
            frame[out.slot] = out.checkIn ? conform(v, *out.paramType) : std::move(v);
        }
        Outcome result;
        {
            // The destructor lowers the count on an exception too. Without it, a caller that
            // catches the exception and goes on would keep a depth that is too high.
            struct Depth {
                int& d;
                explicit Depth(int& d) : d(d) { ++d; }
                ~Depth() { --d; }
            } depth(run.callDepth);
            // The callee gets a raw pointer into the frame, so the vector must not be resized
            // while its flow runs.
            Exec sub(run, frame.data());
            result = callee->flow.run(sub);
        }
        // The callee ran on the same RunState, so current is set back to this call before the out
        // values are checked and written.
        run.current = this;
        // Terminate travels on to the caller, and the out values are not written. Any other
        // signal, such as Return, ends with this call, which then reports a normal outcome.
        if (result.signal == Signal::Terminate) return result;
        // Written in the order of the arguments, so if two of them name the same variable, the
        // last one wins.
        for (const Out& out : outs)
            out.target.write(exec, out.checkOut ? conform(frame[out.slot], *out.target.type) : frame[out.slot]);
        return {};
    }

    // Not owned; it points into the document's procedures. The callee's body may still be unread
    // when this is set, so its flow is looked at only when the call runs.
    const Procedure* callee = nullptr;
    std::vector<In> ins;
    std::vector<Out> outs;
};

// Procedure heads are loaded before any body, so params and realised are known here even for a
// recursive call or a procedure further down.
NodeP procedureCall(Loader& loader, const Element* el, Children& ch) {
    auto n = std::make_unique<CallNode>();
    const auto name = vorm::xml::attribute(el, "procedure");
    if (!name) loader.fail(el, "A procedure call without procedure");
    n->callee = loader.procedure(el, *name);
    if (!n->callee->realised) loader.fail(el, "Procedure '" + *name + "' has no realisation");
    const Element* args = ch.optional("arguments");
    if (args == nullptr) return n;
    Children ac(loader, args);
    std::set<std::string> seen;
    for (const Element* arg : ac.rest()) {
        const std::string kind = vorm::xml::nodeName(arg);
        const auto param = vorm::xml::attribute(arg, "param");
        if (!param) loader.fail(arg, "An argument without param");
        const Declaration* decl = nullptr;
        for (const Declaration& p : n->callee->params)
            if (p.name == *param) decl = &p;
        if (decl == nullptr) loader.fail(arg, "Procedure '" + *name + "' has no parameter '" + *param + "'");
        if (!seen.insert(*param).second) loader.fail(arg, "Duplicate argument '" + *param + "'");
        // Variable marks an unknown element name here, as the parameter list yields only the three
        // parameter kinds.
        const DeclKind expected = kind == "inArg"      ? DeclKind::InParam
                                  : kind == "outArg"   ? DeclKind::OutParam
                                  : kind == "inoutArg" ? DeclKind::InOutParam
                                                       : DeclKind::Variable;
        if (expected == DeclKind::Variable) loader.fail(arg, "Unknown element '" + kind + "'");
        if (decl->kind != expected) loader.fail(arg, "'" + *param + "' is no parameter for an " + kind);
        Children pc(loader, arg);
        if (expected == DeclKind::InParam) {
            n->ins.push_back({decl->slot.index, loader.termFor(pc.one("term"), decl->type)});
        } else {
            const Element* var = pc.one("variable");
            CallNode::Out out;
            out.slot = decl->slot.index;
            out.target = loader.variable(var);
            out.inout = expected == DeclKind::InOutParam;
            out.paramType = decl->type;
            // The first argument of fits is the receiving type. On the way back the variable
            // receives the parameter's value, and on the way in the roles are swapped. A plain out
            // argument is not copied in, so that direction counts as fitting.
            const Fit back = fits(*out.target.type, *decl->type);
            const Fit in = out.inout ? fits(*decl->type, *out.target.type) : Fit::Yes;
            if (back == Fit::No || in == Fit::No)
                loader.fail(var, "A variable of type " + typeName(*out.target.type) + " for parameter '" + *param +
                                     "' of type " + typeName(*decl->type));
            out.checkOut = back == Fit::Checked;
            out.checkIn = in == Fit::Checked;
            n->outs.push_back(std::move(out));
        }
        pc.done();
    }
    return n;
}

class AppendNode : public Node {
public:
    // All items are evaluated before the list is touched. An item that reads the same list sees it
    // without the new values, and one that throws leaves it unchanged.
    Outcome run(Exec& exec) const override {
        OTX::ValueList values;
        values.reserve(items.size());
        for (const TermP& t : items) values.push_back(t->eval(exec));
        list.modify(exec, [&values](COtxValue& v) {
            // A list reached through a container without an item type has no static type, so its
            // kind is tested here at run time.
            if (v.Type() != OTX::ListType)
                throwOtx(ExceptionNames::TypeMismatch, "TypeMismatch",
                         std::string("expected List, found ") + OTX::TypeName(v.Type()));
            // The elements are moved out, extended and put back as a new list value, which avoids
            // copying them.
            OTX::ValueList l = std::move(v.List());
            for (COtxValue& item : values) l.push_back(std::move(item));
            v = COtxList(std::move(l));
        });
        return {};
    }
    Reference list;
    std::vector<TermP> items;
};

// Asking for Kind::List makes sure that the variable's type has an item type, which every appended
// term must fit.
NodeP listAppend(Loader& loader, const Element*, Children& ch) {
    auto n = std::make_unique<AppendNode>();
    n->list = loader.variable(ch.one("list"), Kind::List);
    Children ic(loader, ch.one("items"));
    for (const Element* item : ic.many("item")) n->items.push_back(loader.termFor(item, n->list.type->item));
    ic.done();
    return n;
}

}  // namespace

// The key is the namespace and local name that Loader::action resolves from the xsi:type of an
// action's realisation.
void addCoreActions(ActionTable& table) {
    const std::string ns = OtxNamespace;
    table[{ns, "Assignment"}] = assignment;
    table[{ns, "ProcedureCall"}] = procedureCall;
    table[{ns, "ListAppendItems"}] = listAppend;
}

}  // namespace selvaotx::detail
