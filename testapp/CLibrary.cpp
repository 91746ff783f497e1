/*
 * Keeps one loaded D-PDU API implementation and the module tabs opened on it, from loading the
 * library to releasing it. Opening a module loads the implementation if needed, parses the
 * descriptions named by the chosen record, then builds a tab that is entered in a register under
 * its module handle. Event items take the reverse path: the register yields the tab, the tab
 * yields the link, and the link's models or labels take the data. The tabs hold raw pointers to
 * the function table and the description sets, so both must outlive them.
 */
#include "testapp/CLibrary.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>

#include <stdexcept>

#include "lib/CLog.h"
#include "lib/PduNames.h"
#include "testapp/CLLDataFilterModel.h"
#include "testapp/CLLDataModel.h"
#include "testapp/CLLEventsModel.h"
#include "testapp/CLLTab.h"
#include "testapp/ComPrimitiveModel.h"
#include "testapp/HexText.h"
#include "testapp/ModuleTab.h"
#include "testapp/Prompter.h"

namespace {

// Fixes the translation context to "CLibrary", so the strings used in this code are looked up in
// one place.
QString text(const char* source) { return QCoreApplication::translate("CLibrary", source); }

}  // namespace

// window_ stays null when the parent is not a ModuleTabHost; OpenModule then creates tabs without
// adding them to a window.
CLibrary::CLibrary(QWidget* parent, Qt::WindowFlags flags, const std::string& libraryPath, const std::string& shortName,
                   std::vector<XML_RDF_API>* records)
    : QWidget(parent, flags),
      window_(dynamic_cast<ModuleTabHost*>(parent)),
      libraryPath_(libraryPath),
      shortName_(shortName),
      data_(shortName),
      records_(records) {
    setObjectName("CLibrary");
    hide();
    // A throw here means the destructor will not run, so CXML::Initialise must come after it to
    // stay paired with the Terminate there.
    if (const uint32_t status = Load(); status != 0) throw static_cast<T_PDU_ERROR>(status);
    CXML::Initialise();
}

CLibrary::~CLibrary() {
    std::map<uint32_t, ModuleTab*> tabs;
    {
        // The register is emptied under the lock but the tabs are deleted outside it:
        // RemoveModuleTab takes the same non-recursive mutex, so a call to it during deletion
        // would otherwise deadlock.
        std::lock_guard held(registerLock_);
        tabs.swap(modules_);
    }
    for (const auto& [hMod, tab] : tabs) {
        tab->clearLibrary(this);
        delete tab;
    }
    // Only now that the tabs are gone may the function table and the description sets they point
    // to be freed.
    functions_.reset();
    descriptions_.clear();
    CXML::Terminate();
}

// Only the title is translated here; message and detail are shown as passed, so callers translate
// the message themselves.
void CLibrary::warn(const char* title, const QString& message, const QString& detail) {
    kestrin::Prompter::current().show(
        kestrin::Box{this, QMessageBox::Warning, text(title), message, detail, QMessageBox::Ok, QMessageBox::NoButton});
}

uint32_t CLibrary::Load() {
    if (functions_) return 0;
    try {
        functions_ = std::make_unique<PDUFunctionTable>(libraryPath_.c_str());
    } catch (const std::runtime_error& e) {
        warn("Library Load failure", text("%1").arg(QString::fromUtf8(e.what())));
        return PDU_ERR_FCT_FAILED;
    }
    // Missing exports only cause a warning; loading goes on with the functions that were found.
    if (!functions_->Missing().empty()) {
        QStringList names;
        for (const std::string& name : functions_->Missing()) names << QString::fromStdString(name);
        warn("Library Load failure",
             text("The library does not export %1; calling it fails with PDU_ERR_FCT_FAILED.").arg(names.join(", ")));
    }
    // The tag is the address of shortName_'s text, the same pointer apiTag() returns. shortName_
    // is const, so that address holds for the object's lifetime.
    const T_PDU_ERROR status = functions_->PDUConstruct(nullptr, const_cast<char*>(shortName_.c_str()));
    if (status != PDU_STATUS_NOERROR) {
        warn("Error!", text("PDUConstruct Failed"), kestrin::statusName(status));
        // Dropping the table makes functions_ null again, so the next Load starts over instead of
        // reporting success.
        functions_.reset();
        return status;
    }
    return 0;
}

