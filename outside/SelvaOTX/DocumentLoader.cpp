/*
 * Builds the interpreter's document model from the root element of a parsed OTX document: global
 * declarations, procedures, data types and init values. Loading runs in a fixed order: globals,
 * then the heads of the procedures, then their bodies, so that a body can refer to any global and
 * call any procedure wherever it stands. Elements are read through Children, which remembers what
 * has been taken, so that a leftover child is reported instead of ignored. The local scope, the
 * loop stack and the current procedure are loader state that is set anew for each body. Faults
 * found in an element end the load with an exception that carries the element's place.
 */
#include "outside/SelvaOTX/DocumentLoader.h"

#include <algorithm>

#include <xercesc/dom/DOMNode.hpp>

#include "outside/SelvaOTX/OtxError.h"
#include "outside/SelvaOTX/OtxLanguage.h"
#include "outside/SelvaOTX/OtxText.h"
#include "outside/SelvaOTX/Sequencer.h"
#include "outside/SelvaOTX/Terms.h"
#include "platform/xml/XmlDom.h"

namespace selvaotx::detail {
namespace {

using vorm::xml::attribute;
using vorm::xml::nodeName;
using vorm::xml::toUtf8;

bool isDocumentation(const std::string& name) {
    return name == "specification" || name == "metaData" || name == "comment";
}

bool knownNamespace(const std::string& ns) {
    return ns == OtxNamespace || ns == StringUtilNamespace || ns == SelvaNamespace;
}

// Gives nothing for a name that is not a simple type. dataType relies on this twice: to go on to
// the container and exception types, and to refuse map keys that are not simple.
std::optional<Kind> scalarKind(const std::string& name) {
    static const std::pair<const char*, Kind> names[] = {{"Boolean", Kind::Boolean},
                                                         {"Integer", Kind::Integer},
                                                         {"Float", Kind::Float},
                                                         {"String", Kind::String},
                                                         {"ByteField", Kind::ByteField}};
    for (const auto& [n, k] : names)
        if (name == n) return k;
    return std::nullopt;
}

const char* declKindName(DeclKind kind) {
    switch (kind) {
        case DeclKind::Constant:
            return "constant";
        case DeclKind::Context:
            return "context variable";
        case DeclKind::State:
            return "state variable";
        case DeclKind::InParam:
            return "in-parameter";
        case DeclKind::OutParam:
            return "out-parameter";
        case DeclKind::InOutParam:
            return "inout-parameter";
        default:
            return "variable";
    }
}

}  // namespace

// Collects the element children once; text between them is passed over. An element of an unknown
// namespace fails here, before anyone asks for it.
Children::Children(const Loader& loader, const Element* parent) : loader_(loader), parent_(parent) {
    for (const Element* child = parent->getFirstElementChild(); child != nullptr;
         child = child->getNextElementSibling()) {
        const std::string ns = toUtf8(child->getNamespaceURI());
        if (!knownNamespace(ns))
            loader.fail(child, "Element '" + nodeName(child) + "' of unknown namespace '" + ns + "'");
        // This comes after the namespace test, so even a documentation element must belong to a
        // known namespace.
        if (isDocumentation(nodeName(child))) continue;
        elements_.push_back(child);
    }
    // Runs parallel to elements_: the same index means the same child.
    taken_.assign(elements_.size(), false);
}

// A missing child has no place of its own, so the parent's place is reported.
const Element* Children::one(std::string_view name) {
    const Element* found = optional(name);
    if (found == nullptr) loader_.fail(parent_, "Missing element '" + std::string(name) + "'");
    return found;
}

// The scan goes on after a match, because a second child of the same name is a fault. A child
// taken earlier no longer counts, so asking again for the same name gives null.
const Element* Children::optional(std::string_view name) {
    const Element* found = nullptr;
    for (size_t i = 0; i < elements_.size(); ++i) {
        if (taken_[i] || nodeName(elements_[i]) != name) continue;
        if (found != nullptr) loader_.fail(elements_[i], "Duplicate element '" + std::string(name) + "'");
        found = elements_[i];
        taken_[i] = true;
    }
    return found;
}

// An empty result is no fault here; a caller that needs at least one element must check that
// itself.
std::vector<const Element*> Children::many(std::string_view name) {
    std::vector<const Element*> out;
    for (size_t i = 0; i < elements_.size(); ++i) {
        if (taken_[i] || nodeName(elements_[i]) != name) continue;
        out.push_back(elements_[i]);
        taken_[i] = true;
    }
    return out;
}

std::vector<const Element*> Children::rest() {
    std::vector<const Element*> out;
    for (size_t i = 0; i < elements_.size(); ++i) {
        if (taken_[i]) continue;
        out.push_back(elements_[i]);
        taken_[i] = true;
    }
    return out;
}

// To be called after everything expected has been taken. It reports the first leftover in document
// order.
void Children::done() const {
    for (size_t i = 0; i < elements_.size(); ++i)
        if (!taken_[i]) loader_.fail(elements_[i], "Unknown element '" + nodeName(elements_[i]) + "'");
}

// Only the pointer is kept, so the DOM must stay alive until load() has returned.
Loader::Loader(const Element* root) : root_(root) {}

// The place goes into the message and is also passed separately as the second argument.
void Loader::fail(const Element* el, const std::string& message) const {
    const std::string where = place(el);
    throw OTXSequenceException(message + " at " + where, where);
}

// Climbs from the element to the root and puts each label in front of the text so far:
// "action[a1]" becomes "flow/action[a1]" and so on. The climb ends at the document node, which is
// not an element.
std::string Loader::place(const Element* el) const {
    std::string out;
    for (const xercesc::DOMNode* n = el; n != nullptr && n->getNodeType() == xercesc::DOMNode::ELEMENT_NODE;
         n = n->getParentNode()) {
        const auto* e = static_cast<const Element*>(n);
        std::string label = nodeName(e);
        auto key = attribute(e, "name");
        // The name is preferred and the id is the fallback, the reverse of the order used in
        // where().
        if (!key) key = attribute(e, "id");
        if (key) label += "[" + *key + "]";
        out = out.empty() ? label : label + "/" + out;
    }
    return out;
}

// Splits the attribute at the first colon and resolves the prefix with the bindings in force at
// the element. "otx:List" has its colon at 3, which gives the prefix "otx" and the local name
// "List".
QName Loader::typeOf(const Element* el) const {
    static const vorm::xml::XmlCh xsi(XsiNamespace);
    static const vorm::xml::XmlCh type("type");
    QName q;
    q.text = toUtf8(el->getAttributeNS(xsi, type));
    if (q.text.empty()) fail(el, "Missing xsi:type of '" + nodeName(el) + "'");
    std::string prefix;
    const auto colon = q.text.find(':');
    if (colon == std::string::npos) {
        q.local = q.text;
    } else {
        prefix = q.text.substr(0, colon);
        q.local = q.text.substr(colon + 1);
    }
    const XMLCh* ns = nullptr;
    if (prefix.empty()) {
        // A name without a prefix belongs to the default namespace, which a null prefix asks for.
        ns = el->lookupNamespaceURI(nullptr);
    } else {
        ns = el->lookupNamespaceURI(vorm::xml::XmlCh(prefix));
        if (ns == nullptr) fail(el, "Unbound prefix in xsi:type '" + q.text + "'");
    }
    q.ns = toUtf8(ns);
    return q;
}

// Calls itself for item and key types. Those calls leave allowInit off, so an init inside an
// itemType or keyType is an unknown element.
TypeP Loader::dataType(const Element* el, bool allowInit) {
    Children ch(*this, el);
    const QName q = typeOf(el);
    TypeP type;
    if (q.ns == OtxNamespace) {
        if (auto k = scalarKind(q.local)) {
            type = scalarType(*k);
        } else if (q.local == "List") {
            const Element* item = ch.optional("itemType");
            // Without an itemType the list holds Any, and its items are then checked at run time
            // instead of at load.
            type = listOf(item ? dataType(item) : scalarType(Kind::Any));
        } else if (q.local == "Map") {
            const Element* key = ch.optional("keyType");
            const Element* item = ch.optional("itemType");
            TypeP keyType = key ? dataType(key) : scalarType(Kind::String);
            // A missing keyType has become String, which is a simple type, so key is not null when
            // this fails.
            if (!scalarKind(typeName(*keyType))) fail(key, "A map key is of a simple type");
            type = mapOf(keyType, item ? dataType(item) : scalarType(Kind::Any));
        } else if (isCoreException(q.local)) {
            type = exceptionOf(q.local);
        }
    } else if (q.ns == SelvaNamespace && isSelvaException(q.local)) {
        type = exceptionOf(q.local);
    }
    // type is still empty if no branch above knew the name, or if the namespace was neither of the
    // two.
    if (!type) fail(el, "Unknown data type '" + q.text + "'");
    // The declaration reads init itself.
    if (allowInit) ch.optional("init");
    ch.done();
    return type;
}

// Only literals are accepted inside a list or map, because no program state exists yet from which
// a term could be evaluated.
COtxValue Loader::initValue(const Element* init, const TypeP& type) {
    Children ch(*this, init);
    const auto text = attribute(init, "value");
    // Stays empty when a scalar cannot be read; the test at the end turns that into a fault.
    COtxValue value;
    switch (type->kind) {
        case Kind::Boolean:
        case Kind::Integer:
        case Kind::Float:
        case Kind::String:
        case Kind::ByteField:
            // A missing value attribute and a text that does not parse both leave value empty.
            if (auto v = text ? parseScalar(type->kind, *text) : std::nullopt) value = std::move(*v);
            break;
        case Kind::List: {
            OTX::ValueList items;
            for (const Element* item : ch.many("item")) {
                // termFor checks the item against the item type and may wrap it in a conversion.
                // constant() then gives its value, or nothing if the term is not constant.
                auto c = termFor(item, type->item)->constant();
                if (!c) fail(item, "An init item is a literal");
                items.push_back(std::move(*c));
            }
            value = COtxList(std::move(items));
            break;
        }
        case Kind::Map: {
            OTX::ValueMap entries;
            for (const Element* item : ch.many("item")) {
                Children ic(*this, item);
                auto k = termFor(ic.one("key"), type->key)->constant();
                auto v = termFor(ic.one("value"), type->item)->constant();
                ic.done();
                if (!k || !v) fail(item, "An init item is a literal");
                // A repeated key is no fault: the later entry replaces the earlier one.
                entries[std::move(*k)] = std::move(*v);
            }
            value = COtxMap(std::move(entries));
            break;
        }
        default:
            fail(init, "A value of type " + typeName(*type) + " has no init");
    }
    // Comes after the switch, so item children under a scalar's init are reported as unknown,
    // because only lists and maps take them.
    ch.done();
    if (value.Type() == OTX::EmptyType)
        fail(init, "Invalid " + typeName(*type) + " init value '" + text.value_or("") + "'");
    return value;
}

// The slot is chosen by the caller, which numbers the declarations. The type is read before the
// init, because it decides how the init is parsed.
Declaration Loader::declaration(const Element* el, DeclKind kind, Slot slot) {
    Declaration d;
    d.kind = kind;
    d.slot = slot;
    const auto name = attribute(el, "name");
    if (!name || name->empty()) fail(el, std::string("A ") + declKindName(kind) + " without a name");
    d.name = *name;
    Children rc(*this, realisation(el));
    const Element* dt = rc.one("dataType");
    rc.done();
    d.type = dataType(dt, true);
    // Fetched directly from the DOM, because dataType has already taken init from its own Children
    // and dropped it.
    const Element* init = vorm::xml::firstChildElement(dt, "init");
    if (init != nullptr) {
        try {
            d.init = initValue(init, d.type);
        } catch (const OtxThrow& t) {
            fail(init, "Init value does not fit " + typeName(*d.type) + ": " + exceptionText(t.exception));
        }
    } else if (kind == DeclKind::Constant) {
        fail(el, "Constant '" + d.name + "' without init");
    } else {
        // Everything but a constant may leave out its init and starts with the default value of
        // its type.
        d.init = defaultValue(*d.type);
    }
    return d;
}

// Keeps document order, which the callers use to number the slots. An element name that is not in
// kinds is a fault.
std::vector<std::pair<const Element*, DeclKind>> Loader::declarationList(
    const Element* parent, std::initializer_list<std::pair<const char*, DeclKind>> kinds) {
    std::vector<std::pair<const Element*, DeclKind>> out;
    Children ch(*this, parent);
    for (const Element* d : ch.rest()) {
        const std::string name = nodeName(d);
        auto it = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return name == k.first; });
        if (it == kinds.end()) fail(d, "Unknown element '" + name + "'");
        out.emplace_back(d, it->second);
    }
    return out;
}

