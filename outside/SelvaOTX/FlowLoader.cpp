// The loader's part for flows, nodes, terms and variable references.
#include "outside/SelvaOTX/DocumentLoader.h"
#include "outside/SelvaOTX/Nodes.h"
#include "outside/SelvaOTX/OtxError.h"
#include "outside/SelvaOTX/OtxLanguage.h"
#include "outside/SelvaOTX/OtxText.h"
#include "outside/SelvaOTX/Terms.h"
#include "platform/xml/XmlDom.h"

namespace selvaotx::detail {
namespace {

using vorm::xml::attribute;
using vorm::xml::nodeName;

// Built on the first call and shared by all loaders afterwards. Later calls only read it.
const TermTable& termTable() {
    static const TermTable table = [] {
        TermTable t;
        addLiteralTerms(t);
        addOperatorTerms(t);
        addStringTerms(t);
        addCollectionTerms(t);
        return t;
    }();
    return table;
}

const ActionTable& actionTable() {
    static const ActionTable table = [] {
        ActionTable t;
        addCoreActions(t);
        addSelvaActions(t);
        return t;
    }();
    return table;
}

// The namespace is added only when it is not the OTX one, where the text as written says enough.
std::string describe(const QName& q) {
    if (q.ns == OtxNamespace) return "'" + q.text + "'";
    return "'" + q.text + "' of namespace '" + q.ns + "'";
}

// Kind of an OTX type name with a suffix, as "IntegerVariable" or "ListValue".
std::optional<Kind> kindWithSuffix(const QName& q, std::string_view suffix) {
    // The name must be longer than the suffix, so a bare "Variable" gives no kind.
    if (q.ns != OtxNamespace || q.local.size() <= suffix.size() ||
        q.local.compare(q.local.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    // "IntegerVariable" has 15 characters and "Variable" has 8, so the first 7 remain: "Integer".
    const std::string base = q.local.substr(0, q.local.size() - suffix.size());
    for (Kind k : {Kind::Boolean, Kind::Integer, Kind::Float, Kind::String, Kind::ByteField, Kind::List, Kind::Map,
                   Kind::Exception})
        if (base == kindName(k)) return k;
    return std::nullopt;
}

// Constants, context variables and in-parameters can only be read.
bool writable(DeclKind kind) {
    return kind == DeclKind::Variable || kind == DeclKind::State || kind == DeclKind::OutParam ||
           kind == DeclKind::InOutParam;
}

}  // namespace

// The factory takes the children it knows from ch; whatever it leaves is reported by done().
// Factories that load operands come back here, so nested terms are checked the same way.
TermP Loader::term(const Element* el) {
    const QName q = typeOf(el);
    const auto& table = termTable();
    auto it = table.find({q.ns, q.local});
    if (it == table.end()) fail(el, "Unknown term " + describe(q));
    Children ch(*this, el);
    TermP t = it->second(*this, el, ch);
    ch.done();
    return t;
}

// The kind must match exactly. A term of type Any is refused as well, because no run-time check is
// added here; termFor does that.
TermP Loader::term(const Element* el, Kind kind) {
    TermP t = term(el);
    if (t->type()->kind != kind)
        fail(el, std::string("Expected a ") + kindName(kind) + " term, found " + typeName(*t->type()));
    return t;
}

// Decides at load time whether the value fits, may fit or cannot fit. Only the middle case costs a
// check at run time, through the wrapper around the term.
TermP Loader::termFor(const Element* el, const TypeP& to) {
    TermP t = term(el);
    switch (fits(*to, *t->type())) {
        case Fit::No:
            fail(el, "Expected a term of type " + typeName(*to) + ", found " + typeName(*t->type()));
        case Fit::Checked:
            return conformTerm(std::move(t), to);
        default:
            return t;
    }
}

// Resolves the name, then follows the path while tracking the static type in t. For a list of maps
// from String to Integer, stepByIndex leads to the map type and stepByName to Integer, so only
// kind Integer is accepted at the end.
Reference Loader::reference(const Element* el, Children& ch, Kind kind, const std::string& name, bool write) {
    Reference r;
    r.decl = lookup(el, name);
    // Tests the declaration, not the end of the path, so an element inside a constant list cannot
    // be written either.
    if (write && !writable(r.decl->kind)) fail(el, "'" + name + "' cannot be written");
    TypeP t = r.decl->type;
    if (const Element* path = ch.optional("path")) {
        Children pc(*this, path);
        for (const Element* s : pc.rest()) {
            const std::string step = nodeName(s);
            Reference::Step st;
            if (step == "stepByIndex") {
                st.index = true;
                st.key = term(s, Kind::Integer);
                // Stepping into Any leaves t at Any, so all further steps are accepted here
                // without a known type.
                if (t->kind == Kind::List)
                    t = t->item;
                else if (t->kind != Kind::Any)
                    fail(s, "A path index into " + typeName(*t));
            } else if (step == "stepByName") {
                if (t->kind == Kind::Map) {
                    // The map's key type is known, so the key term must fit it.
                    st.key = termFor(s, t->key);
                    t = t->item;
                } else if (t->kind == Kind::Any) {
                    // The key type is unknown until run time, so a term of any type but an
                    // exception is accepted.
                    st.key = term(s);
                    if (st.key->type()->kind == Kind::Exception) fail(s, "An exception as a map key");
                } else {
                    fail(s, "A path key into " + typeName(*t));
                }
            } else {
                fail(s, "Unknown element '" + step + "'");
            }
            r.steps.push_back(std::move(st));
        }
    }
    // The declarations do not tell what lies at the end of the path. The kind asked for becomes
    // the type, and check requests a test at run time.
    if (t->kind == Kind::Any) {
        if (kind == Kind::Exception) fail(el, "Exceptions are not kept in containers without an item type");
        r.type = kindType(kind);
        r.check = true;
    } else if (t->kind == kind) {
        // Takes the full type, including item types, which is more exact than the kind asked for.
        r.type = t;
    } else {
        fail(el, "'" + name + "' is " + typeName(*t) + ", not " + kindName(kind));
    }
    return r;
}

// Leaves done() to the caller, which owns ch and may take further children of the term.
Reference Loader::value(const Element* el, Children& ch, Kind kind) {
    const auto name = attribute(el, "valueOf");
    if (!name) fail(el, "A value term without valueOf");
    return reference(el, ch, kind, *name, false);
}

// The kind comes from the xsi:type, as in "ListVariable", and must agree with the declared type
// that reference() finds.
Reference Loader::variable(const Element* el) {
    const QName q = typeOf(el);
    const auto kind = kindWithSuffix(q, "Variable");
    if (!kind) fail(el, "Unknown variable type " + describe(q));
    const auto name = attribute(el, "name");
    if (!name) fail(el, "A variable without a name");
    Children ch(*this, el);
    Reference r = reference(el, ch, *kind, *name, true);
    ch.done();
    return r;
}

Reference Loader::variable(const Element* el, Kind kind) {
    Reference r = variable(el);
    if (r.type->kind != kind)
        fail(el, std::string("Expected a ") + kindName(kind) + " variable, found " + typeName(*r.type));
    return r;
}

// The text for run-time messages, such as "procedure 'main', action 'a1'". Only a node with
// neither id nor name gets its full place instead.
std::string Loader::where(const Element* node) const {
    std::string label = nodeName(node);
    auto key = attribute(node, "id");
    if (!key) key = attribute(node, "name");
    const std::string proc = procedure_ ? "procedure '" + procedure_->name + "', " : std::string();
    return key ? proc + label + " '" + *key + "'" : proc + place(node);
}

Flow Loader::flow(const Element* el) {
    Flow f;
    Children ch(*this, el);
    // node() returns null for a disabled node, which is simply left out of the flow.
    for (const Element* child : ch.rest())
        if (NodeP n = node(child)) f.nodes.push_back(std::move(n));
    return f;
}

// The one place where the nodes of a flow are made, so that id and where are set the same way for
// all kinds.
NodeP Loader::node(const Element* el) {
    // Tested before anything else of the node is read. The content of a disabled node is therefore
    // not checked and may even hold unknown actions.
    if (auto disabled = attribute(el, "disabled")) {
        auto flag = parseBoolean(*disabled);
        if (!flag) fail(el, "Invalid disabled value '" + *disabled + "'");
        if (*flag) return nullptr;
    }
    const std::string name = nodeName(el);
    NodeP n;
    if (name == "action") {
        n = action(el);
    } else if (name == "branch") {
        n = branch(el);
    } else if (name == "loop") {
        n = loop(el);
    } else if (name == "group") {
        n = group(el);
    } else if (name == "handler") {
        n = handler(el);
    } else if (name == "throw") {
        n = throwNode(el);
    } else if (name == "return" || name == "terminate" || name == "break" || name == "continue") {
        // Jumps take no children, so any child other than documentation fails here.
        Children(*this, el).done();
        if (name == "return")
            n = std::make_unique<JumpNode>(Signal::Return);
        else if (name == "terminate")
            n = std::make_unique<JumpNode>(Signal::Terminate);
        else
            n = std::make_unique<JumpNode>(name == "break" ? Signal::Break : Signal::Continue, loopTarget(el));
    } else {
        fail(el, "Unknown node '" + name + "'");
    }
    auto id = attribute(el, "id");
    if (!id) id = attribute(el, "name");
    // Falls back to the name, and to an empty text if the node has neither.
    n->id = id.value_or("");
    n->where = where(el);
    return n;
}

// The action's kind is the xsi:type of its realisation, so faults are reported at that element and
// the factory gets its children, not those of the action.
NodeP Loader::action(const Element* el) {
    const Element* r = realisation(el);
    const QName q = typeOf(r);
    const auto& table = actionTable();
    auto it = table.find({q.ns, q.local});
    if (it == table.end()) fail(r, "Unknown action " + describe(q));
    Children rc(*this, r);
    NodeP n = it->second(*this, r, rc);
    rc.done();
    return n;
}

NodeP Loader::branch(const Element* el) {
    auto n = std::make_unique<BranchNode>();
    Children rc(*this, realisation(el));
    // The if comes first and the elseif parts follow in document order, so the cases keep the
    // order in which they were written.
    std::vector<const Element*> cases{rc.one("if")};
    for (const Element* e : rc.many("elseif")) cases.push_back(e);
    const Element* otherwise = rc.optional("else");
    rc.done();
    for (const Element* c : cases) {
        Children cc(*this, c);
        BranchNode::Case bc;
        bc.condition = term(cc.one("condition"), Kind::Boolean);
        bc.flow = flow(cc.one("flow"));
        cc.done();
        n->cases.push_back(std::move(bc));
    }
    // Without an else the flow keeps its empty default.
    if (otherwise != nullptr) {
        Children ec(*this, otherwise);
        n->otherwise = flow(ec.one("flow"));
        ec.done();
    }
    return n;
}

// The xsi:type of the configuration decides the mode, and cc.done() then rejects children that
// belong to another mode.
NodeP Loader::loop(const Element* el) {
    auto n = std::make_unique<LoopNode>();
    Children rc(*this, realisation(el));
    const Element* conf = rc.one("configuration");
    const Element* body = rc.one("flow");
    rc.done();
    const QName q = typeOf(conf);
    Children cc(*this, conf);
    if (q.ns == OtxNamespace && q.local == "WhileLoopConfiguration") {
        n->mode = LoopNode::Mode::While;
        n->test = term(cc.one("test"), Kind::Boolean);
        // Without the attribute, postTested keeps the default of LoopNode.
        if (auto post = attribute(conf, "isPostTested")) {
            auto flag = parseBoolean(*post);
            if (!flag) fail(conf, "Invalid isPostTested value '" + *post + "'");
            n->postTested = *flag;
        }
    } else if (q.ns == OtxNamespace && q.local == "ForLoopConfiguration") {
        n->mode = LoopNode::Mode::For;
        n->counter = variable(cc.one("counter"), Kind::Integer);
        n->start = term(cc.one("start"), Kind::Integer);
        n->end = term(cc.one("end"), Kind::Integer);
    } else if (q.ns == OtxNamespace && q.local == "ForEachLoopConfiguration") {
        n->mode = LoopNode::Mode::ForEach;
        const Element* coll = cc.one("collection");
        n->collection = term(coll);
        const Type& ct = *n->collection->type();
        if (ct.kind != Kind::List && ct.kind != Kind::Map)
            fail(coll, "A collection is a list or a map, not " + typeName(ct));
        const Element* loc = cc.one("locator");
        n->locator = variable(loc);
        // For a map the locator receives the keys, not the values.
        const TypeP& items = ct.kind == Kind::List ? ct.item : ct.key;
        switch (fits(*n->locator.type, *items)) {
            case Fit::No:
                fail(loc, "A locator of type " + typeName(*n->locator.type) + " for items of type " + typeName(*items));
            case Fit::Checked:
                // The items may or may not fit the locator, as with a list without an item type,
                // so each needs a check at run time.
                n->locatorCheck = true;
                break;
            default:
                break;
        }
    } else {
        fail(conf, "Unknown loop configuration " + describe(q));
    }
    cc.done();
    // Pushed before the body is read, so that a break or continue inside finds this loop. The
    // address stays valid when the unique_ptr is returned. A loop without a name is entered with
    // an empty one.
    loops_.emplace_back(attribute(el, "name").value_or(""), n.get());
    n->flow = flow(body);
    loops_.pop_back();
    return n;
}

// Searches from the innermost loop outwards, so an inner loop hides an outer one of the same name.
// With loops "a" and "b" open in that order, a break without target leaves "b", and one with
// target "a" leaves both.
const Node* Loader::loopTarget(const Element* el) const {
    if (loops_.empty()) fail(el, "'" + nodeName(el) + "' outside a loop");
    const auto target = attribute(el, "target");
    if (!target) return loops_.back().second;
    for (auto it = loops_.rbegin(); it != loops_.rend(); ++it)
        if (it->first == *target) return it->second;
    fail(el, "No enclosing loop named '" + *target + "'");
}

// Leaves the loop stack alone, so a break inside a group still reaches the loop around it.
NodeP Loader::group(const Element* el) {
    auto n = std::make_unique<GroupNode>();
    Children rc(*this, realisation(el));
    n->flow = flow(rc.one("flow"));
    rc.done();
    return n;
}

// The catches keep their document order, and a handler may have none. The loop stack stays as it
// is, so jumps out of the body, a catch or the finally part can name an enclosing loop.
NodeP Loader::handler(const Element* el) {
    auto n = std::make_unique<HandlerNode>();
    Children rc(*this, realisation(el));
    const Element* body = rc.one("flow");
    const auto catches = rc.many("catch");
    const Element* fin = rc.optional("finally");
    rc.done();
    n->body = flow(body);
    for (const Element* c : catches) {
        Children cc(*this, c);
        HandlerNode::Catch hc;
        // Stays in force when the catch has no exception element.
        hc.type = ExceptionNames::Any;
        if (const Element* ex = cc.optional("exception")) {
            const QName q = typeOf(ex);
            // The name must be known in its own namespace: a Selva exception under the OTX
            // namespace is refused, and the other way round.
            if (!(q.ns == OtxNamespace && isCoreException(q.local)) &&
                !(q.ns == SelvaNamespace && isSelvaException(q.local)))
                fail(ex, "Unknown exception type " + describe(q));
            hc.type = q.local;
            Children xc(*this, ex);
            if (auto name = attribute(ex, "name")) {
                // Calls reference() directly, because the xsi:type here names an exception type
                // and variable() would look for the suffix "Variable".
                hc.variable = reference(ex, xc, Kind::Exception, *name, true);
                hc.store = true;
                // Only a full fit is accepted. A variable that could hold just some of the caught
                // exceptions is refused at load.
                if (fits(*hc.variable.type, *exceptionOf(hc.type)) != Fit::Yes)
                    fail(ex, "'" + *name + "' of type " + typeName(*hc.variable.type) + " cannot hold a " + hc.type);
            }
            xc.done();
        }
        hc.flow = flow(cc.one("flow"));
        cc.done();
        n->catches.push_back(std::move(hc));
    }
    if (fin != nullptr) {
        Children fc(*this, fin);
        n->finally = flow(fc.one("flow"));
        fc.done();
    }
    return n;
}

// The exception may be any term of kind Exception, so its concrete type can remain open until the
// node runs.
NodeP Loader::throwNode(const Element* el) {
    auto n = std::make_unique<ThrowNode>();
    Children rc(*this, realisation(el));
    n->exception = term(rc.one("exception"), Kind::Exception);
    rc.done();
    return n;
}

}  // namespace selvaotx::detail
