#pragma once
// One loaded D-PDU API implementation of the test application: its function table (library
// loaded and PDUConstruct done), its data model, the description sets of the modules opened and
// the register of its module tabs. It routes the implementation's event items to the module tab
// and link tab they concern. A never-shown QWidget, child of the main window and parent of its
// boxes. Window thread only; the register lock is held only to find, add and remove entries.
#include <QWidget>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/CDataInstantiable.h"
#include "lib/CXML.h"
#include "lib/PDUFunctionTable.h"
#include "testapp/TabOwners.h"

class CLibrary : public QWidget, public ModuleTabRegister {
    Q_OBJECT

public:
    // Loads and constructs the implementation; throws its status (T_PDU_ERROR, 1 when the library
    // did not load) after the box, or what building the data model throws.
    CLibrary(QWidget* parent, Qt::WindowFlags flags, const std::string& libraryPath, const std::string& shortName,
             std::vector<XML_RDF_API>* records);
    ~CLibrary() override;

    // 0 when the implementation is loaded and constructed (loads it when it is not).
    uint32_t Load();
    bool RegisterEventCallback(CALLBACKFNC callback);
    // The new module tab (added to the window's tabs, page 1 shown), or null when not loaded.
    ModuleTab* OpenModule(uint32_t hMod, uint32_t row, uint32_t moduleTypeId);
    void ParseDescriptions(uint32_t row, XML_DESCRIPTIONS* set, const XML_MDF_MODULETYPE** moduleType,
                           uint32_t moduleTypeId);
    bool HasModule(uint32_t hMod);
    void RemoveModuleTab(ModuleTab* tab) override;
    // True when hMod was the last module and the implementation has been released.
    bool CloseModule(uint32_t hMod);

    void HandleResult(uint32_t hMod, uint32_t hCLL, const PDU_EVENT_ITEM* item);
    void HandleError(uint32_t hMod, uint32_t hCLL, const PDU_EVENT_ITEM* item);
    bool HandleStatus(uint32_t hMod, uint32_t hCLL, const PDU_EVENT_ITEM* item);
    static bool HandleInfo(uint32_t hMod, uint32_t hCLL, const PDU_EVENT_ITEM* item);

    const PDUFunctionTable* functions() const { return functions_.get(); }
    const std::string& shortName() const { return shortName_; }
    // The API tag handed to PDUConstruct: the address of the short name's text.
    const void* apiTag() const { return shortName_.c_str(); }

private:
    ModuleTab* moduleTab(uint32_t hMod);
    // A warning box; detail (the reason, the file) as its informative text.
    void warn(const char* title, const QString& text, const QString& detail = {});

    ModuleTabHost* window_;
    std::string libraryPath_;
    const std::string shortName_;
    CDataInstantiable data_;
    std::map<uint32_t, ModuleTab*> modules_;
    std::unique_ptr<PDUFunctionTable> functions_;
    std::list<std::unique_ptr<XML_DESCRIPTIONS>> descriptions_;
    CXML xml_{CData::DefaultShortName};
    std::vector<XML_RDF_API>* records_;
    std::mutex registerLock_;
};