// The scope keeps the address of decl, so the vector that holds it must have reached its final
// size before its names are added.
void Loader::addName(std::map<std::string, const Declaration*>& scope, const Element* el, const Declaration& decl) {
    if (!scope.emplace(decl.name, &decl).second) fail(el, "Duplicate name '" + decl.name + "'");
}

// The local scope is searched first, so a parameter or local hides a global of the same name.
const Declaration* Loader::lookup(const Element* el, const std::string& name) const {
    if (auto it = localScope_.find(name); it != localScope_.end()) return it->second;
    if (auto it = globalScope_.find(name); it != globalScope_.end()) return it->second;
    fail(el, "Unknown name '" + name + "'");
}

// Reads only what a caller needs to know: name, parameters and whether there is a realisation.
// Unknown children are left for loadProcedureBody to report.
void Loader::loadProcedureHead(const Element* el) {
    auto proc = std::make_unique<Procedure>();
    const auto name = attribute(el, "name");
    if (!name || name->empty()) fail(el, "A procedure without a name");
    proc->name = *name;
    const Element* realisation = vorm::xml::firstChildElement(el, "realisation");
    const Element* params = realisation ? vorm::xml::firstChildElement(realisation, "parameters") : nullptr;
    if (params != nullptr) {
        // Serves only to find duplicates, so the values stay null. The real scope is filled when
        // the body is read.
        std::map<std::string, const Declaration*> names;
        // The slot is the number of parameters read so far, so three parameters get the slots 0, 1
        // and 2.
        for (const auto& [p, k] : declarationList(params, {{"inParam", DeclKind::InParam},
                                                           {"outParam", DeclKind::OutParam},
                                                           {"inoutParam", DeclKind::InOutParam}}))
            proc->params.push_back(declaration(p, k, Slot{false, uint32_t(proc->params.size())}));
        for (size_t i = 0; i < proc->params.size(); ++i)
            if (!names.emplace(proc->params[i].name, nullptr).second)
                fail(params, "Duplicate parameter '" + proc->params[i].name + "'");
    }
    // The frame begins with the parameters; loadProcedureBody makes it larger for the locals.
    proc->frameSize = proc->params.size();
    proc->realised = realisation != nullptr;
    // The message uses the local name, because proc may already have been moved from when the
    // insertion fails.
    if (!doc_->procedures.emplace(proc->name, std::move(proc)).second) fail(el, "Duplicate procedure '" + *name + "'");
}

