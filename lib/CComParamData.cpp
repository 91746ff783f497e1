/*
 * Holds one communication parameter value as a type tag plus the storage that fits it: a 32-bit
 * slot for scalars, or a vector and a declared maximum for byte, long and structure fields. Values
 * come in from C++ scalars, PDU API structures, text or a binary stream, and go out as newly
 * allocated API structures, stream bytes or printable text. Nearly every method switches on
 * dataType_, so a new type has to be added to each of those switches. hasValue_ tells a typed but
 * empty object from one with contents, and assignment does not change a type once it is set.
 */
#include "lib/CComParamData.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <memory>
#include <sstream>

#include "lib/CLog.h"
#include "lib/XmlAccess.h"

namespace {

constexpr const char* Constructor = "CComParamData::CComParamData";

// Throws the PDU error code itself as the exception object, so callers have to catch that type.
[[noreturn]] void invalid() { throw PDU_ERR_INVALID_PARAMETERS; }

// Mask for the slot bits that belong to a type. Types other than the 8 and 16-bit ones keep all 32
// bits.
uint32_t widthMask(uint32_t type) {
    switch (type) {
        case PDU_PT_UNUM8:
        case PDU_PT_SNUM8:
            return 0xFFu;
        case PDU_PT_UNUM16:
        case PDU_PT_SNUM16:
            return 0xFFFFu;
        default:
            return 0xFFFFFFFFu;
    }
}

// The number of a scalar at its width and signedness, for ordering.
long long numberOf(uint32_t type, uint32_t slot) {
    // The narrowing cast restores the sign: slot 0xFF counts as -1 for PDU_PT_SNUM8 but as 255 for
    // PDU_PT_UNUM8. The result is long long so that it covers both the signed and the unsigned
    // 32-bit range.
    switch (type) {
        case PDU_PT_SNUM8:
            return static_cast<int8_t>(slot);
        case PDU_PT_SNUM16:
            return static_cast<int16_t>(slot);
        case PDU_PT_SNUM32:
            return static_cast<int32_t>(slot);
        default:
            return slot & widthMask(type);
    }
}

// strtol of a 32-bit platform, base 0, from p on; false when no number is there.
bool readLong(const char*& p, long& value) {
    char* end = nullptr;
    // Base 0 takes the base from the prefix: "0x10" gives 16, "010" gives 8 and "10" gives 10.
    // When no digits are found, p and value stay as they were, so callers see their initial value.
    const long long v = std::strtoll(p, &end, 0);
    if (end == p) return false;
    p = end;
    // Numbers beyond the 32-bit range saturate instead of wrapping: 4294967295 becomes 2147483647.
    value = static_cast<long>(std::clamp<long long>(v, INT_MIN, INT_MAX));
    return true;
}

// Compares whole records as raw bytes, which works because the members of both timing structures
// fill their 6 bytes without padding. The empty test keeps memcmp from being given the data
// pointer of an empty vector.
template <class Record>
bool sameBytes(const std::vector<Record>& a, const std::vector<Record>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Record)) == 0);
}

// Allocates the array for an API structure; the caller owns it and frees it with delete[]. With 3
// values and maxLength 8 it has 8 elements, the last 5 zero, or just 3 if contentOnly is set;
// actual is 3 both times. A maxLength of 0 means the number of values, and a maxLength of 2 would
// cut the copy to 2. No elements gives null.
template <class T>
T* newArray(const std::vector<T>& values, uint32_t maxLength, bool contentOnly, uint32_t& actual) {
    std::size_t n = maxLength ? maxLength : values.size();
    if (contentOnly) n = std::min(n, values.size());
    actual = static_cast<uint32_t>(std::min(values.size(), n));
    if (n == 0) return nullptr;
    T* array = new T[n]();
    std::copy_n(values.begin(), actual, array);
    return array;
}

}  // namespace

