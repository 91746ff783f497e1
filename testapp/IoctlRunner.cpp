/*
 * Runs an IOCTL chosen by name: it looks the name up in a table, asks the user for the input that
 * entry needs, calls PDUIoCtl and shows the result in a box. The table ties a name to the function
 * that asks and to the way the result is shown, so a further IOCTL of a known kind needs just a
 * new row. An unknown name or an abandoned question ends the run before the call. Output that the
 * call hands back is destroyed after it has been shown.
 */
#include "testapp/IoctlRunner.h"

#include <QCoreApplication>

#include <optional>
#include <utility>

#include "lib/PDUFunctionTable.h"
#include "lib/PduNames.h"
#include "testapp/IoctlAddress.h"
#include "testapp/IoctlInput.h"
#include "testapp/Prompter.h"
#include "testapp/TypedNumber.h"

namespace kestrin {

namespace {

// Labels travel through this code as untranslated literals and are looked up here in the
// "CLLWidget" context, so a changed literal no longer finds its translation.
QString formText(const char* text) { return QCoreApplication::translate("CLLWidget", text); }

// The inputs of one run, asked through the prompter. Each question gives nothing when the user
// cancelled it or typed no number (after the "Invalid data" box); the run then ends unsent.
class Asking {
public:
    // Both are borrowed: the prompter must outlive this object.
    Asking(Prompter& prompter, QWidget* parent) : prompter_(prompter), parent_(parent) {}

    // The label is taken ready translated, unlike in number() and integer(), because
    // destinationAddress has already put numbers into it.
    std::optional<QString> text(const QString& label, const QString& initial) {
        return prompter_.getText(parent_, formText("Query"), label, initial);
    }

    // A text box starting at "0", read at 32 bits.
    std::optional<uint32_t> number(const char* label) {
        const std::optional<QString> typed = text(formText(label), QStringLiteral("0"));
        // Cancelling is silent; the box below is for text that was entered but could not be read.
        if (!typed) return std::nullopt;
        const std::optional<uint32_t> value = readTypedNumber(*typed, 32);
        if (!value)
            prompter_.warning(parent_, formText("Invalid data"),
                              formText("Unable to parse your input. Please check carefully and try again."));
        return value;
    }

    // A number box starting at 0.
    std::optional<uint32_t> integer(const char* label, int maximum) {
        // The arguments after the label are the start value, the minimum and the maximum. With 0
        // as the minimum, the cast to unsigned keeps the value.
        const std::optional<int> value = prompter_.getInt(parent_, formText("Query"), formText(label), 0, 0, maximum);
        if (!value) return std::nullopt;
        return static_cast<uint32_t>(*value);
    }

    std::optional<std::pair<uint32_t, uint32_t>> twoNumbers(const char* firstLabel, const char* secondLabel) {
        const auto first = number(firstLabel);
        // Giving up on the first question skips the second.
        if (!first) return std::nullopt;
        const auto second = number(secondLabel);
        if (!second) return std::nullopt;
        return std::pair{*first, *second};
    }

