#pragma once
// Turns the DOM of an OTX document into the interpreter's model, checking every element, every
// xsi:type and the static types of terms on the way. Any fault throws OTXSequenceException
// whose what() names the fault and its place in the document.
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <xercesc/dom/DOMElement.hpp>

#include "outside/SelvaOTX/OtxModel.h"

namespace selvaotx::detail {

using Element = xercesc::DOMElement;

class Loader;

// The element children of one element, taken by local name. Children that are only
// documentation (specification, metaData, comment) are skipped; done() fails on any other
// child that was not taken.
class Children {
public:
    Children(const Loader& loader, const Element* parent);
    const Element* one(std::string_view name);       // exactly one
    const Element* optional(std::string_view name);  // at most one
    std::vector<const Element*> many(std::string_view name);
    // Every child not taken yet, in document order.
    std::vector<const Element*> rest();
    void done() const;

private:
    const Loader& loader_;
    const Element* parent_;
    std::vector<const Element*> elements_;
    std::vector<bool> taken_;
};

// A resolved xsi:type: namespace URI and local name, and the text as written.
struct QName {
    std::string ns;
    std::string local;
    std::string text;
};

using TermFactory = TermP (*)(Loader&, const Element*, Children&);
using ActionFactory = NodeP (*)(Loader&, const Element*, Children&);
using TypeKey = std::pair<std::string, std::string>;  // namespace, local name
using TermTable = std::map<TypeKey, TermFactory>;
using ActionTable = std::map<TypeKey, ActionFactory>;

// Registration of the term and action kinds, each next to the classes it makes.
void addLiteralTerms(TermTable& table);
void addOperatorTerms(TermTable& table);
void addStringTerms(TermTable& table);
void addCollectionTerms(TermTable& table);
void addCoreActions(ActionTable& table);
void addSelvaActions(ActionTable& table);

class Loader {
public:
    explicit Loader(const Element* root);
    std::shared_ptr<const Document> load();

    [[noreturn]] void fail(const Element* el, const std::string& message) const;
    // The element's place, as "otx/procedures/procedure[main]/realisation/flow/action[a1]".
    std::string place(const Element* el) const;

    // xsi:type of el; fails when it has none.
    QName typeOf(const Element* el) const;
    // A type element (xsi:type, itemType, keyType); a declaration's dataType may hold init.
    TypeP dataType(const Element* el, bool allowInit = false);

    TermP term(const Element* el);
    // A term of exactly this kind (containers with any item types).
    TermP term(const Element* el, Kind kind);
    // A term whose value can be stored as `to`; one that needs a run-time check is wrapped.
    TermP termFor(const Element* el, const TypeP& to);
    // XValue term (readable; its path taken from ch) and XVariable element (writable).
    Reference value(const Element* el, Children& ch, Kind kind);
    Reference variable(const Element* el);
    // A variable whose type must be kind (the whole variable, any item types).
    Reference variable(const Element* el, Kind kind);

    Flow flow(const Element* el);
    // The realisation element of el, its only child.
    const Element* realisation(const Element* el);
    const Procedure* procedure(const Element* el, const std::string& name) const;
    // The loop that a break or continue leaves: the innermost one, or the one named target.
    const Node* loopTarget(const Element* el) const;
    std::string where(const Element* node) const;

private:
    Declaration declaration(const Element* el, DeclKind kind, Slot slot);
    // The children of a declarations or parameters element with the kind their name gives.
    std::vector<std::pair<const Element*, DeclKind>> declarationList(
        const Element* parent, std::initializer_list<std::pair<const char*, DeclKind>> kinds);
    COtxValue initValue(const Element* init, const TypeP& type);
    void loadProcedureHead(const Element* el);
    void loadProcedureBody(const Element* el, Procedure& proc);
    const Declaration* lookup(const Element* el, const std::string& name) const;
    Reference reference(const Element* el, Children& ch, Kind kind, const std::string& name, bool writable);
    NodeP node(const Element* el);
    NodeP action(const Element* el);
    NodeP branch(const Element* el);
    NodeP loop(const Element* el);
    NodeP group(const Element* el);
    NodeP handler(const Element* el);
    NodeP throwNode(const Element* el);
    void addName(std::map<std::string, const Declaration*>& scope, const Element* el, const Declaration& decl);

    const Element* root_;
    std::shared_ptr<Document> doc_;
    std::map<std::string, const Declaration*> globalScope_;
    std::map<std::string, const Declaration*> localScope_;
    Procedure* procedure_ = nullptr;
    std::vector<std::pair<std::string, const Node*>> loops_;
};

}  // namespace selvaotx::detail