// The scalar constructors fix the type from the C++ argument type. Signed values pass through the
// unsigned type of the same width, so int8_t -1 is held as 0xFF and not as 0xFFFFFFFF.
CComParamData::CComParamData(uint8_t v) { SetScalar(PDU_PT_UNUM8, v); }
CComParamData::CComParamData(int8_t v) { SetScalar(PDU_PT_SNUM8, static_cast<uint8_t>(v)); }
CComParamData::CComParamData(uint16_t v) { SetScalar(PDU_PT_UNUM16, v); }
CComParamData::CComParamData(int16_t v) { SetScalar(PDU_PT_SNUM16, static_cast<uint16_t>(v)); }
CComParamData::CComParamData(uint32_t v) { SetScalar(PDU_PT_UNUM32, v); }
CComParamData::CComParamData(int32_t v) { SetScalar(PDU_PT_SNUM32, static_cast<uint32_t>(v)); }

// The declared maximum equals the number of bytes given, so a field built this way has no spare
// room.
CComParamData::CComParamData(const std::vector<uint8_t>& bytes)
    : dataType_(PDU_PT_BYTEFIELD), hasValue_(true), maxLength_(static_cast<uint32_t>(bytes.size())), bytes_(bytes) {}

// The reference forms pass their address to the pointer forms, which end in the constructor taking
// a type and a void pointer. The structure's contents are copied there, so the caller keeps its
// own arrays.
CComParamData::CComParamData(const PDU_PARAM_BYTEFIELD_DATA& data) : CComParamData(&data) {}
CComParamData::CComParamData(const PDU_PARAM_BYTEFIELD_DATA* data)
    : CComParamData(PDU_PT_BYTEFIELD, static_cast<const void*>(data)) {}
CComParamData::CComParamData(const PDU_PARAM_LONGFIELD_DATA& data) : CComParamData(&data) {}
CComParamData::CComParamData(const PDU_PARAM_LONGFIELD_DATA* data)
    : CComParamData(PDU_PT_LONGFIELD, static_cast<const void*>(data)) {}
CComParamData::CComParamData(const PDU_PARAM_STRUCTFIELD_DATA& data) : CComParamData(&data) {}
CComParamData::CComParamData(const PDU_PARAM_STRUCTFIELD_DATA* data)
    : CComParamData(PDU_PT_STRUCTFIELD, static_cast<const void*>(data)) {}

CComParamData::CComParamData(uint32_t dataType, const void* paramData) : dataType_(dataType) {
    // With a null pointer only the type is set and no value is taken.
    if (paramData) TakeParamData(dataType, paramData);
}

CComParamData::CComParamData(uint32_t dataType, const char* text) : dataType_(dataType) { ParseText(text); }

CComParamData::CComParamData(const CComParamData& other) : BinSerialisable(other) { CopyFrom(other); }

CComParamData& CComParamData::operator=(const CComParamData& other) {
    if (this == &other) return *this;
    // An object of undefined type adopts any type; after that only a source of the same type is
    // accepted. The test comes before CopyFrom, so a refused assignment changes nothing.
    if (dataType_ != PDU_ID_UNDEF && dataType_ != other.dataType_) invalid();
    CopyFrom(other);
    return *this;
}

CComParamData& CComParamData::operator=(const PDU_PARAM_ITEM* item) {
    if (!item) invalid();
    if (dataType_ != PDU_ID_UNDEF && dataType_ != item->ComParamDataType) invalid();
    // The item is first read into a temporary. If its contents are refused there, the exception
    // leaves this object untouched.
    CComParamData taken(item->ComParamDataType, static_cast<const void*>(item->pComParamData));
    // CopyFrom returns early for a source without a value, so the old contents have to be dropped
    // here.
    Clear();
    CopyFrom(taken);
    hasValue_ = taken.hasValue_;
    return *this;
}

CComParamData& CComParamData::operator=(uint8_t v) {
    AssignScalar(PDU_PT_UNUM8, v);
    return *this;
}
CComParamData& CComParamData::operator=(int8_t v) {
    AssignScalar(PDU_PT_SNUM8, static_cast<uint8_t>(v));
    return *this;
}
CComParamData& CComParamData::operator=(uint16_t v) {
    AssignScalar(PDU_PT_UNUM16, v);
    return *this;
}
CComParamData& CComParamData::operator=(int16_t v) {
    AssignScalar(PDU_PT_SNUM16, static_cast<uint16_t>(v));
    return *this;
}
CComParamData& CComParamData::operator=(uint32_t v) {
    AssignScalar(PDU_PT_UNUM32, v);
    return *this;
}
CComParamData& CComParamData::operator=(int32_t v) {
    AssignScalar(PDU_PT_SNUM32, static_cast<uint32_t>(v));
    return *this;
}

