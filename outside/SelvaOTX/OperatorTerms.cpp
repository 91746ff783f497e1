// Arithmetic, comparison and logic terms.
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "outside/SelvaOTX/DocumentLoader.h"
#include "outside/SelvaOTX/OtxError.h"
#include "outside/SelvaOTX/OtxLanguage.h"
#include "outside/SelvaOTX/Terms.h"

namespace selvaotx::detail {
namespace {

enum class Arith { Add, Subtract, Multiply, Divide, Modulo, Negate, Absolute };

[[noreturn]] void arithmetic(const std::string& text) { throwOtx(ExceptionNames::Arithmetic, "Arithmetic", text); }

// Widens an Integer to double. Beyond 2 to the power of 53 neighbouring integers share a double:
// 9007199254740993 becomes 9007199254740992.
double number(const COtxValue& v) { return v.Type() == OTX::IntegerType ? double(v.Int()) : v.Float(); }

// One step of the fold in ArithmeticTerm. Overflow and a zero divisor raise an OTX exception that
// the document can catch, where plain C++ arithmetic would be undefined.
int64_t integerStep(Arith op, int64_t a, int64_t b) {
    int64_t r = 0;
    switch (op) {
        case Arith::Add:
            if (__builtin_add_overflow(a, b, &r)) arithmetic("Integer overflow");
            return r;
        case Arith::Subtract:
            if (__builtin_sub_overflow(a, b, &r)) arithmetic("Integer overflow");
            return r;
        case Arith::Multiply:
            if (__builtin_mul_overflow(a, b, &r)) arithmetic("Integer overflow");
            return r;
        case Arith::Divide:
        case Arith::Modulo:
            if (b == 0) arithmetic("Division by zero");
            // The quotient would be one more than the largest int64_t. The remainder is
            // mathematically 0 but the C++ operator is undefined for this pair too, so it is
            // answered without dividing.
            if (a == std::numeric_limits<int64_t>::min() && b == -1) {
                if (op == Arith::Modulo) return 0;
                arithmetic("Integer overflow");
            }
            // Both truncate toward zero: -7 and 2 give the quotient -3 and the remainder -1.
            return op == Arith::Divide ? a / b : a % b;
        default:
            return 0;
    }
}

// The float counterpart of integerStep; operations share the finiteness check at the end.
double floatStep(Arith op, double a, double b) {
    double r = 0;
    switch (op) {
        case Arith::Add:
            r = a + b;
            break;
        case Arith::Subtract:
            r = a - b;
            break;
        case Arith::Multiply:
            r = a * b;
            break;
        case Arith::Divide:
            // Tested apart from the final check, which would report the infinite quotient as an
            // overflow. Negative zero compares equal to 0 and is refused as well.
            if (b == 0) arithmetic("Division by zero");
            r = a / b;
            break;
        case Arith::Modulo:
            if (b == 0) arithmetic("Division by zero");
            // The result takes the sign of a, as the integer remainder does: -7.5 and 2 give -1.5.
            r = std::fmod(a, b);
            break;
        default:
            break;
    }
    // Catches a result that grew too large, such as 1e308 times 10, and also an infinity or NaN
    // that came in with an operand.
    if (!std::isfinite(r)) arithmetic("Float overflow");
    return r;
}

// Folds its operands from left to right: Subtract over 10, 3, 2 is (10 - 3) - 2 = 5. The type
// fixed at load decides between integer and float steps for the whole term. There must be at least
// one operand, which arithmeticTerm ensures through Min.
class ArithmeticTerm : public Term {
public:
    ArithmeticTerm(TypeP type, Arith op, std::vector<TermP> operands)
        : Term(std::move(type)), op_(op), operands_(std::move(operands)) {}