// Runs after all heads are loaded. The scope and loop stack are cleared first, so that nothing of
// the previous procedure can be found from this one.
void Loader::loadProcedureBody(const Element* el, Procedure& proc) {
    procedure_ = &proc;
    localScope_.clear();
    loops_.clear();
    Children ch(*this, el);
    const Element* realisation = ch.optional("realisation");
    ch.done();
    // Without a realisation the flow stays empty; procedureCall refuses to call such a procedure.
    if (realisation == nullptr) return;
    Children rc(*this, realisation);
    rc.optional("parameters");  // read with the head
    rc.optional("throws");      // a list of what the procedure may throw: documentation only
    const Element* decls = rc.optional("declarations");
    const Element* flowEl = rc.one("flow");
    rc.done();
    for (const Declaration& p : proc.params) addName(localScope_, el, p);
    if (decls != nullptr) {
        // Locals continue the numbering after the parameters. With two parameters the first local
        // gets slot 2 and frameSize becomes 3.
        for (const auto& [d, k] :
             declarationList(decls, {{"constant", DeclKind::Constant}, {"variable", DeclKind::Variable}}))
            proc.locals.push_back(declaration(d, k, Slot{false, uint32_t(proc.frameSize++)}));
        // A separate loop after all insertions, since a growing vector moves its elements and
        // would leave the scope with dangling pointers. A local with the name of a parameter fails
        // here as a duplicate.
        for (size_t i = 0; i < proc.locals.size(); ++i) addName(localScope_, decls, proc.locals[i]);
    }
    // Comes last, because reading the flow looks up the names added above.
    proc.flow = flow(flowEl);
    procedure_ = nullptr;
}