// Sets type and value without looking at the previous type, which suits construction; AssignScalar
// is the variant that enforces the type.
void CComParamData::SetScalar(uint32_t type, uint32_t slot) {
    dataType_ = type;
    slot_ = slot & widthMask(type);
    hasValue_ = true;
}

// Shared by the scalar assignments. The type must match exactly: assigning a uint16_t to a
// PDU_PT_UNUM8 object throws even if the number would fit in 8 bits. An undefined object takes on
// the type of its first value.
void CComParamData::AssignScalar(uint32_t type, uint32_t slot) {
    if (dataType_ == PDU_ID_UNDEF) {
        dataType_ = type;
        hasValue_ = true;
    }
    if (dataType_ != type) invalid();
    slot_ = slot & widthMask(type);
    hasValue_ = true;
}

// Empties the contents but keeps dataType_, so a cleared object still accepts only its own type.
void CComParamData::Clear() {
    hasValue_ = false;
    slot_ = 0;
    maxLength_ = 0;
    structType_ = 0;
    bytes_.clear();
    longs_.clear();
    sessions_.clear();
    accesses_.clear();
}

void CComParamData::CopyFrom(const CComParamData& other) {
    dataType_ = other.dataType_;
    // A source without a value passes on its type alone; the contents and hasValue_ of the target
    // stay as they are.
    if (!other.hasValue_) return;
    // Copies just the members the type uses. Callers that need the others reset must call Clear
    // first.
    switch (dataType_) {
        case PDU_PT_BYTEFIELD:
            maxLength_ = other.maxLength_;
            bytes_ = other.bytes_;
            break;
        case PDU_PT_LONGFIELD:
            maxLength_ = other.maxLength_;
            longs_ = other.longs_;
            break;
        case PDU_PT_STRUCTFIELD:
            maxLength_ = other.maxLength_;
            structType_ = other.structType_;
            sessions_ = other.sessions_;
            accesses_ = other.accesses_;
            break;
        default:
            slot_ = other.slot_;
            break;
    }
    hasValue_ = true;
}

// Copies a value out of API memory. The pointer is read at the width or structure that type names,
// so the two must agree. For the fields, an actual length above the maximum is refused before any
// element is read.
void CComParamData::TakeParamData(uint32_t type, const void* data) {
    switch (type) {
        case PDU_PT_UNUM8:
        case PDU_PT_SNUM8:
            slot_ = *static_cast<const uint8_t*>(data);
            break;
        case PDU_PT_UNUM16:
        case PDU_PT_SNUM16:
            slot_ = *static_cast<const uint16_t*>(data);
            break;
        case PDU_PT_UNUM32:
        case PDU_PT_SNUM32:
            slot_ = *static_cast<const uint32_t*>(data);
            break;
        case PDU_PT_BYTEFIELD: {
            const auto* field = static_cast<const PDU_PARAM_BYTEFIELD_DATA*>(data);
            if (field->ParamActLen > field->ParamMaxLen) invalid();
            maxLength_ = field->ParamMaxLen;
            // A null array is accepted: the maximum is kept and no bytes are taken.
            if (field->pDataArray) bytes_.assign(field->pDataArray, field->pDataArray + field->ParamActLen);
            break;
        }
        case PDU_PT_LONGFIELD: {
            const auto* field = static_cast<const PDU_PARAM_LONGFIELD_DATA*>(data);
            if (field->ParamActLen > field->ParamMaxLen) invalid();
            maxLength_ = field->ParamMaxLen;
            if (field->pDataArray) longs_.assign(field->pDataArray, field->pDataArray + field->ParamActLen);
            break;
        }
        case PDU_PT_STRUCTFIELD: {
            const auto* field = static_cast<const PDU_PARAM_STRUCTFIELD_DATA*>(data);
            if (field->ParamActEntries > field->ParamMaxEntries) invalid();
            // An object that already holds a value keeps its own structure type; otherwise the
            // field supplies it. It decides how the untyped array is cast below, so anything but
            // the two timing kinds is refused first.
            const uint32_t structType = hasValue_ ? structType_ : field->ComParamStructType;
            if (structType != PDU_CPST_SESSION_TIMING && structType != PDU_CPST_ACCESS_TIMING) invalid();
            maxLength_ = field->ParamMaxEntries;
            structType_ = structType;
            if (field->pStructArray) {
                if (structType == PDU_CPST_SESSION_TIMING) {
                    const auto* entries = static_cast<const PDU_PARAM_STRUCT_SESS_TIMING*>(field->pStructArray);
                    sessions_.assign(entries, entries + field->ParamActEntries);
                } else {
                    const auto* entries = static_cast<const PDU_PARAM_STRUCT_ACCESS_TIMING*>(field->pStructArray);
                    accesses_.assign(entries, entries + field->ParamActEntries);
                }
            }
            break;
        }
        default:
            break;
    }
    // Set last, so a refused field does not mark the object as filled.
    hasValue_ = true;
}