bool CLibrary::RegisterEventCallback(CALLBACKFNC callback) {
    if (!functions_) return false;
    return functions_->PDURegisterEventCallback(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, callback) == PDU_STATUS_NOERROR;
}

ModuleTab* CLibrary::OpenModule(uint32_t hMod, uint32_t row, uint32_t moduleTypeId) {
    if (Load() != 0) return nullptr;
    // Held through unique_ptr, so the set's address stays valid for the tab as the list grows.
    // Sets are kept until the destructor, even after their module is closed.
    descriptions_.push_back(std::make_unique<XML_DESCRIPTIONS>());
    XML_DESCRIPTIONS* set = descriptions_.back().get();
    const XML_MDF_MODULETYPE* moduleType = nullptr;
    // A parse failure does not stop the opening: moduleType stays null and the tab is built with
    // that.
    ParseDescriptions(row, set, &moduleType, moduleTypeId);
    auto* tab = new ModuleTab(parentWidget(), {}, this, functions_.get(), set, moduleType, hMod, moduleTypeId, &data_);
    bool taken = false;
    {
        std::lock_guard held(registerLock_);
        // An existing entry for hMod wins; the new tab is discarded below, after the lock is
        // released, and the caller gets null.
        taken = modules_.count(hMod) > 0;
        if (!taken) modules_[hMod] = tab;
    }
    if (taken) {
        warn("Error!", text("Adding an already existing module handle"));
        tab->clearLibrary(this);
        delete tab;
        return nullptr;
    }
    // The handle is shown in hex: hMod 31 gives the title "hMod: 0x1f".
    if (window_) window_->addModuleTab(tab, QString("hMod: 0x%1").arg(hMod, 0, 16), QString::fromStdString(shortName_));
    tab->moduleLabel()->setText(text("<b>Module</b>: %1").arg(QString::fromStdString(shortName_)));
    return tab;
}

void CLibrary::ParseDescriptions(uint32_t row, XML_DESCRIPTIONS* set, const XML_MDF_MODULETYPE** moduleType,
                                 uint32_t moduleTypeId) {
    // row indexes the records directly, so with 3 records, rows 0 to 2 pass and row 3 is refused.
    if (!set || !moduleType || !records_ || row >= records_->size()) {
        warn("Parser failure", text("Invalid argument"));
        return;
    }
    const XML_RDF_API& record = (*records_)[row];
    const std::string cdf = CData::DescriptionPath(record.cableDescriptionFile);
    // The CDF is parsed first, and a failure there leaves the MDF unread and *moduleType
    // untouched.
    if (xml_.ParseCDF(cdf.c_str(), &set->cdf) != 0) {
        warn("Parser failure", text("Parsing the CDF was not successful!"), QString::fromStdString(cdf));
        return;
    }
    const std::string mdf = CData::DescriptionPath(record.moduleDescriptionFile);
    if (xml_.ParseMDF(mdf.c_str(), &set->mdf) != 0) {
        warn("Parser failure", text("Parsing the MDF was not successful!"), QString::fromStdString(mdf));
        return;
    }
    const auto found = set->mdf.moduleTypes.find(moduleTypeId);
    *moduleType = found == set->mdf.moduleTypes.end() ? nullptr : found->second.get();
    if (!*moduleType) warn("Parser failure", text("Unable to find module type %1 in the MDF!").arg(moduleTypeId));
}

bool CLibrary::HasModule(uint32_t hMod) {
    std::lock_guard held(registerLock_);
    return modules_.count(hMod) > 0;
}

// Searches by tab pointer rather than by handle, so a tab that was never registered cannot remove
// another tab's entry.
void CLibrary::RemoveModuleTab(ModuleTab* tab) {
    std::lock_guard held(registerLock_);
    for (auto it = modules_.begin(); it != modules_.end(); ++it)
        if (it->second == tab) {
            modules_.erase(it);
            return;
        }
}