const Element* Loader::realisation(const Element* el) {
    Children ch(*this, el);
    const Element* r = ch.one("realisation");
    ch.done();
    return r;
}

// The procedures are held by pointer, so the address returned stays valid as long as the document
// does.
const Procedure* Loader::procedure(const Element* el, const std::string& name) const {
    auto it = doc_->procedures.find(name);
    if (it == doc_->procedures.end()) fail(el, "Unknown procedure '" + name + "'");
    return it->second.get();
}

// Drives the whole load. The root is tested before anything else, so that a foreign document gets
// one clear message instead of a fault about some child.
std::shared_ptr<const Document> Loader::load() {
    const std::string rootNs = toUtf8(root_->getNamespaceURI());
    if (nodeName(root_) != "otx" || rootNs != OtxNamespace)
        throw OTXSequenceException(
            "Not an OTX document: the root element is '" + nodeName(root_) + "' of namespace '" + rootNs + "'",
            std::string("expected 'otx' of namespace '") + OtxNamespace + "'");
    doc_ = std::make_shared<Document>();
    doc_->name = vorm::xml::attributeOr(root_, "name", "");
    Children ch(*this, root_);
    if (const Element* imports = ch.optional("imports")) fail(imports, "Imports of other documents are not supported");
    const Element* decls = ch.optional("declarations");
    const Element* procs = ch.one("procedures");
    ch.done();
    if (decls != nullptr) {
        // Globals are numbered from 0 in a space of their own; the true in Slot tells them from
        // the slots of a procedure's frame.
        for (const auto& [d, k] : declarationList(decls, {{"constant", DeclKind::Constant},
                                                          {"variable", DeclKind::Variable},
                                                          {"context", DeclKind::Context},
                                                          {"state", DeclKind::State}}))
            doc_->globals.push_back(declaration(d, k, Slot{true, uint32_t(doc_->globals.size())}));
        // Names are added once globals is complete, for the same reason as with the locals: the
        // scope keeps addresses into the vector.
        for (const Declaration& g : doc_->globals) addName(globalScope_, decls, g);
    }
    Children pc(*this, procs);
    const auto list = pc.many("procedure");
    pc.done();
    // Two passes over the same list: calls are resolved while bodies are read, so all heads must
    // be known first. Pass one has also proved that each name exists and is unique, which the
    // attribute access and at() in pass two rely on.
    for (const Element* p : list) loadProcedureHead(p);
    for (const Element* p : list) loadProcedureBody(p, *doc_->procedures.at(*attribute(p, "name")));
    return doc_;
}

}  // namespace selvaotx::detail
