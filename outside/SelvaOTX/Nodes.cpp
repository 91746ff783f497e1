/*
 * Runs the control flow of a procedure and passes jumps and exceptions between nested nodes. A
 * jump is no C++ exception: it travels up as an Outcome with its signal and target loop, and each
 * node returns what is not meant for it. OTX exceptions are thrown as OtxThrow and stop at a
 * HandlerNode that has a matching catch.
 */
#include "outside/SelvaOTX/Nodes.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "outside/SelvaOTX/OtxError.h"

namespace selvaotx::detail {

Outcome BranchNode::run(Exec& exec) const {
    for (const Case& c : cases)
        if (c.condition->eval(exec).Bool()) return c.flow.run(exec);
    return otherwise.run(exec);
}

bool LoopNode::turn(Exec& exec, Outcome& out) const {
    // Made on every turn, so even a loop with an empty flow passes a checkpoint.
    exec.run.checkpoint(*this);
    const Outcome o = flow.run(exec);
    switch (o.signal) {
        case Signal::Next:
            return true;
        case Signal::Continue:
            // A Continue aimed at an outer loop must end this one; the outer loop's turn then
            // recognises itself and goes on.
            if (o.loop == this) return true;
            out = o;
            return false;
        case Signal::Break:
            // The loop's own Break is used up here, so the nodes after the loop run normally.
            out = o.loop == this ? Outcome{} : o;
            return false;
        default:
            out = o;
            return false;
    }
}

Outcome LoopNode::run(Exec& exec) const {
    Outcome out;
    switch (mode) {
        case Mode::While:
            // The first turn precedes the test, so a test that is false from the start still gives
            // one turn.
            if (postTested && !turn(exec, out)) return out;
            while (test->eval(exec).Bool())
                if (!turn(exec, out)) return out;
            return {};
        case Mode::For: {
            // Both bounds are evaluated once and the end is included: 1 to 3 makes three turns, 3
            // to 1 none.
            const int64_t first = start->eval(exec).Int();
            const int64_t last = end->eval(exec).Int();
            for (int64_t i = first; i <= last; ++i) {
                counter.write(exec, COtxInt(i));
                if (!turn(exec, out)) return out;
                // Without this, an end at the largest value would make ++i overflow, which is
                // undefined for signed integers.
                if (i == std::numeric_limits<int64_t>::max()) break;
            }
            return {};
        }
        case Mode::ForEach: {
            // The collection as it was when the loop began: the flow may change the variable.
            const COtxValue items = collection->eval(exec);
            if (items.Type() == OTX::ListType) {
                for (const COtxValue& item : items.List()) {
                    locator.write(exec, locatorCheck ? conform(item, *locator.type) : item);
                    if (!turn(exec, out)) return out;
                }
            } else {
                for (const auto& entry : items.Map()) {
                    locator.write(exec, locatorCheck ? conform(entry.first, *locator.type) : entry.first);
                    if (!turn(exec, out)) return out;
                }
            }
            return {};
        }
    }
    return {};
}

// Catches only OtxThrow, so a RunAbort leaves at once without the finally flow.
Outcome HandlerNode::run(Exec& exec) const {
    Outcome out;
    std::optional<OtxThrow> pending;
    const Catch* taken = nullptr;
    try {
        out = body.run(exec);
    } catch (OtxThrow& t) {
        // Noted before the catch and finally flows run and move the run's position.
        if (t.where.empty()) t.where = exec.run.where();
        for (const Catch& c : catches) {
            if (detail::catches(c.type, exceptionType(t.exception))) {
                taken = &c;
                break;
            }
        }
        pending = std::move(t);
    }
    if (pending && taken) {
        try {
            if (taken->store) taken->variable.write(exec, pending->exception);
            // Cleared only after the store has read it, and before the catch flow, whose own throw
            // sets it anew.
            pending.reset();
            out = taken->flow.run(exec);
        } catch (OtxThrow& t) {
            if (t.where.empty()) t.where = exec.run.where();
            pending = std::move(t);
        }
    }
    // A jump out of the finally flow ends the handler with that jump, as in most languages.
    const Outcome f = finally.run(exec);
    if (f.signal != Signal::Next) return f;
    // The place travels along, so an outer handler keeps the first one noted.
    if (pending) throw std::move(*pending);
    return out;
}

Outcome ThrowNode::run(Exec& exec) const { throw OtxThrow{exception->eval(exec), {}}; }

}  // namespace selvaotx::detail