// Fills the object from text according to dataType_, which must be set beforehand. Null text
// leaves it without a value. Unreadable 8 and 16-bit numbers throw, while faulty structure fields
// are logged and leave hasValue_ false.
void CComParamData::ParseText(const char* text) {
    hasValue_ = false;
    if (!text) return;
    if (!KnownType(dataType_)) {
        // A type that KnownType rejects is marked as having a value although nothing is stored.
        // CreateParamData returns null for it, and it compares equal only to itself.
        hasValue_ = true;
        return;
    }
    switch (dataType_) {
        case PDU_PT_UNUM8:
        case PDU_PT_SNUM8: {
            signed char v = 0;
            if (std::sscanf(text, "%hhi", &v) != 1) invalid();
            // Going through uint8_t stops sign extension: "-1" is stored as 0xFF.
            slot_ = static_cast<uint8_t>(v);
            break;
        }
        case PDU_PT_UNUM16:
        case PDU_PT_SNUM16: {
            short v = 0;
            if (std::sscanf(text, "%hi", &v) != 1) invalid();
            slot_ = static_cast<uint16_t>(v);
            break;
        }
        case PDU_PT_UNUM32:
            slot_ = TextToNumber(text);
            break;
        case PDU_PT_SNUM32: {
            const char* p = text;
            long v = 0;
            // Text without a number leaves v at 0, so the value becomes 0 here instead of being
            // refused.
            readLong(p, v);
            slot_ = static_cast<uint32_t>(static_cast<int32_t>(v));
            break;
        }
        case PDU_PT_BYTEFIELD: {
            // Maximum, count, then the bytes; only the numbers present are kept.
            const char* p = text;
            long max = 0, count = 0, v = 0;
            readLong(p, max);
            readLong(p, count);
            maxLength_ = static_cast<uint32_t>(max);
            // A count above the maximum is only logged; the bytes are still read below. A negative
            // count skips both the warning and the loop.
            if (count > 0 && static_cast<uint32_t>(count) > maxLength_)
                CLOG_FILE_AS(CLog::WARN, CLog::COMPARAM, Constructor) << "MDF BYTEFIELD Error: length > max";
            // The loop ends at the count or at the first missing number: "8 3 1 2" gives maximum 8
            // and the two bytes 1 and 2. Each number is cut to its low 8 bits.
            for (long i = 0; i < count && readLong(p, v); ++i) bytes_.push_back(static_cast<uint8_t>(v));
            break;
        }
        case PDU_PT_LONGFIELD: {
            std::istringstream in(text);
            unsigned long max = 0, count = 0, v = 0;
            in >> max >> count;
            maxLength_ = static_cast<uint32_t>(max);
            if (count > maxLength_)
                CLOG_FILE_AS(CLog::WARN, CLog::COMPARAM, Constructor) << "MDF LONGFIELD Error: length > max";
            for (unsigned long i = 0; i < count && in >> v; ++i) longs_.push_back(static_cast<uint32_t>(v));
            break;
        }
        case PDU_PT_STRUCTFIELD: {
            const char* p = text;
            long type = 0, max = 0, count = 0;
            readLong(p, type);
            readLong(p, max);
            readLong(p, count);
            // Here an excessive count ends the parsing with hasValue_ still false, unlike the byte
            // and long fields, which keep their elements.
            if (count > 0 && static_cast<uint32_t>(count) > static_cast<uint32_t>(max)) {
                CLOG_FILE_AS(CLog::WARN, CLog::COMPARAM, Constructor) << "MDF STRUCTFIELD Error: length > max";
                return;
            }
            long n[6] = {};
            if (type == PDU_CPST_SESSION_TIMING) {
                // Each session record takes five numbers, the first kept at 16 bits and the others
                // at 8. A record cut short at the end of the text is dropped, and the complete
                // ones before it stay.
                for (long i = 0; i < count; ++i) {
                    if (!(readLong(p, n[0]) && readLong(p, n[1]) && readLong(p, n[2]) && readLong(p, n[3]) &&
                          readLong(p, n[4])))
                        break;
                    sessions_.push_back({static_cast<UNUM16>(n[0]), static_cast<UNUM8>(n[1]), static_cast<UNUM8>(n[2]),
                                         static_cast<UNUM8>(n[3]), static_cast<UNUM8>(n[4])});
                }
            } else if (type == PDU_CPST_ACCESS_TIMING) {
                for (long i = 0; i < count; ++i) {
                    bool all = true;
                    // Once one number is missing, the && stops further reads, so the record is
                    // abandoned as a whole.
                    for (long& k : n) all = all && readLong(p, k);
                    if (!all) break;
                    accesses_.push_back({static_cast<UNUM8>(n[0]), static_cast<UNUM8>(n[1]), static_cast<UNUM8>(n[2]),
                                         static_cast<UNUM8>(n[3]), static_cast<UNUM8>(n[4]), static_cast<UNUM8>(n[5])});
                }
            } else {
                CLOG_FILE_AS(CLog::WARN, CLog::COMPARAM, Constructor) << "MDF STRUCTFIELD Error: unknown type";
                return;
            }
            // Stored only after the type has been recognised, so the error returns above leave
            // both members alone.
            structType_ = static_cast<uint32_t>(type);
            maxLength_ = static_cast<uint32_t>(max);
            break;
        }
        default:
            break;
    }
    hasValue_ = true;
}