    COtxValue eval(Exec& exec) const override {
        const bool integer = type_->kind == Kind::Integer;
        const COtxValue first = operands_[0]->eval(exec);
        if (op_ == Arith::Negate || op_ == Arith::Absolute) {
            if (integer) {
                const int64_t v = first.Int();
                // From here on both operations need the negated value.
                if (op_ == Arith::Absolute && v >= 0) return first;
                // The smallest int64_t has no positive counterpart, so negating it would overflow.
                if (v == std::numeric_limits<int64_t>::min()) arithmetic("Integer overflow");
                return COtxInt(-v);
            }
            // number is not needed: the single operand also set the term's type, so a term that is
            // not Integer has no Integer operand.
            return COtxFloat(op_ == Arith::Negate ? -first.Float() : std::fabs(first.Float()));
        }
        if (integer) {
            int64_t acc = first.Int();
            // Every intermediate result must fit. Adding the largest int64_t, 1 and -1 throws at
            // the second operand although the total would fit, and the third is never evaluated.
            for (size_t i = 1; i < operands_.size(); ++i) acc = integerStep(op_, acc, operands_[i]->eval(exec).Int());
            return COtxInt(acc);
        }
        // One Float operand makes every step a float step: Divide over 7, 2, 2.0 gives 3.5 and
        // then 1.75, where an integer first step would have given 3.
        double acc = number(first);
        for (size_t i = 1; i < operands_.size(); ++i) acc = floatStep(op_, acc, number(operands_[i]->eval(exec)));
        return COtxFloat(acc);
    }

private:
    Arith op_;
    std::vector<TermP> operands_;
};

// The operand elements of that name, between min and max of them.
std::vector<const Element*> operands(Loader& loader, const Element* el, Children& ch, const char* name, size_t min,
                                     size_t max) {
    auto list = ch.many(name);
    if (list.size() < min || list.size() > max)
        loader.fail(el, std::string("Wrong number of ") + name + " operands: " + std::to_string(list.size()));
    return list;
}

// Builds the term with type Integer only when every operand is Integer, otherwise Float. Min and
// Max are enforced at load, so eval can read operands_[0] without a check.
template <Arith Op, size_t Min, size_t Max>
TermP arithmeticTerm(Loader& loader, const Element* el, Children& ch) {
    const auto list = operands(loader, el, ch, "numeral", Min, Max);
    std::vector<TermP> operands;
    bool integer = true;
    for (const Element* e : list) {
        TermP t = loader.term(e);
        if (!isNumber(t->type()->kind)) loader.fail(e, "Expected a number, found " + typeName(*t->type()));
        integer = integer && t->type()->kind == Kind::Integer;
        operands.push_back(std::move(t));
    }
    return std::make_unique<ArithmeticTerm>(scalarType(integer ? Kind::Integer : Kind::Float), Op, std::move(operands));
}

enum class Compare { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual };

// Reduces both values to an order of -1, 0 or 1, and each operator is then a test of that number.
// Both sides are evaluated, a_ first, whatever the operator.
class CompareTerm : public Term {
public:
    CompareTerm(Compare op, bool numeric, TermP a, TermP b)
        : Term(scalarType(Kind::Boolean)), op_(op), numeric_(numeric), a_(std::move(a)), b_(std::move(b)) {}

    COtxValue eval(Exec& exec) const override {
        const COtxValue a = a_->eval(exec);
        const COtxValue b = b_->eval(exec);
        int order;
        // Goes by the types of the actual values. An Integer against a Float compares as double,
        // so 1 equals 1.0, while two Integers stay in int64_t and keep full precision.
        if (numeric_ && (a.Type() == OTX::FloatType || b.Type() == OTX::FloatType)) {
            const double x = number(a), y = number(b);
            order = x < y ? -1 : (y < x ? 1 : 0);
        } else if (numeric_) {
            order = a.Int() < b.Int() ? -1 : (b.Int() < a.Int() ? 1 : 0);
        } else {
            // Needs only the less-than of COtxValue: two values count as equal when neither is
            // less than the other.
            order = a < b ? -1 : (b < a ? 1 : 0);
        }
        switch (op_) {
            case Compare::Equal:
                return COtxBool(order == 0);
            case Compare::NotEqual:
                return COtxBool(order != 0);
            case Compare::Less:
                return COtxBool(order < 0);
            case Compare::LessOrEqual:
                return COtxBool(order <= 0);
            case Compare::Greater:
                return COtxBool(order > 0);
            default:
                return COtxBool(order >= 0);
        }
    }

private:
    Compare op_;
    bool numeric_;
    TermP a_, b_;
};

template <Compare Op>
TermP compareTerm(Loader& loader, const Element* el, Children& ch) {
    const auto list = operands(loader, el, ch, "term", 2, 2);
    TermP a = loader.term(list[0]);
    TermP b = loader.term(list[1]);
    const Kind ka = a->type()->kind, kb = b->type()->kind;
    const bool numeric = isNumber(ka) && isNumber(kb);
    const bool ordered = numeric || (ka == Kind::String && kb == Kind::String);
    const bool equality = Op == Compare::Equal || Op == Compare::NotEqual;
    // Numbers may be mixed, other kinds must match, and apart from numbers only strings have an
    // order. Two lists may be tested with IsEqual but not with IsLess; a String against an Integer
    // fails for every operator.
    if (!numeric && (ka != kb || (!equality && !ordered)))
        loader.fail(el, "Cannot compare " + typeName(*a->type()) + " with " + typeName(*b->type()));
    return std::make_unique<CompareTerm>(Op, numeric, std::move(a), std::move(b));
}

enum class Logic { And, Or, Xor, Not };

// And and Or stop at the first operand that decides the result, so an earlier operand can guard a
// later one: when the first is false, And never reaches a division by zero in the second. Xor
// needs both values and evaluates both.
class LogicTerm : public Term {
public:
    LogicTerm(Logic op, std::vector<TermP> operands)
        : Term(scalarType(Kind::Boolean)), op_(op), operands_(std::move(operands)) {}