    std::optional<IoctlInput> unum32(const char* label) {
        const auto value = number(label);
        if (!value) return std::nullopt;
        return IoctlInput::unum32(*value);
    }

private:
    Prompter& prompter_;
    QWidget* parent_;
};

// Returns an optional that holds an empty IoctlInput, which means "go on without an item". An
// empty optional would mean "cancelled" and stop the run.
std::optional<IoctlInput> noInput(Asking&) { return IoctlInput{}; }

std::optional<IoctlInput> progVoltage(Asking& asking) {
    const auto values = asking.twoNumbers("Enter programming voltage, in mV:", "Pin number on DLC:");
    if (!values) return std::nullopt;
    return IoctlInput::progVoltage(values->first, values->second);
}

std::optional<IoctlInput> eventQueue(Asking& asking) {
    const auto values = asking.twoNumbers("Queue size:", "Queue mode:");
    if (!values) return std::nullopt;
    return IoctlInput::eventQueue(values->first, values->second);
}

// The pin is asked first, the state second.
std::optional<IoctlInput> ethSwitchState(Asking& asking) {
    const auto values = asking.twoNumbers("Ethernet Switch Pin Number:", "Ethernet Sense State:");
    if (!values) return std::nullopt;
    // The answers are swapped to fit the parameter order: pin 3 and then state 1 arrive as first =
    // 3 and second = 1 and are passed on as (1, 3).
    return IoctlInput::ethSwitchState(values->second, values->first);
}

// Asks nothing, but in contrast to noInput it does pass an item to the call.
std::optional<IoctlInput> entityAddress(Asking&) { return IoctlInput::entityAddress(); }

// Asks destination address i until its text converts; nothing when cancelled.
std::optional<DestinationAddress> destinationAddress(Asking& asking, uint32_t i) {
    // Label and text live outside the loop, so a retry shows the reason for the refusal as its
    // label and offers the last text for correction. Addresses are numbered from 0.
    QString label = formText("DestinationAddress #%1").arg(i);
    QString typed;
    for (;;) {
        const std::optional<QString> answer = asking.text(label, typed);
        if (!answer) return std::nullopt;
        typed = *answer;
        const AddressReading reading = readDestinationAddress(typed.toLatin1());
        if (reading.address) return reading.address;
        // A non-zero code means the conversion itself failed; zero means the text is neither an
        // IPv4 nor an IPv6 address. The system's message is inserted last, so a "%" sequence in it
        // is not taken for a place to fill.
        label = reading.errorCode ? formText("Error converting DestinationAddress #%1: %2 - %3")
                                        .arg(i)
                                        .arg(reading.errorCode)
                                        .arg(WindowsErrorText(static_cast<uint32_t>(reading.errorCode)))
                                  : formText("DestinationAddress #%1 is invalid, please correct!").arg(i);
    }
}

std::optional<IoctlInput> vehicleIdRequest(Asking& asking) {
    VehicleIdRequest request;
    const auto preselectionMode = asking.integer("PreselectionMode:", 2);
    if (!preselectionMode) return std::nullopt;
    request.preselectionMode = *preselectionMode;
    // With mode 0 the value is never asked and stays unset, which sends a null pointer. With
    // another mode, a confirmed blank answer is sent as an empty string.
    if (request.preselectionMode != 0) {
        const auto value = asking.text(formText("PreselectionValue:"), QString());
        if (!value) return std::nullopt;
        request.preselectionValue = value->toLatin1().toStdString();
    }
    const auto combinationMode = asking.integer("CombinationMode:", 3);
    if (!combinationMode) return std::nullopt;
    request.combinationMode = *combinationMode;
    // The limit is the largest 32-bit int, the most a number box working with int can take.
    const auto discoveryTime = asking.integer("VehicleDiscoveryTime:", 2147483647);
    if (!discoveryTime) return std::nullopt;
    request.vehicleDiscoveryTime = *discoveryTime;
    const auto count = asking.integer("NumDestinationAddresses (0 for default broadcast AND multicast):", 5);
    if (!count) return std::nullopt;
    // A count of 0 skips the loop and leaves the list empty. Cancelling any address drops the
    // whole request, including the addresses already entered.
    for (uint32_t i = 0; i < *count; ++i) {
        auto address = destinationAddress(asking, i);
        if (!address) return std::nullopt;
        request.addresses.push_back(std::move(*address));
    }
    return IoctlInput::vehicleIdRequest(std::move(request));
}

// How a successful run is shown.
enum class Shown {
    Executed,  // "IOCTL %1 has executed successfully...", any output unread
    Vbatt,     // the output word in millivolts
    Hex,       // "Result: 0x%1"
    Ignition,  // "IGNITIOON_SENSE result: %1"
};

// One supported IOCTL: its name, the function that collects its input and the form of its result.
// ask is a plain function pointer, so a lambda used here must not capture anything.
struct Command {
    const char* name;
    std::optional<IoctlInput> (*ask)(Asking&);
    Shown shown;
};

// Rows are found by name, so their order does not matter. The numeric id is not kept here; it
// comes from the caller of runIoctl.
const Command Commands[] = {
    {"PDU_IOCTL_CLEAR_TX_QUEUE", noInput, Shown::Executed},
    {"PDU_IOCTL_RESET", noInput, Shown::Executed},
    {"PDU_IOCTL_SUSPEND_TX_QUEUE", noInput, Shown::Executed},
    {"PDU_IOCTL_RESUME_TX_QUEUE", noInput, Shown::Executed},
    {"PDU_IOCTL_CLEAR_RX_QUEUE", noInput, Shown::Executed},
    {"PDU_IOCTL_READ_VBATT", noInput, Shown::Vbatt},
    {"PDU_IOCTL_READ_PROG_VOLTAGE", noInput, Shown::Hex},
    {"PDU_IOCTL_GET_CABLE_ID", noInput, Shown::Hex},
    {"PDU_IOCTL_SEND_BREAK", noInput, Shown::Executed},
    {"PDU_IOCTL_SET_PROG_VOLTAGE", progVoltage, Shown::Executed},
    {"PDU_IOCTL_SET_BUFFER_SIZE", [](Asking& a) { return a.unum32("Buffer size:"); }, Shown::Executed},
    {"PDU_IOCTL_SET_EVENT_QUEUE_PROPERTIES", eventQueue, Shown::Executed},
    {"PDU_IOCTL_READ_IGNITION_SENSE_STATE", [](Asking& a) { return a.unum32("Ignition Sense Pin Number:"); },
     Shown::Ignition},
    {"PDU_IOCTL_SET_ETH_SWITCH_STATE", ethSwitchState, Shown::Executed},
    {"PDU_IOCTL_MS_SET_BRIDGE_SWITCH_STATE", ethSwitchState, Shown::Executed},
    {"PDU_IOCTL_VEHICLE_ID_REQUEST", vehicleIdRequest, Shown::Executed},
    {"PDU_IOCTL_GET_ENTITY_STATUS", entityAddress, Shown::Executed},
    {"PDU_IOCTL_GET_DIAGNOSTIC_POWER_MODE", entityAddress, Shown::Hex},
    // The pin is sent: the IOCTL needs it as its input.
    {"PDU_IOCTL_GET_ETH_PIN_OPTION", [](Asking& a) { return a.unum32("Ethernet Activation Pin Number:"); }, Shown::Hex},
};

// The match is exact and case-sensitive. The result points into the constant table and stays
// valid; null means the name is not listed.
const Command* commandNamed(const QString& name) {
    for (const Command& command : Commands)
        if (name == QLatin1String(command.name)) return &command;
    return nullptr;
}

void showBox(Prompter& prompter, QWidget* parent, QMessageBox::Icon icon, const QString& text) {
    prompter.show(Box{parent, icon, formText("Execute IOCTL"), text, {}, QMessageBox::Ok, QMessageBox::NoButton});
}

// Handles successful calls only. A result kind that needs a value warns when the output is missing
// or has no data, though the IOCTL itself succeeded.
void showOutcome(const Command& command, const QString& name, const PDU_DATA_ITEM* output, Prompter& prompter,
                 QWidget* parent) {
    std::optional<UNUM32> word;
    // The word is copied out while the item still exists, as runIoctl destroys it after this
    // function returns.
    if (output && output->pData) word = *static_cast<const UNUM32*>(output->pData);
    const auto shown = [&](const QString& text) { showBox(prompter, parent, QMessageBox::Information, text); };
    const auto none = [&](const char* text) { showBox(prompter, parent, QMessageBox::Warning, formText(text)); };
    switch (command.shown) {
        case Shown::Executed:
            shown(formText("IOCTL %1 has executed successfully...").arg(name));
            return;
        case Shown::Vbatt:
            if (word)
                shown(formText("READ_VBATT result: %1 mV").arg(*word));
            else
                none("READ_VBATT has not returned any data...");
            return;
        // The word is written in base 16 without padding: 31 gives "Result: 0x1f".
        case Shown::Hex:
            if (word)
                shown(formText("Result: 0x%1").arg(*word, 0, 16));
            else
                none("IOCTL has not returned any data...");
            return;
        case Shown::Ignition:
            if (word)
                shown(formText("IGNITIOON_SENSE result: %1").arg(*word));
            else
                none("IOCTL has not returned any data...");
            return;
    }
}

}  // namespace

// The name selects the questions and the display, while ioctlId alone tells PDUIoCtl what to run,
// so the caller must pass a pair that belongs together.
void runIoctl(const QString& name, uint32_t ioctlId, const IoctlFunctions& functions, uint32_t hMod, uint32_t hCLL,
              Prompter& prompter, QWidget* parent) {
    const Command* command = commandNamed(name);
    if (!command) {
        showBox(prompter, parent, QMessageBox::Warning,
                formText("IOCTL %1 is not supported by this test application...").arg(name));
        return;
    }
    Asking asking(prompter, parent);
    std::optional<IoctlInput> input = command->ask(asking);
    // Nothing has been sent or allocated by the API yet, so leaving here needs no cleanup.
    if (!input) return;

    // Starting from null lets the end of the function tell whether the call handed back an item.
    PDU_DATA_ITEM* output = nullptr;
    // input is a local that lives past the call, which keeps the item and the buffers behind it
    // valid meanwhile.
    const T_PDU_ERROR status = functions.PDUIoCtl(hMod, hCLL, ioctlId, input->item(), &output);
    if (status == PDU_STATUS_NOERROR) {
        showOutcome(*command, name, output, prompter, parent);
    } else {
        showBox(prompter, parent, QMessageBox::Warning,
                formText("IOCTL %1 returned error: %2...")
                    .arg(name, QString::fromStdString(PduNameText(PDUStatusNames, status))));
    }
    // Done on both paths, since the test looks at the item and not at the status. It has to follow
    // showOutcome, which reads the item's data.
    if (output) functions.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(output));
}

void runIoctl(const QString& name, uint32_t ioctlId, const PDUFunctionTable& functions, uint32_t hMod, uint32_t hCLL,
              Prompter& prompter, QWidget* parent) {
    // Picks the two entries needed from the full table, so the other overload can run with just
    // those two functions.
    runIoctl(name, ioctlId, IoctlFunctions{functions.PDUIoCtl, functions.PDUDestroyItem}, hMod, hCLL, prompter, parent);
}

}  // namespace kestrin
