#pragma once
// "Edit URID Table" (form "URIDWindowClass"): a link's unique-response-id table read from the
// implementation, edited (add, delete, an entry's ComParams on the second page) and written back
// by "Apply". List row i always stands for table position i (the template while the table is
// empty). A refused write keeps the dialog open with the edit.
#include <QDialog>

#include <cstdint>
#include <memory>

#include "lib/CComParamRef.h"
#include "lib/PDUFunctionTable.h"

class CData;
class CURTable;
class ComParamModel;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QStackedWidget;
class QTableView;

class EditURIDs : public QDialog {
    Q_OBJECT

public:
    // Builds the table from the link resource's unique-id ComParams and reads the link's table;
    // throws T_PDU_ERROR when the table cannot be built.
    EditURIDs(QWidget* parent, Qt::WindowFlags flags, const PDUFunctionTable* functions, uint32_t hMod, uint32_t hCLL,
              const XML_MDF_PROTOCOL* protocol, uint32_t resourceId, const CData* data);
    ~EditURIDs() override;

    // "Apply": writes the table with PDUSetUniqueRespIdTable; closes only when it was taken.
    void accept() override;

    CURTable& table() { return *table_; }
    QListWidget* list() const { return list_; }

public slots:
    void deleteClicked();
    void itemDoubleClicked(QListWidgetItem* item);
    void newClicked();
    void editApplyClicked();
    void editCancelClicked();

private:
    void buildForm();
    void rebuildList();

    const PDUFunctionTable* functions_;
    uint32_t hMod_;
    uint32_t hCLL_;
    const XML_MDF_PROTOCOL* protocol_;
    const CData* data_;
    CComParamRefSet linkSet_;
    std::unique_ptr<CURTable> table_;
    ComParamModel* entryModel_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QLineEdit* uridText_ = nullptr;
    QListWidget* list_ = nullptr;
    QLabel* editLabel_ = nullptr;
    QTableView* comParams_ = nullptr;
};
