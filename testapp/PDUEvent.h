#pragma once
// Event delivery from an implementation's own thread: PDUEventCallback only posts a PDUEvent
// (event type 1000, QEvent::User) to the published window and never touches anything else; at
// most one DATA_AVAILABLE per queue waits to be delivered. The
// window pointer is guarded by a lock that the callback holds from its test to the post, so a
// window that unpublishes itself receives nothing afterwards.
#include <QEvent>

#include <cstdint>

#include "outside/pdu/pdu_api.h"

class QObject;

class PDUEvent : public QEvent {
public:
    static constexpr QEvent::Type EventType = QEvent::User;

    PDUEvent(uint32_t eventType, uint32_t hMod, uint32_t hCLL, void* cllTag, void* apiTag);
    ~PDUEvent() override;

    const uint32_t eventType;
    const uint32_t hMod;
    const uint32_t hCLL;
    void* const cllTag;  // carried, never read
    void* const apiTag;  // compared by address, never read
};

// The callback registered with every loaded implementation.
void PDUEventCallback(T_PDU_EVT_DATA eventType, UNUM32 hMod, UNUM32 hCLL, void* pCllTag, void* pAPITag);

namespace kestrin {
// Makes window the receiver of posted events; null stops posting. Returns once no callback is
// posting to the previous receiver any more.
void publishEventWindow(QObject* window);
// Called by the receiver before it drains the queue an event names: a later item of that queue
// posts a new event. Until then, further DATA_AVAILABLE callbacks of the queue post nothing.
void takeDelivery(const PDUEvent& event);
}  // namespace kestrin
