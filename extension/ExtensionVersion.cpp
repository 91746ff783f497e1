/*
 * Keeps one process-wide list of version records and answers a command with it. The first record
 * added creates the shared instance and registers it with the dispatcher; instanceLock guards the
 * pointer to it, and the instance's own lock guards its records.
 */
#include "extension/ExtensionVersion.h"

#include <map>

namespace vormextension {

namespace {

std::mutex instanceLock;
std::shared_ptr<ExtensionVersion> instance;

}  // namespace

COtxValue makeVersionEntry(const std::string& name, const std::string& number, const std::string& date) {
    std::map<COtxValue, COtxValue> entry;
    entry[COtxString("name")] = COtxString(name);
    entry[COtxString("number")] = COtxString(number);
    entry[COtxString("date")] = COtxString(date);
    return COtxMap(entry);
}

void ExtensionVersion::addVersion(const std::string& name, const std::string& number, const std::string& date,
                                  const std::shared_ptr<CommandInterface>& commands) {
    std::shared_ptr<ExtensionVersion> versions;
    bool created = false;
    {
        std::lock_guard lock(instanceLock);
        if (!instance) {
            instance = std::make_shared<ExtensionVersion>();
            created = true;
        }
        versions = instance;
    }
    // Registration runs after instanceLock is released, so the dispatcher is not called under it.
    // created is set under that lock, so one caller registers each instance.
    if (created) commands->registerObject("GetVersions", versions);
    std::lock_guard lock(versions->lock_);
    versions->records_.push_back(VersionRecord{name, number, date});
}

std::list<std::string> ExtensionVersion::SupportedCommands() {
    static const std::list<std::string> names{"GetVersions"};
    return names;
}

// The arguments are ignored, as only one command is supported.
COtxValue ExtensionVersion::Command(const std::string&, const COtxValue&, const COtxValue&) {
    std::vector<COtxValue> entries;
    std::lock_guard lock(lock_);
    for (const VersionRecord& r : records_) entries.push_back(makeVersionEntry(r.name, r.number, r.date));
    return COtxList(entries);
}

void ExtensionVersion::reset() {
    std::lock_guard lock(instanceLock);
    // The next addVersion then starts an empty instance and registers it with the commands passed
    // to it.
    instance.reset();
}

}  // namespace vormextension