    COtxValue eval(Exec& exec) const override {
        switch (op_) {
            case Logic::And:
                for (const TermP& t : operands_)
                    if (!t->eval(exec).Bool()) return COtxBool(false);
                return COtxBool(true);
            case Logic::Or:
                for (const TermP& t : operands_)
                    if (t->eval(exec).Bool()) return COtxBool(true);
                return COtxBool(false);
            case Logic::Xor:
                return COtxBool(operands_[0]->eval(exec).Bool() != operands_[1]->eval(exec).Bool());
            default:
                return COtxBool(!operands_[0]->eval(exec).Bool());
        }
    }

private:
    Logic op_;
    std::vector<TermP> operands_;
};

// Boolean is asked of the loader for each operand, because eval reads every result with Bool and
// makes no check of its own.
template <Logic Op, size_t Min, size_t Max>
TermP logicTerm(Loader& loader, const Element* el, Children& ch) {
    const auto list = operands(loader, el, ch, "term", Min, Max);
    std::vector<TermP> operands;
    for (const Element* e : list) operands.push_back(loader.term(e, Kind::Boolean));
    return std::make_unique<LogicTerm>(Op, std::move(operands));
}

// Stands for no upper limit: no list can be longer, so the test against max in operands cannot
// fail.
constexpr size_t Many = std::numeric_limits<size_t>::max();

}  // namespace

// The counts given here are part of what eval relies on. LogicXor reads exactly two operands, and
// Negate, AbsoluteValue and LogicNot read one; with a higher Max the extra operands would be
// silently ignored.
void addOperatorTerms(TermTable& table) {
    const std::string ns = OtxNamespace;
    table[{ns, "Add"}] = arithmeticTerm<Arith::Add, 2, Many>;
    table[{ns, "Subtract"}] = arithmeticTerm<Arith::Subtract, 2, Many>;
    table[{ns, "Multiply"}] = arithmeticTerm<Arith::Multiply, 2, Many>;
    table[{ns, "Divide"}] = arithmeticTerm<Arith::Divide, 2, Many>;
    table[{ns, "Modulo"}] = arithmeticTerm<Arith::Modulo, 2, 2>;
    table[{ns, "Negate"}] = arithmeticTerm<Arith::Negate, 1, 1>;
    table[{ns, "AbsoluteValue"}] = arithmeticTerm<Arith::Absolute, 1, 1>;
    table[{ns, "IsEqual"}] = compareTerm<Compare::Equal>;
    table[{ns, "IsNotEqual"}] = compareTerm<Compare::NotEqual>;
    table[{ns, "IsLess"}] = compareTerm<Compare::Less>;
    table[{ns, "IsLessOrEqual"}] = compareTerm<Compare::LessOrEqual>;
    table[{ns, "IsGreater"}] = compareTerm<Compare::Greater>;
    table[{ns, "IsGreaterOrEqual"}] = compareTerm<Compare::GreaterOrEqual>;
    table[{ns, "LogicAnd"}] = logicTerm<Logic::And, 2, Many>;
    table[{ns, "LogicOr"}] = logicTerm<Logic::Or, 2, Many>;
    table[{ns, "LogicXor"}] = logicTerm<Logic::Xor, 2, 2>;
    table[{ns, "LogicNot"}] = logicTerm<Logic::Not, 1, 1>;
}

}  // namespace selvaotx::detail
