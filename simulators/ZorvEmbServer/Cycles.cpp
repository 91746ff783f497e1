// ComPrimitives that repeat: one answer a cycle on the server's poll loop until their cycles end,
// PDUCancelComPrimitive, a disconnect, the link's destruction or the client's end. A cycle waits
// while its client has more than CycleQueueBytes to read; its request counts against the client's
// bound while it repeats.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "simulators/ZorvEmbServer/Server.h"
#include "simulators/ZorvEmbServer/Wire.h"

namespace zorvemb {

namespace {

constexpr uint32_t SendRecv = 0x8004;
constexpr uint32_t StateFinished = 0x8012, StateCancelled = 0x8013;
// Cycles without a period that go out in one write.
constexpr int BatchSize = 64;

}  // namespace

bool Server::startCycles(int fd, uint32_t hCLL, uint32_t hCoP, const Bytes& payload, uint32_t& status) {
    // hMod, type, size, the request, then 1 (no control data) or 0, Time, send and receive cycles.
    const uint32_t size = get32(payload, 8);
    const std::size_t control = 12 + static_cast<std::size_t>(size);
    if (get32(payload, 4) != SendRecv || payload.size() < control + 13 || payload[control] != 0) return false;
    const auto send = static_cast<int32_t>(get32(payload, control + 5));
    const auto receive = static_cast<int32_t>(get32(payload, control + 9));
    const auto cyclic = [](int32_t count) { return count == -1 || count > 1; };
    if (!cyclic(send) && !cyclic(receive)) return false;
    Cyclic c;
    c.fd = fd;
    c.hCLL = hCLL;
    c.tag = get32(payload, payload.size() - 4);
    c.request.assign(payload.begin() + 12, payload.begin() + static_cast<std::ptrdiff_t>(control));
    c.expectsAnswer = receive != 0 && !c.request.empty();
    c.cyclesLeft = send == -1 || receive == -1 ? -1 : std::max({send, receive, int32_t{1}});
    c.period = std::chrono::milliseconds(get32(payload, control + 1));
    c.due = Clock::now();
    c.stored = c.request.size() + EntryBytes;
    status = store(fd, 0x4313, 0, c.stored);
    if (status == 0) cyclic_[hCoP] = std::move(c);
    return true;
}

bool Server::cancelCycles(int fd, uint32_t hCLL, uint32_t hCoP, std::vector<std::string>& events) {
    const auto it = cyclic_.find(hCoP);
    if (it == cyclic_.end() || it->second.fd != fd || it->second.hCLL != hCLL) return false;
    Bytes cancelled;
    put32(cancelled, StateCancelled);
    events.push_back(eventLine(0x4402, hex32(hCLL), 0x1301, hCoP, it->second.tag, cancelled));
    endCycle(it);
    return true;
}

void Server::endCycles(int fd, uint32_t hCLL, std::vector<std::string>* events) {
    for (auto it = cyclic_.begin(); it != cyclic_.end();) {
        const bool ends = it->second.fd == fd && (hCLL == AllLinks || it->second.hCLL == hCLL);
        const uint32_t hCoP = it->first;
        ++it;
        if (!ends) continue;
        if (events)
            cancelCycles(fd, hCLL, hCoP, *events);
        else
            endCycle(cyclic_.find(hCoP));
    }
}

std::map<uint32_t, Server::Cyclic>::iterator Server::endCycle(std::map<uint32_t, Cyclic>::iterator cycle) {
    release(cycle->second.fd, cycle->second.stored);
    return cyclic_.erase(cycle);
}

int Server::runDueCycles(int limitMs) {
    auto next = Clock::now() + std::chrono::milliseconds(limitMs);
    std::vector<std::pair<int, std::string>> out;  // sent after the walk: a send may drop a client
    for (auto it = cyclic_.begin(); it != cyclic_.end();) {
        Cyclic& c = it->second;
        const uint32_t hCoP = it->first;
        if (c.due > Clock::now()) {
            next = std::min(next, c.due);
            ++it;
            continue;
        }
        // A client that reads slowly holds its cycles back, until its queue has been written.
        const auto client = clients_.find(c.fd);
        if (client != clients_.end() && client->second.queued() > CycleQueueBytes) {
            ++it;
            continue;
        }
        std::string lines;
        const int batch = c.period.count() == 0 ? BatchSize : 1;
        for (int i = 0; i < batch && c.cyclesLeft != 0; ++i) {
            if (c.expectsAnswer) lines += answerEvent(c.hCLL, hCoP, c.tag, c.request);
            if (c.cyclesLeft > 0) --c.cyclesLeft;
        }
        const int fd = c.fd;
        if (c.cyclesLeft == 0) {
            Bytes finished;
            put32(finished, StateFinished);
            lines += eventLine(0x4402, hex32(c.hCLL), 0x1301, hCoP, c.tag, finished);
            it = endCycle(it);
        } else {
            c.due = Clock::now() + c.period;
            next = std::min(next, c.due);
            ++it;
        }
        if (!lines.empty()) out.emplace_back(fd, std::move(lines));
    }
    for (auto& [fd, lines] : out) send(fd, std::move(lines));
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, limitMs));
}

}  // namespace zorvemb
