// Terms on lists, maps and exceptions.
#include <algorithm>
#include <utility>

#include "outside/SelvaOTX/DocumentLoader.h"
#include "outside/SelvaOTX/OtxError.h"
#include "outside/SelvaOTX/OtxLanguage.h"
#include "outside/SelvaOTX/Terms.h"

namespace selvaotx::detail {
namespace {

// K selects the child element, the operand's kind and the accessor, so one body serves both
// lengths. The lambda needs no capture because K is a template parameter.
template <Kind K>
TermP sizeOf(Loader& loader, const Element*, Children& ch) {
    std::vector<TermP> ops;
    ops.push_back(loader.term(ch.one(K == Kind::List ? "list" : "map"), K));
    return std::make_unique<FunctionTerm>(
        scalarType(Kind::Integer), std::move(ops), [](const std::vector<COtxValue>& v) {
            return COtxInt(int64_t(K == Kind::List ? v[0].List().size() : v[0].Map().size()));
        });
}

// The list is loaded first because its item type decides how the value operand is loaded. The
// operands reach the function in the order they were added: v[0] is the list, v[1] the value.
TermP listContains(Loader& loader, const Element*, Children& ch) {
    std::vector<TermP> ops;
    ops.push_back(loader.term(ch.one("list"), Kind::List));
    const TypeP item = ops[0]->type()->item;
    ops.push_back(loader.termFor(ch.one("value"), item));
    return std::make_unique<FunctionTerm>(scalarType(Kind::Boolean), std::move(ops),
                                          [](const std::vector<COtxValue>& v) {
                                              const auto& l = v[0].List();
                                              // A linear search by equality of values; an empty
                                              // list gives false.
                                              return COtxBool(std::find(l.begin(), l.end(), v[1]) != l.end());
                                          });
}

// Built like listContains, but the second operand takes the map's key type and the test is a
// lookup by key. The values of the map play no part.
TermP mapContains(Loader& loader, const Element*, Children& ch) {
    std::vector<TermP> ops;
    ops.push_back(loader.term(ch.one("map"), Kind::Map));
    const TypeP key = ops[0]->type()->key;
    ops.push_back(loader.termFor(ch.one("key"), key));
    return std::make_unique<FunctionTerm>(
        scalarType(Kind::Boolean), std::move(ops),
        [](const std::vector<COtxValue>& v) { return COtxBool(v[0].Map().count(v[1]) != 0); });
}

// The order of the operands matters: both are strings, so swapping them would still load but
// exchange qualifier and text.
TermP userException(Loader& loader, const Element*, Children& ch) {
    std::vector<TermP> ops;
    ops.push_back(loader.term(ch.one("qualifier"), Kind::String));
    ops.push_back(loader.term(ch.one("text"), Kind::String));
    return std::make_unique<FunctionTerm>(exceptionOf(ExceptionNames::User), std::move(ops),
                                          [](const std::vector<COtxValue>& v) {
                                              return makeException(ExceptionNames::User, v[0].String(), v[1].String());
                                          });
}

// The flag chooses at compile time which string is read from the exception; loading is the same
// for both.
template <bool Qualifier>
TermP exceptionField(Loader& loader, const Element*, Children& ch) {
    std::vector<TermP> ops;
    ops.push_back(loader.term(ch.one("exception"), Kind::Exception));
    return std::make_unique<FunctionTerm>(
        scalarType(Kind::String), std::move(ops), [](const std::vector<COtxValue>& v) {
            return COtxString(Qualifier ? exceptionQualifier(v[0]) : exceptionText(v[0]));
        });
}

}  // namespace

// Terms are found by namespace and element name together. Assigning through the index replaces an
// entry already stored under the same pair, so a later registration wins.
void addCollectionTerms(TermTable& table) {
    const std::string ns = OtxNamespace;
    table[{ns, "ListLength"}] = sizeOf<Kind::List>;
    table[{ns, "MapLength"}] = sizeOf<Kind::Map>;
    table[{ns, "ListContainsValue"}] = listContains;
    table[{ns, "MapContainsKey"}] = mapContains;
    table[{ns, "UserExceptionCreate"}] = userException;
    table[{ns, "ExceptionQualifier"}] = exceptionField<true>;
    table[{ns, "ExceptionText"}] = exceptionField<false>;
}

}  // namespace selvaotx::detail
