#pragma once
// "New CoP" (form "NewCoPClass"): one ComPrimitive composed (type, request bytes, cycles, time,
// flags, expected responses with their URIDs) and started with PDUStartComPrimitive. "Start"
// closes the dialog only when the start was taken; the CoPEntry of the started ComPrimitive
// (state PDU_COPST_IDLE) is then handed over with takeEntry.
#include <QDialog>

#include <cstdint>
#include <memory>
#include <vector>

#include "lib/PDUFunctionTable.h"
#include "testapp/CoPEntry.h"
#include "testapp/CoPFlags.h"

class ExpectedResponseModel;
class QLineEdit;
class QModelIndex;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTableView;

class NewCoP : public QDialog {
    Q_OBJECT

public:
    NewCoP(QWidget* parent, Qt::WindowFlags windowFlags, const PDUFunctionTable* functions, uint32_t hMod,
           uint32_t hCLL);
    ~NewCoP() override;

    void setFlags(const CoPFlags& flags);
    const CoPFlags& flags() const { return flags_; }
    // The entry of the last accepted start (null before); the caller owns it afterwards.
    std::unique_ptr<CoPEntry> takeEntry() { return std::move(entry_); }
    ExpectedResponseModel* responses() const { return responses_; }

    // Builds the control data and starts the ComPrimitive; false with a warning when it is not.
    bool startCoP();
    // The request bytes of the "PDU" field; false (with the token warning) for a bad part.
    bool parseRequest(std::vector<uint8_t>& bytes) const;

public slots:
    void radioClicked();
    void startClicked();
    void flagsClicked();
    void addResponseClicked();
    void deleteResponseClicked();
    void itemDoubleClicked(const QModelIndex& index);

private:
    void buildForm();

    const PDUFunctionTable* functions_;
    uint32_t hMod_;
    uint32_t hCLL_;
    CoPFlags flags_;
    std::unique_ptr<CoPEntry> entry_;
    ExpectedResponseModel* responses_ = nullptr;
    std::vector<std::pair<QRadioButton*, uint32_t>> types_;
    QLineEdit* pdu_ = nullptr;
    QLineEdit* flagsText_ = nullptr;
    QSpinBox* txCount_ = nullptr;
    QSpinBox* rxCount_ = nullptr;
    QSpinBox* cycleTime_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QTableView* expected_ = nullptr;
};