bool CLibrary::CloseModule(uint32_t hMod) {
    ModuleTab* tab = nullptr;
    bool last = false;
    {
        std::lock_guard held(registerLock_);
        const auto found = modules_.find(hMod);
        if (found == modules_.end()) return false;
        tab = found->second;
        // Erased before the deletion, so lookups no longer find the tab while it is being
        // destroyed.
        modules_.erase(found);
        last = modules_.empty();
    }
    delete tab;
    // With modules 1 and 2 open, closing 1 returns false and keeps the implementation; closing 2
    // then releases it and returns true. The next OpenModule loads it again.
    if (last && functions_) {
        functions_.reset();
        return true;
    }
    return false;
}

ModuleTab* CLibrary::moduleTab(uint32_t hMod) {
    std::lock_guard held(registerLock_);
    const auto found = modules_.find(hMod);
    return found == modules_.end() ? nullptr : found->second;
}

void CLibrary::HandleResult(uint32_t hMod, uint32_t hCLL, const PDU_EVENT_ITEM* item) {
    if (!item || !item->pData) return;
    ModuleTab* tab = moduleTab(hMod);
    CLLTab* link = tab ? tab->findCLLTab(hCLL) : nullptr;
    if (!link) return;
    link->dataModel()->addResult(*item, static_cast<const PDU_RESULT_DATA*>(item->pData));
    QComboBox* dropDown = link->viewDataDropDown();
    bool listed = false;
    for (int i = 0; i < dropDown->count() && !listed; ++i) {
        const QVariant data = dropDown->itemData(i);
        // The isValid test matters because an entry without data converts to 0 and would pass for
        // a ComPrimitive with handle 0.
        listed = data.isValid() && data.toUInt() == item->hCop;
    }
    if (!listed)
        dropDown->addItem(QString("CoP: 0x%1").arg(item->hCop, 0, 16), QVariant(static_cast<uint>(item->hCop)));
    // Comes after addResult, so that the new row exists when the view scrolls.
    link->scrollToNewestResult();
}

void CLibrary::HandleError(uint32_t hMod, uint32_t hCLL, const PDU_EVENT_ITEM* item) {
    if (!item || !item->pData) return;
    ModuleTab* tab = moduleTab(hMod);
    CLLTab* link = tab ? tab->findCLLTab(hCLL) : nullptr;
    if (!link) return;
    const auto* error = static_cast<const PDU_ERROR_DATA*>(item->pData);
    link->eventsModel()->addEvent(EventEntry{
        item->Timestamp,
        text("Error %1; ExtraErrorInfoId: %2")
            .arg(kestrin::hex(static_cast<uint32_t>(error->ErrorCodeId)), kestrin::hex(error->ExtraErrorInfoId))});
}

// Returns true only when the state was handed to a tab, link or ComPrimitive model; a missing
// payload or unknown handle gives false.
bool CLibrary::HandleStatus(uint32_t hMod, uint32_t hCLL, const PDU_EVENT_ITEM* item) {
    if (!item || !item->pData) return false;
    const uint32_t state = *static_cast<const T_PDU_STATUS*>(item->pData);
    ModuleTab* tab = moduleTab(hMod);
    if (!tab) return false;
    // The undefined handles select the level: no hCLL means the module's own state, hCLL without
    // hCop the link's, and both together a ComPrimitive's.
    if (hCLL == PDU_HANDLE_UNDEF) {
        tab->labelStatus()->setText(QString::fromStdString(PduNameText(PDUStateNames, state)));
        return true;
    }
    CLLTab* link = tab->findCLLTab(hCLL);
    if (!link) return false;
    if (item->hCop == PDU_HANDLE_UNDEF)
        link->setStatus(state);
    else
        link->copModel()->setStatus(item->hCop, state);
    return true;
}

// True only for a changed module list; the handles are ignored because that news concerns no
// single module or link.
bool CLibrary::HandleInfo(uint32_t, uint32_t, const PDU_EVENT_ITEM* item) {
    if (!item || !item->pData) return false;
    return static_cast<const PDU_INFO_DATA*>(item->pData)->InfoCode == PDU_INFO_MODULE_LIST_CHG;
}
