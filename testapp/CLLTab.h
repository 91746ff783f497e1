#pragma once
// One ComLogicalLink of an open module (form "CLLWidget"): protocol, bus type and resource chosen
// from the module description, the link created, connected and disconnected, the ComParam, URID
// and new-ComPrimitive dialogs opened, ComPrimitives cancelled, and the link's ComPrimitives,
// results and error events shown. Every created link is disconnected and destroyed when the tab
// goes (releaseLink), while the implementation is still loaded.
#include <QString>
#include <QWidget>

#include <cstdint>

#include "lib/PDUFunctionTable.h"
#include "testapp/CoPFlags.h"

class CDataInstantiable;
class CLLDataFilterModel;
class CLLDataModel;
class CLLEventsModel;
class ComPrimitiveModel;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTabWidget;
class QTableView;
class QTreeView;
class XML_MDF_MODULETYPE;
class XML_MDF_PROTOCOL;
struct XML_DESCRIPTIONS;

class CLLTab : public QWidget {
    Q_OBJECT

public:
    CLLTab(QWidget* parent, Qt::WindowFlags flags, const PDUFunctionTable* functions, XML_DESCRIPTIONS* descriptions,
           const XML_MDF_MODULETYPE* moduleType, uint32_t hMod, uint32_t moduleTypeId, CDataInstantiable* data);
    ~CLLTab() override;

    void setStatus(uint32_t state);
    // PDUDisconnect when connected; false (after its box) when that failed.
    bool disconnectLink();
    // Disconnects and destroys a created link; false when either failed (after its box).
    bool releaseLink();
    bool isConnected() const { return connected_; }
    uint32_t linkHandle() const { return hCLL_; }
    uint32_t linkState() const { return state_; }

    ComPrimitiveModel* copModel() const { return copModel_; }
    CLLDataModel* dataModel() const { return dataModel_; }
    CLLEventsModel* eventsModel() const { return eventsModel_; }
    QComboBox* viewDataDropDown() const { return viewDataDropDown_; }
    QComboBox* listIOCTL() const { return listIOCTL_; }
    QTreeView* viewData() const { return viewData_; }
    // Scrolls "viewData" so that the newest result row, if its filter shows it, is at the bottom;
    // once the events being handled are through, so that a burst of results scrolls once.
    void scrollToNewestResult();

signals:
    // The link was created: the tab's title names it ("CLL <hCLL>").
    void titleChanged(const QString& title);

public slots:
    void createFlagsClicked();
    void connectClicked();
    void editURIDs();
    void comParams();
    void listProtocolChanged(int index);
    void listBusTypeChanged(int index);
    void listResourceChanged(int index);
    void listIOCTLChanged(int index);
    void listViewDataChanged(int index);
    void newCoP();
    void cancelCoP();
    // The selected result rows to the clipboard, each whole ("0x1 @ 42<tab>0x7e 0x0").
    void copyResults();

private:
    void buildForm();
    void fillProtocols();
    bool requireLink();
    void failure(const char* title, T_PDU_ERROR status);

    const PDUFunctionTable* functions_;
    XML_DESCRIPTIONS* descriptions_;
    const XML_MDF_MODULETYPE* moduleType_;
    uint32_t hMod_;
    uint32_t moduleTypeId_;
    CDataInstantiable* data_;
    uint32_t hCLL_ = PDU_HANDLE_UNDEF;
    uint32_t resourceId_ = PDU_ID_UNDEF;
    const XML_MDF_PROTOCOL* protocol_ = nullptr;
    const XML_MDF_PROTOCOL* busType_ = nullptr;
    bool connected_ = false;
    bool releaseTried_ = false;  // releaseLink ran for the current link
    bool scrollPending_ = false;
    uint32_t state_ = PDU_CLLST_OFFLINE;

    // The inputs of the last accepted new ComPrimitive.
    QString lastPdu_;
    int lastTxCount_ = 0;
    int lastRxCount_ = 0;
    int lastCycleTime_ = 0;
    CoPFlags lastFlags_;

    ComPrimitiveModel* copModel_;
    CLLDataModel* dataModel_;
    CLLDataFilterModel* filterModel_;
    CLLEventsModel* eventsModel_;

    QComboBox* listProtocol_ = nullptr;
    QComboBox* listBusType_ = nullptr;
    QComboBox* listResource_ = nullptr;
    QComboBox* listIOCTL_ = nullptr;
    QLineEdit* resourceConflicts_ = nullptr;
    QLabel* labelStatus_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    QPushButton* createFlags_ = nullptr;
    QMenu* flagMenu_ = nullptr;
    QAction* rawMode_ = nullptr;
    QAction* checksumMode_ = nullptr;
    QTabWidget* tabWidget_ = nullptr;
    QTableView* viewCoP_ = nullptr;
    QComboBox* viewDataDropDown_ = nullptr;
    QTreeView* viewData_ = nullptr;
    QAction* copyResults_ = nullptr;
    QTableView* viewEvents_ = nullptr;
};
