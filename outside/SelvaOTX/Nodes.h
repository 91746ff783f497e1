#pragma once
// The flow nodes other than actions: branch, loop, group, handler, throw and the jumps.
#include <string>
#include <vector>

#include "outside/SelvaOTX/OtxModel.h"

namespace selvaotx::detail {

class BranchNode : public Node {
public:
    struct Case {
        TermP condition;
        Flow flow;
    };
    Outcome run(Exec& exec) const override;
    std::vector<Case> cases;
    Flow otherwise;
};

class LoopNode : public Node {
public:
    enum class Mode { While, For, ForEach };
    Outcome run(Exec& exec) const override;

    Mode mode = Mode::While;
    TermP test;  // While
    bool postTested = false;
    Reference counter;  // For
    TermP start, end;
    TermP collection;  // ForEach: a list (items) or a map (keys)
    Reference locator;
    bool locatorCheck = false;  // items are checked against the locator's type
    Flow flow;

private:
    // One turn of the flow; true when the loop goes on, out set when it must be left.
    bool turn(Exec& exec, Outcome& out) const;
};

class GroupNode : public Node {
public:
    Outcome run(Exec& exec) const override { return flow.run(exec); }
    Flow flow;
};

class HandlerNode : public Node {
public:
    struct Catch {
        std::string type;    // exception type caught; "Exception" for all
        bool store = false;  // the catch stores the exception in variable
        Reference variable;
        Flow flow;
    };
    Outcome run(Exec& exec) const override;
    Flow body;
    std::vector<Catch> catches;
    Flow finally;
};

class ThrowNode : public Node {
public:
    Outcome run(Exec& exec) const override;
    TermP exception;
};

class JumpNode : public Node {
public:
    explicit JumpNode(Signal signal, const Node* loop = nullptr) : signal_(signal), loop_(loop) {}
    Outcome run(Exec&) const override { return {signal_, loop_}; }

private:
    Signal signal_;
    const Node* loop_;
};

}  // namespace selvaotx::detail
