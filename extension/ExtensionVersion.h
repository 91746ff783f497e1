#pragma once
// Version records of the process, answered for "GetVersions".
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "extension/CommandInterface.h"
#include "extension/CommandObjectInterface.h"

namespace vormextension {

struct VersionRecord {
    std::string name;
    std::string number;
    std::string date;
};

// The map {"name", "number", "date"} of one record, all three string values.
COtxValue makeVersionEntry(const std::string& name, const std::string& number, const std::string& date);

class ExtensionVersion : public CommandObjectInterface {
public:
    // Appends a record to the process-wide instance. The first call creates the instance and
    // registers it as "GetVersions" with commands; later calls do not use commands.
    static void addVersion(const std::string& name, const std::string& number, const std::string& date,
                           const std::shared_ptr<CommandInterface>& commands);

    std::list<std::string> SupportedCommands() override;
    // The list of records in the order added.
    COtxValue Command(const std::string& name, const COtxValue& id, const COtxValue& parameters) override;

    // Forgets the process-wide instance, so that a test can start over with a new dispatcher.
    static void reset();

private:
    std::mutex lock_;
    std::vector<VersionRecord> records_;
};

}  // namespace vormextension