// Number of elements actually held, not the declared maximum. Scalars give 0.
uint32_t CComParamData::ArraySize() const {
    switch (dataType_) {
        case PDU_PT_BYTEFIELD:
            return static_cast<uint32_t>(bytes_.size());
        case PDU_PT_LONGFIELD:
            return static_cast<uint32_t>(longs_.size());
        case PDU_PT_STRUCTFIELD:
            return static_cast<uint32_t>(structType_ == PDU_CPST_SESSION_TIMING ? sessions_.size() : accesses_.size());
        default:
            return 0;
    }
}

// An object equals itself even without a value, but two separate objects without values are
// unequal. For fields the declared maximum counts too: the same bytes with maximum 4 and maximum 8
// differ.
bool CComParamData::operator==(const CComParamData& other) const {
    if (this == &other) return true;
    if (!hasValue_ || !other.hasValue_) return false;
    if (dataType_ != other.dataType_ || !KnownType(dataType_)) return false;
    switch (dataType_) {
        case PDU_PT_BYTEFIELD:
            return maxLength_ == other.maxLength_ && bytes_ == other.bytes_;
        case PDU_PT_LONGFIELD:
            return maxLength_ == other.maxLength_ && longs_ == other.longs_;
        case PDU_PT_STRUCTFIELD:
            if (maxLength_ != other.maxLength_) return false;
            if (structType_ == PDU_CPST_SESSION_TIMING) return sameBytes(sessions_, other.sessions_);
            if (structType_ == PDU_CPST_ACCESS_TIMING) return sameBytes(accesses_, other.accesses_);
            return false;
        default:
            return (slot_ & widthMask(dataType_)) == (other.slot_ & widthMask(dataType_));
    }
}

