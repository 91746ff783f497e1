#pragma once
// Value forms of a unique-response-id entry (CURDataItem, class id 403) and table
// (CURTableData, 404): ComParam values keyed by ComParam index, freely copyable and serialisable.
// Conversions to and from the D-PDU API records translate ComParam ids and indexes through a data
// model: the one given, else the process-wide instance.
#include <cstdint>
#include <map>
#include <vector>

#include "lib/CComParamData.h"
#include "lib/CComParamRef.h"
#include "lib/Serialisable.h"

class CData;
class CURTable;

class CURDataItem : public BinSerialisable {
public:
    static constexpr uint32_t ClassId = 403;
    using Values = std::map<uint32_t, CComParamData>;

    CURDataItem() = default;
    // Values from the record's parameters; an unknown id is kept under PDU_ID_UNDEF. Throws 0x50
    // when a second parameter of one index has another data type.
    explicit CURDataItem(const PDU_ECU_UNIQUE_RESP_DATA& record, const CData* data = nullptr);
    // The references' current values (clearing the flags of own values).
    CURDataItem(uint32_t id, const CComParamRefSet& refs);
    void Assign(const CComParamRefSet& refs);

    uint32_t Id() const { return id_; }
    const Values& GetComParams() const { return values_; }
    Values& MutableComParams() { return values_; }
    // A new record at *record (a single object; FreeUniqueRespData, then delete): the values with
    // content whose index has a definition, arrays holding only the elements the value holds.
    // 0x50 for a null address or a value whose type is not its definition's, 1 when memory
    // cannot be had; nothing is stored on a failure.
    uint32_t Export(PDU_ECU_UNIQUE_RESP_DATA** record, const CData* data = nullptr) const;
    // Fills a zeroed record; throws T_PDU_ERROR 0x50 for a value of another type than its
    // definition. On a failure what was built stays in it for FreeUniqueRespData.
    void Fill(PDU_ECU_UNIQUE_RESP_DATA& record, const CData* data) const;

    void Serialise(BinOutStream& s) const override;
    void Deserialise(BinInStream& s) override;

private:
    uint32_t id_ = PDU_ID_UNDEF;
    Values values_;
};

class CURTableData : public BinSerialisable {
public:
    static constexpr uint32_t ClassId = 404;

    CURTableData() = default;
    // One item per record; 1 for a null record array.
    uint32_t Assign(const PDU_UNIQUE_RESP_ID_TABLE_ITEM& item, const CData* data = nullptr);
    // One item per entry of the table's list, or one for the template of an empty table.
    CURTableData& operator=(const CURTable& table);
    // A new item at *item, the records filled as by CURDataItem::Export; 0x50 for a null address
    // or a value of another type than its definition, 1 when memory cannot be had.
    uint32_t Export(PDU_UNIQUE_RESP_ID_TABLE_ITEM** item, const CData* data = nullptr) const;

    uint32_t GetCount() const { return static_cast<uint32_t>(items_.size()); }
    const CURDataItem& GetItem(uint32_t position) const { return items_.at(position); }
    std::vector<CURDataItem>& Items() { return items_; }

    void Serialise(BinOutStream& s) const override;
    void Deserialise(BinInStream& s) override;

private:
    std::vector<CURDataItem> items_;
};

// The data model to translate with: data, else the process-wide instance.
const CData& ModelOf(const CData* data);
