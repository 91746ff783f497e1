/*
 * Builds the scenario of a simulated USB storage device from text, starting with the struct's
 * defaults and overriding them line by line. parseScenario strips comments, skips blank lines and
 * hands the key with the remaining words to apply, which stores the value or throws. Errors come
 * back with their line number in front, and nothing of a partly read scenario is returned. A
 * repeated key replaces the earlier value, except "existing", which adds a volume each time.
 */
#include "simulators/SimVustik/Scenario.h"

#include <sstream>
#include <stdexcept>

#include "platform/usb/SimUsbFolder.h"
#include "platform/usbstorage/SimVolume.h"

namespace vorm::simvustik {

namespace {

// Accepts text only if it is a number from end to end within low and high. For "12x" std::stoul
// stops after two of three characters, so used differs from the size and the text is refused.
unsigned number(const std::string& text, unsigned base, unsigned low, unsigned high) {
    std::size_t used = 0;
    unsigned long value = 0;
    try {
        value = std::stoul(text, &used, static_cast<int>(base));
    } catch (const std::exception&) {
        // No digits or an overflow ends here; 0 cannot match the size of a non-empty text, so the
        // check below refuses it. The std::runtime_error thrown there matters, because
        // parseScenario does not catch the logic errors of std::stoul.
        used = 0;
    }
    // std::stoul takes a sign and wraps negative values around, so signs are refused explicitly.
    if (used != text.size() || text.empty() || text[0] == '-' || text[0] == '+' || value < low || value > high)
        throw std::runtime_error("bad number \"" + text + "\"");
    return static_cast<unsigned>(value);
}

std::string volumeName(const std::string& id) {
    // The id becomes a folder name; refusing a leading dot also rules out "." and "..".
    if (!platform::isPlainName(id) || id[0] == '.') throw std::runtime_error("bad volume id \"" + id + "\"");
    return id;
}

// Reads all words left on the line. None gives an empty list, so a bare "volume-flags" clears
// flags set by an earlier line; order and duplicates are kept.
std::vector<std::string> flags(std::istringstream& words) {
    std::vector<std::string> out;
    std::string flag;
    while (words >> flag) {
        if (flag != platform::SimFlagNoMedium && flag != platform::SimFlagNotUsb &&
            flag != platform::SimFlagNotRemovable)
            throw std::runtime_error("unknown volume flag \"" + flag + "\"");
        out.push_back(flag);
    }
    return out;
}

void apply(Scenario& s, const std::string& key, std::istringstream& words) {
    std::string value;
    // The two keys that take a list are handled before the shared code below, which insists on
    // exactly one value.
    if (key == "volume-flags") {
        s.volumeFlags = flags(words);
        return;
    }
    if (key == "existing") {
        if (!(words >> value)) throw std::runtime_error("existing needs a volume id");
        VolumeSpec spec{volumeName(value), {}};
        spec.flags = flags(words);
        s.existing.push_back(std::move(spec));
        return;
    }
    if (!(words >> value)) throw std::runtime_error(key + " needs a value");
    std::string extra;
    // A second word is an error rather than ignored, so values cannot contain blanks.
    if (words >> extra) throw std::runtime_error("unexpected \"" + extra + "\"");
    if (key == "serial") {
        if (!platform::isPlainName(value) || value.find('#') != std::string::npos)
            throw std::runtime_error("bad serial \"" + value + "\"");
        s.serial = value;
    } else if (key == "version") {
        s.version = static_cast<uint16_t>(number(value, 16, 0, 0xFFFF));
    } else if (key == "readback") {
        if (value == "ok")
            s.readBack = ReadBack::Ok;
        else if (value == "wrong")
            s.readBack = ReadBack::Wrong;
        else if (value == "empty")
            s.readBack = ReadBack::Empty;
        else if (value == "one-byte")
            s.readBack = ReadBack::OneByte;
        else if (value == "none")
            s.readBack = ReadBack::None;
        else
            throw std::runtime_error("bad readback \"" + value + "\"");
    } else if (key == "vanish-on") {
        // Compared as text, so "0x84" is refused although number() would read it.
        if (value != "84" && value != "82" && value != "83" && value != "80")
            throw std::runtime_error("bad command \"" + value + "\"");
        // Base 16 turns the text "84" into the command byte 0x84, which is 132.
        s.vanishOn = static_cast<uint8_t>(number(value, 16, 0, 0xFF));
    } else if (key == "switch") {
        if (value == "volume")
            s.switchOutcome = SwitchOutcome::Volume;
        else if (value == "none")
            s.switchOutcome = SwitchOutcome::None;
        else if (value == "two")
            s.switchOutcome = SwitchOutcome::Two;
        else
            throw std::runtime_error("bad switch \"" + value + "\"");
    } else if (key == "filesystem") {
        // The match is case-sensitive, and "none" is stored as text like the other two.
        if (value != "FAT16" && value != "FAT32" && value != "none")
            throw std::runtime_error("bad filesystem \"" + value + "\"");
        s.fileSystem = value;
    } else if (key == "size-mb") {
        s.sizeMb = number(value, 10, 1, 4096);
    } else if (key == "arrival-delay-ms") {
        s.arrivalDelayMs = number(value, 10, 0, 600000);
    } else if (key == "volume-id") {
        s.volumeId = volumeName(value);
    } else {
        throw std::runtime_error("unknown key \"" + key + "\"");
    }
}

}  // namespace

Scenario parseScenario(const std::string& text) {
    Scenario scenario;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        // Cuts at the first '#' wherever it stands, so "serial AB#1" is read as the serial "AB".
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string key;
        // Blank and comment lines are skipped but still counted, which keeps the reported numbers
        // in step with the text.
        if (!(words >> key)) continue;
        try {
            apply(scenario, key, words);
        } catch (const std::runtime_error& e) {
            throw std::runtime_error("scenario line " + std::to_string(number) + ": " + e.what());
        }
    }
    return scenario;
}

}  // namespace vorm::simvustik
