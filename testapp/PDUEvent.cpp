#include "testapp/PDUEvent.h"

#include <QCoreApplication>

#include <mutex>
#include <set>
#include <tuple>

namespace {

using QueueKey = std::tuple<void*, UNUM32, UNUM32>;  // implementation tag, module, link

std::mutex windowLock;
QObject* eventWindow = nullptr;
std::set<QueueKey> deliveriesOnTheirWay;  // queues with a posted DATA_AVAILABLE not yet delivered

}  // namespace

PDUEvent::PDUEvent(uint32_t eventType, uint32_t hMod, uint32_t hCLL, void* cllTag, void* apiTag)
    : QEvent(EventType), eventType(eventType), hMod(hMod), hCLL(hCLL), cllTag(cllTag), apiTag(apiTag) {}

PDUEvent::~PDUEvent() = default;

void PDUEventCallback(T_PDU_EVT_DATA eventType, UNUM32 hMod, UNUM32 hCLL, void* pCllTag, void* pAPITag) {
    std::lock_guard held(windowLock);
    if (!eventWindow) return;
    // One posted delivery drains its whole queue: an implementation that produces faster than the
    // window draws must not pile up one posted event per item.
    if (eventType == PDU_EVT_DATA_AVAILABLE && !deliveriesOnTheirWay.emplace(pAPITag, hMod, hCLL).second) return;
    QCoreApplication::postEvent(eventWindow, new PDUEvent(eventType, hMod, hCLL, pCllTag, pAPITag));
}

namespace kestrin {

void publishEventWindow(QObject* window) {
    std::lock_guard held(windowLock);
    eventWindow = window;
    deliveriesOnTheirWay.clear();
}

void takeDelivery(const PDUEvent& event) {
    std::lock_guard held(windowLock);
    deliveriesOnTheirWay.erase(QueueKey(event.apiTag, event.hMod, event.hCLL));
}

}  // namespace kestrin