// Orders scalars of the same type by their signed or unsigned number. Fields, differing types and
// missing values give false here and in operator>, so two objects of which neither is less need
// not be equal.
bool CComParamData::operator<(const CComParamData& other) const {
    if (this == &other || !hasValue_ || !other.hasValue_ || dataType_ != other.dataType_ || !ScalarType(dataType_))
        return false;
    return numberOf(dataType_, slot_) < numberOf(dataType_, other.slot_);
}

bool CComParamData::operator>(const CComParamData& other) const {
    if (this == &other || !hasValue_ || !other.hasValue_ || dataType_ != other.dataType_ || !ScalarType(dataType_))
        return false;
    return numberOf(dataType_, slot_) > numberOf(dataType_, other.slot_);
}

// Builds a new API value that the caller owns. The void pointer hides its type, so it must be
// deleted as the type that dataType_ names, and a field's array must be freed separately.
// contentOnly limits the array to the elements held. Returns null without a value or for an
// unknown type.
void* CComParamData::CreateParamData(bool contentOnly) const {
    if (!hasValue_ || !KnownType(dataType_)) return nullptr;
    switch (dataType_) {
        case PDU_PT_UNUM8:
            return new UNUM8(static_cast<UNUM8>(slot_));
        case PDU_PT_SNUM8:
            return new SNUM8(static_cast<SNUM8>(slot_));
        case PDU_PT_UNUM16:
            return new UNUM16(static_cast<UNUM16>(slot_));
        case PDU_PT_SNUM16:
            return new SNUM16(static_cast<SNUM16>(slot_));
        case PDU_PT_UNUM32:
            return new UNUM32(slot_);
        case PDU_PT_SNUM32:
            return new SNUM32(static_cast<SNUM32>(slot_));
        default:
            break;
    }
    // The maximum can come straight from text or a stream and sets the size of the allocation
    // below, so it is bounded first.
    if (maxLength_ > MaxElements) {
        CLOG_FILE(CLog::WARN, CLog::COMPARAM) << "Maximum length " << maxLength_ << " too large";
        return nullptr;
    }
    if (dataType_ == PDU_PT_BYTEFIELD) {
        // The unique_ptr frees the structure if allocating the array throws; release then hands it
        // to the caller.
        auto field = std::make_unique<PDU_PARAM_BYTEFIELD_DATA>();
        field->ParamMaxLen = maxLength_;
        field->pDataArray = newArray(bytes_, maxLength_, contentOnly, field->ParamActLen);
        return field.release();
    }
    if (dataType_ == PDU_PT_LONGFIELD) {
        auto field = std::make_unique<PDU_PARAM_LONGFIELD_DATA>();
        field->ParamMaxLen = maxLength_;
        field->pDataArray = newArray(longs_, maxLength_, contentOnly, field->ParamActLen);
        return field.release();
    }
    auto field = std::make_unique<PDU_PARAM_STRUCTFIELD_DATA>();
    field->ComParamStructType = static_cast<T_PDU_CPST>(structType_);
    field->ParamMaxEntries = maxLength_;
    if (structType_ == PDU_CPST_SESSION_TIMING)
        field->pStructArray = newArray(sessions_, maxLength_, contentOnly, field->ParamActEntries);
    else if (structType_ == PDU_CPST_ACCESS_TIMING)
        field->pStructArray = newArray(accesses_, maxLength_, contentOnly, field->ParamActEntries);
    return field.release();
}

