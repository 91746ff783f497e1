// ComPrimitives that repeat: started by PDUStartComPrimitive, answered cycle by cycle on the
// simulator's thread, ended by their last cycle, PDUCancelComPrimitive, a disconnect, STOPCOMM or
// the end of their link. Everything here runs under the simulator's lock.
#include <algorithm>

#include "simulators/SimPDU/Simulator.h"

namespace simpdu {

namespace {

// Items a cycle may post: its answer and the final state.
constexpr std::size_t ItemsPerCycle = 2;

}  // namespace

bool Simulator::repeats(T_PDU_COPT type, const PDU_COP_CTRL_DATA* control) {
    if (type != PDU_COPT_SENDRECV || !control) return false;
    const auto cyclic = [](SNUM32 count) { return count == -1 || count > 1; };
    return cyclic(control->NumSendCycles) || cyclic(control->NumReceiveCycles);
}

void Simulator::startCycles(UNUM32 hMod, UNUM32 hCLL, Link& link, const Bytes& request,
                            const PDU_COP_CTRL_DATA& control, UNUM32 hCoP, void* tag) {
    Cyclic cyclic;
    cyclic.hMod = hMod;
    cyclic.hCLL = hCLL;
    cyclic.tag = tag;
    cyclic.request = request;
    cyclic.expectsAnswer = control.NumReceiveCycles != 0 && !request.empty();
    const bool endless = control.NumSendCycles == -1 || control.NumReceiveCycles == -1;
    cyclic.cyclesLeft = endless ? -1 : std::max({control.NumSendCycles, control.NumReceiveCycles, SNUM32{1}});
    cyclic.period = std::chrono::milliseconds(control.Time);
    cyclic.due = std::chrono::steady_clock::now();
    link.primitives[hCoP] = PDU_COPST_EXECUTING;
    post(hMod, hCLL, makeStatusItem(PDU_COPST_EXECUTING, hCoP, tag, timestamp()));
    cyclic_.emplace(hCoP, std::move(cyclic));
}

bool Simulator::cancelCycles(UNUM32 hCLL, UNUM32 hCoP) {
    const auto it = cyclic_.find(hCoP);
    if (it == cyclic_.end() || it->second.hCLL != hCLL) return false;
    Link& link = links_.at(hCLL);
    link.primitives[hCoP] = PDU_COPST_CANCELLED;
    post(it->second.hMod, hCLL, makeStatusItem(PDU_COPST_CANCELLED, hCoP, it->second.tag, timestamp()));
    cyclic_.erase(it);
    return true;
}

void Simulator::endCycles(UNUM32 hCLL, bool announce) {
    for (auto it = cyclic_.begin(); it != cyclic_.end();) {
        if (it->second.hCLL != hCLL) {
            ++it;
            continue;
        }
        const UNUM32 hCoP = it->first;
        ++it;
        if (announce)
            cancelCycles(hCLL, hCoP);
        else
            cyclic_.erase(hCoP);
    }
}

std::chrono::steady_clock::time_point Simulator::runDueCycles() {
    auto next = std::chrono::steady_clock::time_point::max();
    const auto now = std::chrono::steady_clock::now();
    for (auto it = cyclic_.begin(); it != cyclic_.end();) {
        Cyclic& cyclic = it->second;
        Link& link = links_.at(cyclic.hCLL);
        // A lost module answers nothing; a full queue waits for the client to fetch items.
        const bool blocked = specOf(cyclic.hMod).lost || link.queue.size() + ItemsPerCycle > QueueLimit;
        if (blocked || cyclic.due > now) {
            if (!blocked) next = std::min(next, cyclic.due);
            ++it;
            continue;
        }
        const UNUM32 hCoP = it->first;
        if (cyclic.expectsAnswer) answer(cyclic.hMod, cyclic.hCLL, link, cyclic.request, hCoP, cyclic.tag);
        if (cyclic.cyclesLeft > 0 && --cyclic.cyclesLeft == 0) {
            link.primitives[hCoP] = PDU_COPST_FINISHED;
            post(cyclic.hMod, cyclic.hCLL, makeStatusItem(PDU_COPST_FINISHED, hCoP, cyclic.tag, timestamp()));
            it = cyclic_.erase(it);
            continue;
        }
        cyclic.due = now + cyclic.period;
        next = std::min(next, cyclic.due);
        ++it;
    }
    return next;
}

}  // namespace simpdu
