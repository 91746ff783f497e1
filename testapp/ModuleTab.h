#pragma once
// One open module of a loaded implementation: a page of the main window's tab widget (form
// "ModuleWidget"). Connects and disconnects the module, shows its state, opens and closes its
// link tabs and forwards "New CoP", "Cancel CoP" and "Edit URIDs" to the link tab shown. Its
// tear-down releases every link (disconnect, destroy) and then disconnects the module, all while
// the implementation is still loaded.
#include <QList>
#include <QWidget>

#include <cstdint>

#include "lib/PDUFunctionTable.h"
#include "testapp/TabOwners.h"

class CDataInstantiable;
class CLLTab;
class QLabel;
class QPushButton;
class QTabWidget;
class XML_MDF_MODULETYPE;
struct XML_DESCRIPTIONS;

class ModuleTab : public QWidget {
    Q_OBJECT

public:
    ModuleTab(QWidget* parent, Qt::WindowFlags flags, ModuleTabRegister* library, const PDUFunctionTable* functions,
              XML_DESCRIPTIONS* descriptions, const XML_MDF_MODULETYPE* moduleType, uint32_t hMod,
              uint32_t moduleTypeId, CDataInstantiable* data);
    ~ModuleTab() override;

    // The first link tab (creation order) whose link handle is hCLL, or null.
    CLLTab* findCLLTab(uint32_t hCLL) const;
    // False when the user declined or a link could not be disconnected.
    bool confirmCloseActiveLinks();
    void disconnectModule();

    uint32_t moduleHandle() const { return hMod_; }
    // The implementation that opened the tab; null once it forgot the tab.
    ModuleTabRegister* library() const { return library_; }
    // The implementation forgets the tab before destroying it.
    void clearLibrary(const ModuleTabRegister* library);
    bool isConnected() const { return connected_; }
    QLabel* moduleLabel() const { return moduleLabel_; }
    QLabel* labelStatus() const { return labelStatus_; }
    QTabWidget* linkTabs() const { return tabWidget_; }
    const QList<CLLTab*>& cllTabs() const { return cllTabs_; }

public slots:
    void closeCLL();
    void closeCLL(int index);
    void editURIDs();
    void newCLL();
    void newCoP();
    void cancelCoP();
    void moduleConnect();

private:
    void buildForm();
    CLLTab* currentCLLTab() const;
    void removeCLLTab(CLLTab* tab);
    void refreshState();

    uint32_t hMod_;
    ModuleTabRegister* library_;
    const PDUFunctionTable* functions_;
    XML_DESCRIPTIONS* descriptions_;
    const XML_MDF_MODULETYPE* moduleType_;
    uint32_t moduleTypeId_;
    CDataInstantiable* data_;
    bool connected_ = false;
    QList<CLLTab*> cllTabs_;

    QLabel* moduleLabel_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    QLabel* labelStatus_ = nullptr;
    QTabWidget* tabWidget_ = nullptr;
};
