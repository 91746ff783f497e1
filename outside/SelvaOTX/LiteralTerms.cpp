// Literals, container literals, variable values and the run-time type check.
#include <utility>

#include "outside/SelvaOTX/DocumentLoader.h"
#include "outside/SelvaOTX/OtxError.h"
#include "outside/SelvaOTX/OtxLanguage.h"
#include "outside/SelvaOTX/OtxText.h"
#include "outside/SelvaOTX/Terms.h"
#include "platform/xml/XmlDom.h"

namespace selvaotx::detail {
namespace {

// Checks the inner term's value against the target type at every evaluation and yields what
// conform returns. The term itself carries the target type, so code that asks for type() sees that
// one and not the inner term's.
class ConformTerm : public Term {
public:
    ConformTerm(TermP inner, TypeP to) : Term(std::move(to)), inner_(std::move(inner)) {}
    COtxValue eval(Exec& exec) const override { return conform(inner_->eval(exec), *type_); }
    // A value known at load time is checked at once, so a misfit throws OtxThrow from here and
    // constantOf turns it into a load error. Without a known value the result stays empty and the
    // check waits for eval.
    std::optional<COtxValue> constant() const override {
        auto c = inner_->constant();
        if (c) c = conform(*c, *type_);
        return c;
    }

private:
    TermP inner_;
};

// A list with at least one item that is not known at load time. It is built anew at each
// evaluation, so every run sees the current values.
class ListTerm : public Term {
public:
    ListTerm(TypeP type, std::vector<TermP> items) : Term(std::move(type)), items_(std::move(items)) {}
    COtxValue eval(Exec& exec) const override {
        OTX::ValueList out;
        out.reserve(items_.size());
        for (const TermP& item : items_) out.push_back(item->eval(exec));
        return COtxList(std::move(out));
    }

private:
    std::vector<TermP> items_;
};

// The map counterpart of ListTerm. Entries are written in the order of items_, so a repeated key
// keeps its last value: the pairs 1-a, 2-b, 1-c give 1-c and 2-b.
class MapTerm : public Term {
public:
    MapTerm(TypeP type, std::vector<std::pair<TermP, TermP>> items) : Term(std::move(type)), items_(std::move(items)) {}
    COtxValue eval(Exec& exec) const override {
        OTX::ValueMap out;
        // The right side of an assignment is evaluated first since C++17, so the value term runs
        // before its key term. This matters when both can throw.
        for (const auto& [k, v] : items_) out[k->eval(exec)] = v->eval(exec);
        return COtxMap(std::move(out));
    }

private:
    std::vector<std::pair<TermP, TermP>> items_;
};

class ValueTerm : public Term {
public:
    // The base class is initialised before ref_, so ref.type is copied while ref is still whole;
    // only then is ref moved.
    explicit ValueTerm(Reference ref) : Term(ref.type), ref_(std::move(ref)) {}
    COtxValue eval(Exec& exec) const override { return ref_.read(exec); }

private:
    Reference ref_;
};

// Only an absent attribute is refused here; whether the text suits the literal's kind is left to
// parseScalar. The code relies on fail not returning, as text is dereferenced right after it.
std::string literalText(Loader& loader, const Element* el) {
    auto text = vorm::xml::attribute(el, "value");
    if (!text) loader.fail(el, "A literal without value");
    return *text;
}

// The text is parsed once, at load, and the term keeps the value. A text that does not parse as K
// fails the load, so it cannot surface during a run.
template <Kind K>
TermP literal(Loader& loader, const Element* el, Children&) {
    const std::string text = literalText(loader, el);
    auto value = parseScalar(K, text);
    if (!value) loader.fail(el, std::string("Invalid ") + kindName(K) + " literal '" + text + "'");
    return std::make_unique<LiteralTerm>(scalarType(K), std::move(*value));
}

// t's value when it is known at load time. A value that does not fit t's type fails at el.
std::optional<COtxValue> constantOf(Loader& loader, const Element* el, const Term& t) {
    // constant may run a conform check and throw OtxThrow. Caught here, it becomes a load error
    // that names the element.
    try {
        return t.constant();
    } catch (const OtxThrow& thrown) {
        loader.fail(el, "Invalid literal: " + exceptionText(thrown.exception));
    }
}

// The common type of terms, or Any when they differ.
TypeP common(const std::vector<const Term*>& terms) {
    // An empty list literal without itemType therefore becomes a list of Any.
    if (terms.empty()) return scalarType(Kind::Any);
    // Types are compared by their names and numbers are not widened: an Integer beside a Float
    // gives Any, not Float.
    const std::string first = typeName(*terms.front()->type());
    for (const Term* t : terms)
        if (typeName(*t->type()) != first) return scalarType(Kind::Any);
    return terms.front()->type();
}

// Takes the item type from itemType, or else from what the items have in common. The result is a
// constant LiteralTerm when every item is known at load time, otherwise a ListTerm.
TermP listLiteral(Loader& loader, const Element* el, Children& ch) {
    const Element* itemType = ch.optional("itemType");
    const Element* itemsEl = ch.optional("items");
    const TypeP declared = itemType ? loader.dataType(itemType) : nullptr;
    std::vector<const Element*> itemEls;
    std::vector<TermP> items;
    if (itemsEl != nullptr) {
        Children ic(loader, itemsEl);
        itemEls = ic.many("item");
        for (const Element* item : itemEls) {
            items.push_back(declared ? loader.termFor(item, declared) : loader.term(item));
            // Tested for each item because common would hide it: an exception beside an integer
            // gives Any, which passes the later test of the item type.
            if (items.back()->type()->kind == Kind::Exception) loader.fail(item, "A list of exceptions");
        }
        ic.done();
    }
    TypeP item = declared;
    if (!item) {
        std::vector<const Term*> raw;
        for (const TermP& t : items) raw.push_back(t.get());
        item = common(raw);
    }
    // Still needed for an itemType of exceptions with no items, where the loop had nothing to
    // test.
    if (item->kind == Kind::Exception) loader.fail(el, "A list of exceptions");
    OTX::ValueList values;
    for (size_t i = 0; i < items.size(); ++i) {
        auto c = constantOf(loader, itemEls[i], *items[i]);
        // One unknown item is enough to give up the constant. For the items 1, x, 3 with x a
        // variable, the 1 already gathered is dropped and the ListTerm evaluates all three at run
        // time.
        if (!c) return std::make_unique<ListTerm>(listOf(item), std::move(items));
        values.push_back(std::move(*c));
    }
    return std::make_unique<LiteralTerm>(listOf(item), COtxList(std::move(values)));
}

// Follows listLiteral, with keys and values typed separately: either type may be declared while
// the other is derived from the entries.
TermP mapLiteral(Loader& loader, const Element* el, Children& ch) {
    const Element* keyTypeEl = ch.optional("keyType");
    const Element* itemTypeEl = ch.optional("itemType");
    const Element* itemsEl = ch.optional("items");
    const TypeP keyDeclared = keyTypeEl ? loader.dataType(keyTypeEl) : nullptr;
    const TypeP itemDeclared = itemTypeEl ? loader.dataType(itemTypeEl) : nullptr;
    std::vector<std::pair<const Element*, const Element*>> itemEls;
    std::vector<std::pair<TermP, TermP>> items;
    if (itemsEl != nullptr) {
        Children ic(loader, itemsEl);
        for (const Element* item : ic.many("item")) {
            Children pc(loader, item);
            const Element* k = pc.one("key");
            const Element* v = pc.one("value");
            pc.done();
            // Kept in step with items, index for index, so that a bad constant is reported at its
            // own key or value element.
            itemEls.emplace_back(k, v);
            items.emplace_back(keyDeclared ? loader.termFor(k, keyDeclared) : loader.term(k),
                               itemDeclared ? loader.termFor(v, itemDeclared) : loader.term(v));
            if (items.back().second->type()->kind == Kind::Exception) loader.fail(v, "A map of exceptions");
        }
        ic.done();
    }
    std::vector<const Term*> keys, values;
    for (const auto& [k, v] : items) {
        keys.push_back(k.get());
        values.push_back(v.get());
    }
    // An empty literal without keyType gets String keys, since common would answer Any and the
    // next check refuses that.
    TypeP key = keyDeclared ? keyDeclared : (items.empty() ? scalarType(Kind::String) : common(keys));
    TypeP item = itemDeclared ? itemDeclared : common(values);
    // Refusing Any also catches undeclared keys of mixed types, such as an integer key beside a
    // string key.
    if (key->kind == Kind::List || key->kind == Kind::Map || key->kind == Kind::Any || key->kind == Kind::Exception)
        loader.fail(el, "Map keys of one simple type");
    if (item->kind == Kind::Exception) loader.fail(el, "A map of exceptions");
    OTX::ValueMap entries;
    for (size_t i = 0; i < items.size(); ++i) {
        auto ck = constantOf(loader, itemEls[i].first, *items[i].first);
        auto cv = constantOf(loader, itemEls[i].second, *items[i].second);
        // Both halves of every entry must be known; a single variable among them makes the whole
        // literal a MapTerm.
        if (!ck || !cv) return std::make_unique<MapTerm>(mapOf(key, item), std::move(items));
        // A later entry replaces an earlier one with an equal key, just as MapTerm does at run
        // time.
        entries[std::move(*ck)] = std::move(*cv);
    }
    return std::make_unique<LiteralTerm>(mapOf(key, item), COtxMap(std::move(entries)));
}

template <Kind K>
TermP valueTerm(Loader& loader, const Element* el, Children& ch) {
    return std::make_unique<ValueTerm>(loader.value(el, ch, K));
}

}  // namespace

TermP conformTerm(TermP inner, TypeP to) { return std::make_unique<ConformTerm>(std::move(inner), std::move(to)); }

// Each entry ties a namespace and element name to the function that builds its term. Registering
// the same pair again replaces the earlier function.
void addLiteralTerms(TermTable& table) {
    const std::string ns = OtxNamespace;
    table[{ns, "BooleanLiteral"}] = literal<Kind::Boolean>;
    table[{ns, "IntegerLiteral"}] = literal<Kind::Integer>;
    table[{ns, "FloatLiteral"}] = literal<Kind::Float>;
    table[{ns, "StringLiteral"}] = literal<Kind::String>;
    table[{ns, "ByteFieldLiteral"}] = literal<Kind::ByteField>;
    table[{ns, "ListLiteral"}] = listLiteral;
    table[{ns, "MapLiteral"}] = mapLiteral;
    table[{ns, "BooleanValue"}] = valueTerm<Kind::Boolean>;
    table[{ns, "IntegerValue"}] = valueTerm<Kind::Integer>;
    table[{ns, "FloatValue"}] = valueTerm<Kind::Float>;
    table[{ns, "StringValue"}] = valueTerm<Kind::String>;
    table[{ns, "ByteFieldValue"}] = valueTerm<Kind::ByteField>;
    table[{ns, "ListValue"}] = valueTerm<Kind::List>;
    table[{ns, "MapValue"}] = valueTerm<Kind::Map>;
    table[{ns, "ExceptionValue"}] = valueTerm<Kind::Exception>;
}

}  // namespace selvaotx::detail
