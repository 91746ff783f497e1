#pragma once
// Terms shared between the term files and the loader.
#include <functional>
#include <utility>
#include <vector>

#include "outside/SelvaOTX/OtxModel.h"

namespace selvaotx::detail {

// A fixed value.
class LiteralTerm : public Term {
public:
    LiteralTerm(TypeP type, COtxValue value) : Term(std::move(type)), value_(std::move(value)) {}
    COtxValue eval(Exec&) const override { return value_; }
    std::optional<COtxValue> constant() const override { return value_; }

private:
    COtxValue value_;
};

// A term computed from the values of its operands; an absent operand gives the empty value.
class FunctionTerm : public Term {
public:
    using Fn = std::function<COtxValue(const std::vector<COtxValue>&)>;
    FunctionTerm(TypeP type, std::vector<TermP> operands, Fn fn)
        : Term(std::move(type)), operands_(std::move(operands)), fn_(std::move(fn)) {}

    COtxValue eval(Exec& exec) const override {
        std::vector<COtxValue> values;
        values.reserve(operands_.size());
        for (const TermP& t : operands_) values.push_back(t ? t->eval(exec) : COtxValue());
        return fn_(values);
    }

private:
    std::vector<TermP> operands_;
    Fn fn_;
};

// inner's value checked (and widened) at run time as a value of type to.
TermP conformTerm(TermP inner, TypeP to);

}  // namespace selvaotx::detail
