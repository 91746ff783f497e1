/*
 * Runs a callable, turns whatever it throws into a readable reason, then logs and shows it.
 * Nothing the step did before throwing is undone.
 */
#include "testapp/Guarded.h"

#include <QCoreApplication>

#include <exception>

#include "lib/CLog.h"
#include "lib/PduNames.h"
#include "outside/pdu/pdu_api.h"
#include "testapp/Prompter.h"

namespace kestrin {

bool guarded(QWidget* parent, const QString& what, const std::function<void()>& step) {
    QString reason;
    try {
        step();
        return true;
    } catch (T_PDU_ERROR status) {
        // A status without a name is shown as its number, so 31 would read "0x1f".
        reason = QString::fromStdString(PduNameText(PDUStatusNames, status));
        if (reason.isEmpty()) reason = QString::number(static_cast<uint32_t>(status), 16).prepend("0x");
    } catch (const std::exception& e) {
        reason = QString::fromUtf8(e.what());
    } catch (...) {
        reason = QCoreApplication::translate("Kestrin", "unknown failure");
    }
    CLOG_FILE(CLog::ERROR, CLog::APP) << what.toStdString() << " failed: " << reason.toStdString();
    // The two-argument arg fills both places in one pass, so a "%1" inside what stays as it is.
    Prompter::current().warning(parent, what,
                                QCoreApplication::translate("Kestrin", "%1 failed: %2").arg(what, reason));
    return false;
}

}  // namespace kestrin