// Writes type, flag and contents in the order Deserialise reads them. The contents follow even
// when hasValue_ is false, because the reader picks its branch by type alone and would lose its
// place otherwise. A PDU_PT_UNUM8 value takes 9 bytes: 4 for the type, 4 for the flag and 1 for
// the number.
void CComParamData::Serialise(BinOutStream& s) const {
    s << dataType_ << hasValue_;
    switch (dataType_) {
        case PDU_PT_UNUM8:
        case PDU_PT_SNUM8:
            s << static_cast<uint8_t>(slot_);
            break;
        case PDU_PT_UNUM16:
        case PDU_PT_SNUM16:
            s << static_cast<uint16_t>(slot_);
            break;
        case PDU_PT_UNUM32:
        case PDU_PT_SNUM32:
            s << slot_;
            break;
        case PDU_PT_BYTEFIELD:
            s << bytes_ << maxLength_;
            break;
        case PDU_PT_LONGFIELD:
            s << longs_ << maxLength_;
            break;
        case PDU_PT_STRUCTFIELD:
            // The structure type goes ahead of the records, as the reader needs it to choose the
            // vector.
            s << structType_ << maxLength_;
            if (structType_ == PDU_CPST_SESSION_TIMING)
                s << sessions_;
            else if (structType_ == PDU_CPST_ACCESS_TIMING)
                s << accesses_;
            break;
        default:
            break;
    }
}

void CComParamData::Deserialise(BinInStream& s) {
    uint32_t type;
    bool flag;
    // Both are read before Clear, so a stream that ends here leaves the object unchanged.
    s >> type >> flag;
    Clear();
    dataType_ = type;
    switch (type) {
        case PDU_PT_UNUM8:
        case PDU_PT_SNUM8: {
            uint8_t v;
            s >> v;
            slot_ = v;
            break;
        }
        case PDU_PT_UNUM16:
        case PDU_PT_SNUM16: {
            uint16_t v;
            s >> v;
            slot_ = v;
            break;
        }
        case PDU_PT_UNUM32:
        case PDU_PT_SNUM32:
            s >> slot_;
            break;
        case PDU_PT_BYTEFIELD:
            s >> bytes_ >> maxLength_;
            break;
        case PDU_PT_LONGFIELD:
            s >> longs_ >> maxLength_;
            break;
        case PDU_PT_STRUCTFIELD:
            s >> structType_ >> maxLength_;
            if (structType_ == PDU_CPST_SESSION_TIMING)
                s >> sessions_;
            else if (structType_ == PDU_CPST_ACCESS_TIMING)
                s >> accesses_;
            break;
        default:
            break;
    }
    // Set last: if a read above throws, Clear has already made hasValue_ false and the partly read
    // contents do not count as a value.
    hasValue_ = flag;
}

std::ostream& operator<<(std::ostream& out, const CComParamData& value) {
    if (!value.HasValue()) return out << "N/A ";
    const uint32_t slot = value.Scalar();
    switch (value.DataType()) {
        case PDU_PT_UNUM8:
        case PDU_PT_SNUM8:
            // Both 8-bit types are written as a character, so 65 appears as A.
            return out << static_cast<char>(slot);
        case PDU_PT_UNUM16:
            return out << static_cast<uint16_t>(slot);
        case PDU_PT_SNUM16:
            return out << static_cast<int16_t>(slot);
        case PDU_PT_UNUM32:
            return out << slot;
        case PDU_PT_SNUM32:
            return out << static_cast<int32_t>(slot);
        case PDU_PT_BYTEFIELD:
        case PDU_PT_LONGFIELD: {
            const uint32_t n = value.ArraySize();
            if (n == 0) return out << "[0] = {EMPTY}";
            // The count is decimal and the elements hexadecimal: the bytes 10 and 255 print as
            // [2]:{a:ff}.
            out << "[" << std::dec << n << "]:{" << std::hex;
            for (uint32_t i = 0; i < n; ++i) {
                if (i) out << ":";
                // Bytes are widened to unsigned, since the stream would print a uint8_t as a
                // character.
                if (value.DataType() == PDU_PT_BYTEFIELD)
                    out << static_cast<unsigned>(value.Bytes()[i]);
                else
                    out << value.Longs()[i];
            }
            return out << "} ";
        }
        case PDU_PT_STRUCTFIELD:
            if (value.StructType() == PDU_CPST_SESSION_TIMING) return out << "Session(" << value.ArraySize() << ")";
            if (value.StructType() == PDU_CPST_ACCESS_TIMING) return out << "Access(" << value.ArraySize() << ")";
            return out;
        default:
            return out << "Error! ";
    }
}
