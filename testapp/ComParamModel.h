#pragma once
// The ComParams of a link in five columns: name, data type, the module description's value, the
// implementation's value and the value to send ("Value (Out)", the only editable column). In
// normal mode the rows are the protocol's and the bus type's references (the protocol's without
// the unique-id class); in unique-id mode only the protocol's unique-id references, valued from
// one URID table entry. Typed values are overrides (shown bold) until cleared; apply sends them.
// Building the model rewrites "testapp.log" in the working folder.
#include <QAbstractTableModel>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "lib/CComParamRef.h"
#include "lib/PDUFunctionTable.h"

class CData;
class CURData;

class ComParamModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // entryRefs: the URID entry's references by ComParam id (unique-id mode; not owned).
    // functions, hMod, hCLL: normal mode reads every row's value with PDUGetComParam.
    ComParamModel(const XML_MDF_PROTOCOL* protocol, const XML_MDF_PROTOCOL* busType,
                  const std::map<uint32_t, CComParamRef*>& entryRefs, const PDUFunctionTable* functions, uint32_t hMod,
                  uint32_t hCLL, const CData* data, bool uniqueIdMode, QObject* parent = nullptr);
    ~ComParamModel() override;

    // Sends every override with PDUSetComParam in ascending id; a failure shows a warning and the
    // loop goes on. True when no call failed.
    bool apply(const PDUFunctionTable* functions, uint32_t hMod, uint32_t hCLL);
    // Writes every override's value into entry (ComParam indexes from the data model).
    void applyToEntry(CURData& entry) const;
    bool hasOverride(uint32_t id) const { return overrides_.count(id) != 0; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Row {
        const XML_MDF_COMPARAM_REF* ref;
        CComParamData fileValue;  // computed once: the reference's own value, else the default
    };
    uint32_t idOf(int row) const;
    const CComParamData& libraryValue(int row) const;
    void readLibraryValues(const PDUFunctionTable* functions, uint32_t hMod, uint32_t hCLL);

    std::vector<Row> rows_;
    std::map<uint32_t, CComParamRef*> library_;
    std::vector<std::unique_ptr<CComParamRef>> ownedLibrary_;
    std::map<uint32_t, std::unique_ptr<CComParamRef>> overrides_;
    const CData* data_;
};

// The text of a ComParam value: unsigned scalars "0x...", signed ones as their 64-bit two's
// complement (an SNUM8 of -1 reads 0xffffffffffffffff), byte fields as a byte list, other types
// and values without content no text.
QString comParamText(const CComParamData& value);
