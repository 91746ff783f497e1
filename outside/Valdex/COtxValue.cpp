/*
 * Implements a value handle over reference-counted payload nodes, where a null node means the
 * Empty value. Copying a handle goes through share(), which normally adds a reference, and
 * dropping one goes through release(). Asking for a changeable list or map goes through
 * mutableNode(), which first separates the node from other owners. Small integers and Booleans use
 * immortal nodes that skip the counting. Comparison, text output and deep copying then walk the
 * payloads, recursing into lists and maps.
 */
#include "outside/Valdex/COtxValue.h"

#include <compare>
#include <memory>
#include <ostream>

#include "outside/Valdex/ValueNode.h"

using Node = COtxValue::Node;

namespace OTX {

// Takes a plain int, so a number outside the known types is allowed and gives "Unknown". The
// result is a string literal that the caller must not free.
const char* TypeName(int type) noexcept {
    switch (type) {
        case EmptyType:
            return "Empty";
        case BooleanType:
            return "Boolean";
        case IntegerType:
            return "Integer";
        case StringType:
            return "String";
        case ExceptionType:
            return "Exception";
        case ListType:
            return "List";
        case MapType:
            return "Map";
        case FloatType:
            return "Float";
        case ByteFieldType:
            return "ByteField";
        case QuantityType:
            return "Quantity";
        case DateTimeType:
            return "DateTime";
        case EnumerationType:
            return "Enumeration";
        default:
            return "Unknown";
    }
}

namespace detail {

// The local static is initialised under the language's thread-safe guarantee, and immortal is set
// before another thread can see the nodes, so share() and release() never count them.
Node* sharedBool(bool value) {
    // Made once and never freed: every Boolean value shares one of the two.
    static Node* const nodes[2] = {
        [] {
            auto* n = new Node(std::in_place, false);
            n->immortal = true;
            return n;
        }(),
        [] {
            auto* n = new Node(std::in_place, true);
            n->immortal = true;
            return n;
        }(),
    };
    return nodes[value ? 1 : 0];
}

// The value must lie in 0 to SharedInts - 1: it indexes the table unchecked, and intNode() does
// the range test.
Node* sharedInt(int64_t value) {
    // Made on first use and never freed: counts, part numbers and codes repeat all the time.
    static std::atomic<Node*> nodes[SharedInts];
    std::atomic<Node*>& slot = nodes[value];
    // The acquire load pairs with the exchange below, so a thread that sees the pointer also sees
    // the finished node.
    if (Node* node = slot.load(std::memory_order_acquire)) return node;
    auto made = std::make_unique<Node>(std::in_place, value);
    made->immortal = true;
    Node* expected = nullptr;
    // Two threads may both have built a node for this slot. The winner gives up ownership to the
    // table; for the loser, expected now holds the winner's node and the unique_ptr frees its own.
    if (slot.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) return made.release();
    return expected;  // another thread was first
}

// Gives back one reference. With two owners the decrements return 2 and then 1, and the one that
// gets 1 deletes. Deleting a list or map destroys the handles inside it, which release their own
// nodes in turn.
void release(Node* node) noexcept {
    if (!node || node->immortal) return;
    // A sole owner needs no atomic decrement: nobody else can take a reference meanwhile.
    if (node->refs.load(std::memory_order_acquire) == 1 || node->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete node;
}

}  // namespace detail
}  // namespace OTX

namespace {

// Returns the node a new handle should hold, with its reference already taken; the result may be a
// different node from the one passed in.
Node* share(Node* node) {
    if (!node || node->immortal) return node;
    // A caller may still hold a changeable reference into this payload, so the copy needs its own
    // node; otherwise later writes would show up in both.
    if (!node->shareable) return new Node(*node);
    // Relaxed order is enough: the handle being copied holds a reference, so the count cannot
    // reach zero here.
    node->refs.fetch_add(1, std::memory_order_relaxed);
    return node;
}

template <class T>
Node* makeNode(T&& value) {
    return new Node(std::in_place, std::forward<T>(value));
}

// Reports a failed type check, for example "Value of type Integer is not of type List".
[[noreturn]] void wrongType(int have, int want) {
    throw COtxException(OTX::ErrorWrongType,
                        std::string("Value of type ") + OTX::TypeName(have) + " is not of type " + OTX::TypeName(want));
}

// Declared ahead because compareNodes() and compareValues() call each other for nested values.
int compareValues(const COtxValue& a, const COtxValue& b) noexcept;

template <class T>
int threeWay(const T& a, const T& b) noexcept {
    return a < b ? -1 : (b < a ? 1 : 0);
}

int compareNodes(const Node& a, const Node& b) noexcept {
    if (&a == &b) return 0;
    if (int c = threeWay<int>(a.type(), b.type())) return c;
    switch (a.payload.index()) {
        case 0:
            return threeWay(std::get<bool>(a.payload), std::get<bool>(b.payload));
        case 1:
            return threeWay(std::get<int64_t>(a.payload), std::get<int64_t>(b.payload));
        case 2: {
            // A plain < would make NaN look equivalent to every number and break sorting.
            // strong_order places NaN too, and puts -0.0 before +0.0, so those two count as
            // different.
            auto o = std::strong_order(std::get<double>(a.payload), std::get<double>(b.payload));
            return o < 0 ? -1 : (o > 0 ? 1 : 0);
        }
        case 3: {
            int c = std::get<std::string>(a.payload).compare(std::get<std::string>(b.payload));
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        case 4:
            return threeWay(std::get<OTX::Bytes>(a.payload), std::get<OTX::Bytes>(b.payload));
        case 5: {
            const auto& x = std::get<OTX::ValueList>(a.payload);
            const auto& y = std::get<OTX::ValueList>(b.payload);
            // The first differing element decides, and length only breaks a tie: {1, 3} comes
            // after {1, 2, 9}, while {1, 2} comes before {1, 2, 0}.
            for (size_t i = 0; i < x.size() && i < y.size(); ++i)
                if (int c = compareValues(x[i], y[i])) return c;
            return threeWay(x.size(), y.size());
        }
        case 6: {
            const auto& x = std::get<OTX::ValueMap>(a.payload);
            const auto& y = std::get<OTX::ValueMap>(b.payload);
            auto i = x.begin();
            auto j = y.begin();
            // Entries are compared in key order, key before value. {a:1, c:1} comes after {a:1,
            // b:9} because c is greater than b; the values are not reached.
            for (; i != x.end() && j != y.end(); ++i, ++j) {
                if (int c = compareValues(i->first, j->first)) return c;
                if (int c = compareValues(i->second, j->second)) return c;
            }
            return threeWay(x.size(), y.size());
        }
        default: {
            const auto& x = std::get<OtxExceptionData>(a.payload);
            const auto& y = std::get<OtxExceptionData>(b.payload);
            if (int c = threeWay(x.code, y.code)) return c;
            int c = x.text.compare(y.text);
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
    }
}

// Must agree with compareNodes() returning 0. It exists apart from it because equality can reject
// containers of different size before looking at an element.
bool equalNodes(const Node& a, const Node& b) noexcept {
    if (&a == &b) return true;
    if (a.payload.index() != b.payload.index()) return false;
    switch (a.payload.index()) {
        case 3:
            return std::get<std::string>(a.payload) == std::get<std::string>(b.payload);
        case 5: {
            const auto& x = std::get<OTX::ValueList>(a.payload);
            const auto& y = std::get<OTX::ValueList>(b.payload);
            if (x.size() != y.size()) return false;
            for (size_t i = 0; i < x.size(); ++i)
                if (!(x[i] == y[i])) return false;
            return true;
        }
        case 6: {
            const auto& x = std::get<OTX::ValueMap>(a.payload);
            const auto& y = std::get<OTX::ValueMap>(b.payload);
            if (x.size() != y.size()) return false;
            for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
                if (!(i->first == j->first) || !(i->second == j->second)) return false;
            return true;
        }
        default:
            return compareNodes(a, b) == 0;
    }
}

int compareValues(const COtxValue& a, const COtxValue& b) noexcept {
    const Node* x = OtxValueAccess::node(a);
    const Node* y = OtxValueAccess::node(b);
    // Empty sorts before any other value, and two Empty values are equal.
    if (!x || !y) return threeWay(x != nullptr, y != nullptr);
    return compareNodes(*x, *y);
}

}  // namespace

// ---- handle ----

COtxValue::COtxValue(const COtxValue& other)
    : std::exception(other), node_(share(other.node_)), otxJson_(other.otxJson_) {}

// Takes over the reference without touching the count. The source becomes Empty, but keeps its
// JSON flag.
COtxValue::COtxValue(COtxValue&& other) noexcept : std::exception(other), node_(other.node_), otxJson_(other.otxJson_) {
    other.node_ = nullptr;
}

COtxValue& COtxValue::operator=(const COtxValue& other) {
    if (this != &other) {
        // share() may allocate and throw; at this point the handle still holds its old node and is
        // unchanged.
        Node* n = share(other.node_);
        OTX::detail::release(node_);
        node_ = n;
        otxJson_ = other.otxJson_;
    }
    return *this;
}

COtxValue& COtxValue::operator=(COtxValue&& other) noexcept {
    if (this != &other) {
        OTX::detail::release(node_);
        node_ = other.node_;
        otxJson_ = other.otxJson_;
        other.node_ = nullptr;
    }
    return *this;
}

COtxValue::~COtxValue() { OTX::detail::release(node_); }

OTX::ValueType COtxValue::Type() const noexcept { return node_ ? node_->type() : OTX::EmptyType; }

// Must not be asked for EmptyType: the check would pass while node_ is null.
const Node& COtxValue::nodeOf(int type) const {
    if (Type() != type) wrongType(Type(), type);
    return *node_;
}

// Separates on write. After b = a the node has two references; b.List() then gives b a clone and
// leaves the old node to a.
Node* COtxValue::mutableNode(int type) {
    if (Type() != type) wrongType(Type(), type);
    if (node_->refs.load(std::memory_order_acquire) != 1) {
        // Cloned before the old node is released, so a failed allocation leaves the handle as it
        // was.
        Node* own = new Node(*node_);
        OTX::detail::release(node_);
        node_ = own;
    }
    // The caller is about to receive a reference it can write through, so from now on share() must
    // clone this node, and text cached earlier may no longer match.
    node_->shareable = false;
    node_->dropText();
    return node_;
}

const OTX::IString& COtxValue::String() const { return std::get<std::string>(nodeOf(OTX::StringType).payload); }

int64_t COtxValue::Int() const { return std::get<int64_t>(nodeOf(OTX::IntegerType).payload); }

bool COtxValue::Bool() const { return std::get<bool>(nodeOf(OTX::BooleanType).payload); }

double COtxValue::Float() const { return std::get<double>(nodeOf(OTX::FloatType).payload); }

const OTX::Bytes& COtxValue::ByteField() const { return std::get<OTX::Bytes>(nodeOf(OTX::ByteFieldType).payload); }

const OTX::ValueList& COtxValue::List() const { return std::get<OTX::ValueList>(nodeOf(OTX::ListType).payload); }

// Chosen on any non-const handle, even for reading, and it then makes later copies duplicate the
// list. Read through a const handle to avoid that.
OTX::ValueList& COtxValue::List() { return std::get<OTX::ValueList>(mutableNode(OTX::ListType)->payload); }

const OTX::ValueMap& COtxValue::Map() const { return std::get<OTX::ValueMap>(nodeOf(OTX::MapType).payload); }

OTX::ValueMap& COtxValue::Map() { return std::get<OTX::ValueMap>(mutableNode(OTX::MapType)->payload); }

const std::string& COtxValue::Exception() const {
    return std::get<OtxExceptionData>(nodeOf(OTX::ExceptionType).payload).text;
}

int COtxValue::ExceptionCode() const { return std::get<OtxExceptionData>(nodeOf(OTX::ExceptionType).payload).code; }

// Cases follow the payload's index, so they must change together with the order of its
// alternatives. Empty adds nothing, and an exception adds its text without its code.
void COtxValue::appendText(std::string& out) const {
    if (!node_) return;
    switch (node_->payload.index()) {
        case 0:
            out += std::get<bool>(node_->payload) ? "true" : "false";
            break;
        case 1:
            out += std::to_string(std::get<int64_t>(node_->payload));
            break;
        case 2:
            OTX::detail::appendFloat(out, std::get<double>(node_->payload));
            break;
        case 3:
            out += std::get<std::string>(node_->payload);
            break;
        case 4:
            OTX::detail::appendHex(out, std::get<OTX::Bytes>(node_->payload));
            break;
        // Only containers depend on the JSON flag of the handle.
        case 5:
        case 6:
            appendJSON(out, otxJson_);
            break;
        default:
            out += std::get<OtxExceptionData>(node_->payload).text;
            break;
    }
}

COtxValue COtxValue::ToString() const {
    if (Type() == OTX::StringType) return COtxString(String());
    std::string text;
    appendText(text);
    return COtxString(std::move(text));
}

// Keeps one text per JSON flag, since handles sharing this node can differ in that flag and so in
// their text.
const std::string& Node::cachedText(const COtxValue& owner) {
    std::atomic<std::string*>& slot = text[owner.IsOTXJSON() ? 1 : 0];
    std::string* t = slot.load(std::memory_order_acquire);
    if (t) return *t;
    auto made = std::make_unique<std::string>(owner.ToString().String());
    if (slot.compare_exchange_strong(t, made.get(), std::memory_order_acq_rel)) return *made.release();
    return *t;  // another thread was first
}

// The returned pointer must outlive the call. Strings and exceptions lend their own buffer; other
// kinds need the text cached in the node.
const char* COtxValue::what() const noexcept {
    if (!node_) return "";
    if (auto* s = std::get_if<std::string>(&node_->payload)) return s->c_str();
    if (auto* e = std::get_if<OtxExceptionData>(&node_->payload)) return e->text.c_str();
    try {
        return node_->cachedText(*this).c_str();
    } catch (...) {
        return OTX::TypeName(Type());  // out of memory: at least the type
    }
}

bool operator==(const COtxValue& a, const COtxValue& b) noexcept {
    // With at least one side null, the pointers match only if both are null.
    if (!a.node_ || !b.node_) return a.node_ == b.node_;
    return equalNodes(*a.node_, *b.node_);
}

bool operator<(const COtxValue& a, const COtxValue& b) noexcept { return compareValues(a, b) < 0; }

std::ostream& operator<<(std::ostream& os, const COtxValue& value) { return os << value.ToString().String(); }

// ---- deep copy ----

COtxValue OTX::DeepCopy(const COtxValue& value) {
    // A normal copy would share nested nodes, so containers are rebuilt item by item through
    // recursion. Empty stays Empty.
    COtxValue copy;
    const Node* n = OtxValueAccess::node(value);
    if (n) {
        if (auto* list = std::get_if<ValueList>(&n->payload)) {
            ValueList items;
            items.reserve(list->size());
            for (const auto& item : *list) items.push_back(DeepCopy(item));
            copy = COtxList(std::move(items));
        } else if (auto* map = std::get_if<ValueMap>(&n->payload)) {
            ValueMap entries;
            // The source is walked in key order, so each entry belongs at the end and the hint
            // saves a search.
            for (const auto& [k, v] : *map) entries.emplace_hint(entries.end(), DeepCopy(k), DeepCopy(v));
            copy = COtxMap(std::move(entries));
        } else {
            // Scalars: a payload of its own; the two Boolean payloads are never changed.
            OtxValueAccess::adopt(copy, n->immortal ? const_cast<Node*>(n) : new Node(*n));
        }
    }
    // Set at each level of the recursion, because rebuilt containers do not take the flag from
    // their source.
    copy.SetOTXJSON(value.IsOTXJSON());
    return copy;
}

// ---- kinds ----

COtxString::COtxString(std::string text) : COtxValue(makeNode(std::move(text))) {}
// The pointer must not be null, as std::string is built from it.
COtxString::COtxString(const char* text) : COtxValue(makeNode(std::string(text))) {}

namespace {

// Negative numbers, and those from SharedInts upwards, get a node of their own.
Node* intNode(long long value) {
    if (value >= 0 && value < OTX::detail::SharedInts) return OTX::detail::sharedInt(value);
    return makeNode(int64_t(value));
}

}  // namespace

// The second argument of either constructor is ignored; only the number is stored.
COtxInt::COtxInt(long long value, Radix) : COtxValue(intNode(value)) {}
COtxInt::COtxInt(long long value, int) : COtxValue(intNode(value)) {}

COtxBool::COtxBool(bool value) : COtxValue(OTX::detail::sharedBool(value)) {}

COtxFloat::COtxFloat(double value) : COtxValue(makeNode(value)) {}

COtxByteField::COtxByteField(OTX::Bytes bytes) : COtxValue(makeNode(std::move(bytes))) {}

// An empty list still has a node, so its type is List and not Empty.
COtxList::COtxList() : COtxValue(makeNode(OTX::ValueList())) {}
COtxList::COtxList(OTX::ValueList items) : COtxValue(makeNode(std::move(items))) {}

COtxMap::COtxMap() : COtxValue(makeNode(OTX::ValueMap())) {}
COtxMap::COtxMap(OTX::ValueMap entries) : COtxValue(makeNode(std::move(entries))) {}
COtxMap::COtxMap(std::initializer_list<OTX::ValueMap::value_type> entries)
    : COtxValue(makeNode(OTX::ValueMap(entries))) {}

COtxException::COtxException(int code, std::string text)
    : COtxValue(makeNode(OtxExceptionData{code, std::move(text)})) {}
