#include "testapp/PDUEvent.h"

#include <QCoreApplication>

#include <mutex>

namespace {

std::mutex windowLock;
QObject* eventWindow = nullptr;

}  // namespace

PDUEvent::PDUEvent(uint32_t eventType, uint32_t hMod, uint32_t hCLL, void* cllTag, void* apiTag)
    : QEvent(EventType), eventType(eventType), hMod(hMod), hCLL(hCLL), cllTag(cllTag), apiTag(apiTag) {}

PDUEvent::~PDUEvent() = default;

void PDUEventCallback(T_PDU_EVT_DATA eventType, UNUM32 hMod, UNUM32 hCLL, void* pCllTag, void* pAPITag) {
    std::lock_guard held(windowLock);
    if (!eventWindow) return;
    QCoreApplication::postEvent(eventWindow, new PDUEvent(eventType, hMod, hCLL, pCllTag, pAPITag));
}

namespace kestrin {

void publishEventWindow(QObject* window) {
    std::lock_guard held(windowLock);
    eventWindow = window;
}

}  // namespace kestrin
