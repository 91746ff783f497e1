#pragma once
// The ComParam editor of a link (form "ComParamsClass"): the link's ComParam table; "Set" sends
// the typed values and closes only when every one was taken, "Cancel" closes without sending.
#include <QDialog>

#include <cstdint>

#include "lib/PDUFunctionTable.h"

class CData;
class ComParamModel;
class QPushButton;
class QTableView;
class XML_MDF_PROTOCOL;

class ComParamsDialog : public QDialog {
    Q_OBJECT

public:
    // Reads the link's ComParams (ComParamModel, normal mode); a failed read shows its box.
    ComParamsDialog(QWidget* parent, Qt::WindowFlags flags, const PDUFunctionTable* functions, uint32_t hMod,
                    uint32_t hCLL, const XML_MDF_PROTOCOL* protocol, const XML_MDF_PROTOCOL* busType,
                    const CData* data);

    ComParamModel* model() const { return model_; }
    QTableView* table() const { return table_; }

public slots:
    void getClicked();

private:
    const PDUFunctionTable* functions_;
    uint32_t hMod_;
    uint32_t hCLL_;
    ComParamModel* model_;
    QTableView* table_;
};
