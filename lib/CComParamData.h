#pragma once
// One ComParam value typed by a D-PDU API parameter data type (PDU_PT_UNUM8 .. PDU_PT_LONGFIELD;
// PDU_ID_UNDEF: no type yet). Built from module-description value texts, from D-PDU API parameter
// data and from plain numbers; converts back into newly allocated parameter data (freed by
// DestroyItem / FreeParamData), compares, orders, prints and serialises itself (class id 402).
// Operations that cannot return a status throw T_PDU_ERROR (PDU_ERR_INVALID_PARAMETERS).
#include <cstdint>
#include <ostream>
#include <vector>

#include "lib/Serialisable.h"
#include "outside/pdu/pdu_api.h"

class CComParamData : public BinSerialisable {
public:
    static constexpr uint32_t ClassId = 402;
    // The most elements parameter data may have; larger maximum lengths give no parameter data.
    static constexpr uint32_t MaxElements = 1u << 20;

    CComParamData() = default;
    explicit CComParamData(uint8_t v);
    explicit CComParamData(int8_t v);
    explicit CComParamData(uint16_t v);
    explicit CComParamData(int16_t v);
    explicit CComParamData(uint32_t v);
    explicit CComParamData(int32_t v);
    explicit CComParamData(const std::vector<uint8_t>& bytes);
    explicit CComParamData(const PDU_PARAM_BYTEFIELD_DATA& data);
    explicit CComParamData(const PDU_PARAM_BYTEFIELD_DATA* data);
    explicit CComParamData(const PDU_PARAM_LONGFIELD_DATA& data);
    explicit CComParamData(const PDU_PARAM_LONGFIELD_DATA* data);
    explicit CComParamData(const PDU_PARAM_STRUCTFIELD_DATA& data);
    explicit CComParamData(const PDU_PARAM_STRUCTFIELD_DATA* data);
    // Parameter data of that type (pComParamData of an item); null gives no content.
    CComParamData(uint32_t dataType, const void* paramData);
    // A module-description value text; null gives no content.
    CComParamData(uint32_t dataType, const char* text);
    CComParamData(const CComParamData& other);
    ~CComParamData() override = default;

    CComParamData& operator=(const CComParamData& other);
    CComParamData& operator=(const PDU_PARAM_ITEM* item);
    CComParamData& operator=(uint8_t v);
    CComParamData& operator=(int8_t v);
    CComParamData& operator=(uint16_t v);
    CComParamData& operator=(int16_t v);
    CComParamData& operator=(uint32_t v);
    CComParamData& operator=(int32_t v);

    bool HasValue() const { return hasValue_; }
    uint32_t DataType() const { return dataType_; }
    uint32_t StructType() const { return structType_; }
    uint32_t MaxLength() const { return maxLength_; }
    // The 32-bit slot of a scalar (sign-extended for the signed types).
    uint32_t Scalar() const { return slot_; }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    const std::vector<uint32_t>& Longs() const { return longs_; }
    const std::vector<PDU_PARAM_STRUCT_SESS_TIMING>& Sessions() const { return sessions_; }
    const std::vector<PDU_PARAM_STRUCT_ACCESS_TIMING>& Accesses() const { return accesses_; }
    // Elements of the array types (entries for STRUCTFIELD); 0 for scalars.
    uint32_t ArraySize() const;

    bool operator==(const CComParamData& other) const;
    bool operator!=(const CComParamData& other) const { return !(*this == other); }
    bool operator!=(uint32_t value) const { return slot_ != value; }
    bool operator<(const CComParamData& other) const;
    bool operator>(const CComParamData& other) const;

    // New parameter data for an item's pComParamData, or null; the caller owns it. An array
    // holds ParamMaxLen elements, or with contentOnly only the elements the value holds
    // (ParamActLen; ParamMaxLen still the value's maximum), so that a value read from a stream
    // or a record costs no more than what was read.
    void* CreateParamData(bool contentOnly = false) const;

    void Serialise(BinOutStream& s) const override;
    void Deserialise(BinInStream& s) override;

    static bool KnownType(uint32_t type) { return type >= PDU_PT_UNUM8 && type <= PDU_PT_LONGFIELD; }
    static bool ScalarType(uint32_t type) { return type >= PDU_PT_UNUM8 && type <= PDU_PT_SNUM32; }

private:
    void SetScalar(uint32_t type, uint32_t slot);
    void AssignScalar(uint32_t type, uint32_t slot);
    void CopyFrom(const CComParamData& other);
    void TakeParamData(uint32_t type, const void* data);
    void ParseText(const char* text);
    void Clear();

    uint32_t dataType_ = PDU_ID_UNDEF;
    uint32_t structType_ = 0;
    bool hasValue_ = false;
    uint32_t slot_ = 0;
    uint32_t maxLength_ = 0;
    std::vector<uint8_t> bytes_;
    std::vector<uint32_t> longs_;
    std::vector<PDU_PARAM_STRUCT_SESS_TIMING> sessions_;
    std::vector<PDU_PARAM_STRUCT_ACCESS_TIMING> accesses_;
};

std::ostream& operator<<(std::ostream& out, const CComParamData& value);
