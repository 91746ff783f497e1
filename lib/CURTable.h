#pragma once
// A link's unique-response-id table: a template entry (identifier PDU_ID_UNDEF) built from the
// link's ComParam references of class UNIQUE_ID, and a list of entries in insertion order, each
// with its own copies of the ComParams. Values coming in are checked against the defining
// references (the link's set for the template, the template's ComParams for the entries).
// Identifiers and ComParam ids are translated through the data model of the link's
// implementation: the one given, else the process-wide instance.
// Status results: 0, 0x50 for refused arguments and failed checks, 1 otherwise. Constructors that
// fail log a WARN line (COMPARAM) and throw T_PDU_ERROR.
#include <cstdint>
#include <memory>
#include <vector>

#include "lib/CComParamRef.h"
#include "lib/CURDataItem.h"

class CData;

class CURData {
public:
    CURData(uint32_t id, const CComParamRefSet* defining, const CComParamRefSet& source, const CData* data = nullptr);
    CURData(const CURData& other);
    // Copies other's values with this entry's own defining set.
    CURData(const CURData& other, const CComParamRefSet* defining);
    CURData(const CComParamRefSet* defining, const CURDataItem& item, const CData* data = nullptr);
    CURData(const CComParamRefSet* defining, const PDU_ECU_UNIQUE_RESP_DATA& record, const CData* data = nullptr);

    CURData& operator=(const CURData& other);
    uint32_t Assign(const CURData& other);
    uint32_t Assign(const CComParamRefSet& source);
    uint32_t Assign(const CURDataItem& item);
    uint32_t Assign(const PDU_ECU_UNIQUE_RESP_DATA* record);
    // A new record at *record (FreeUniqueRespData, then delete); 0x50 for null, 1 without memory.
    uint32_t Export(PDU_ECU_UNIQUE_RESP_DATA** record) const;
    // Fills a zeroed record; on a failure what was built stays in it for FreeUniqueRespData.
    void Fill(PDU_ECU_UNIQUE_RESP_DATA& record) const;

    uint32_t Id() const { return id_; }
    const CComParamRefSet& GetComParams() const { return params_; }
    uint32_t GetComParamCount() const { return static_cast<uint32_t>(params_.Size()); }
    CComParamRefSet& MutableComParams() { return params_; }
    bool SetComParam(uint32_t index, const CComParamData& value);
    // The checks against the defining set: 0 or 0x50; they change nothing but modified flags.
    uint32_t Check(const CComParamRefSet& source) const;
    uint32_t Check(const CURDataItem& item) const;
    uint32_t Check(const PDU_ECU_UNIQUE_RESP_DATA& record) const;
    const CComParamRefSet* Defining() const { return defining_; }
    const CData* Model() const { return data_; }

private:
    [[noreturn]] void Fail(uint32_t status);
    bool SameDefinition(const CURData& other) const;
    uint32_t UpdateFromSet(const CComParamRefSet& source);
    uint32_t UpdateFromItem(const CURDataItem& item);
    uint32_t UpdateFromRecord(const PDU_ECU_UNIQUE_RESP_DATA& record);
    void KeepOnly(const std::vector<uint32_t>& indexes);

    uint32_t id_;
    CComParamRefSet params_;
    const CComParamRefSet* defining_;
    const CData* data_;
};

class CURTable {
public:
    explicit CURTable(const CComParamRefSet* linkSet, const CData* data = nullptr);
    CURTable(const CURTable& other);
    CURTable(const CURTableData& tableData, const CComParamRefSet* linkSet, const CData* data = nullptr);
    CURTable& operator=(const CURTable& other);
    CURTable& operator=(const CURTableData& tableData);

    // The entry at the position; the template at or past the end.
    CURData* GetEntry(uint32_t position);
    CURData* FindEntry(uint32_t id);
    uint32_t AddEntry(uint32_t id);
    uint32_t RemoveEntry(uint32_t id);
    uint32_t GetRowCount() const;
    std::vector<uint32_t> GetIds() const;
    uint32_t SetAllModified();
    // A new item for PDUSetUniqueRespIdTable, freed with DestroyItem: the entries, or the template
    // of an empty table.
    uint32_t Export(PDU_UNIQUE_RESP_ID_TABLE_ITEM** item) const;
    // Takes over a table that PDUGetUniqueRespIdTable returned; checks everything first.
    uint32_t Assign(const PDU_UNIQUE_RESP_ID_TABLE_ITEM* item);

    const CURData& Template() const { return template_; }
    const std::vector<std::unique_ptr<CURData>>& Entries() const { return entries_; }

private:
    uint32_t UpdateFromTable(const CURTable& other);
    uint32_t UpdateFromTableData(const CURTableData& tableData);
    void RemoveIdsNotIn(const std::vector<uint32_t>& ids);
    const CComParamRefSet* EntrySet() const { return &template_.GetComParams(); }

    CURData template_;
    std::vector<std::unique_ptr<CURData>> entries_;
};
