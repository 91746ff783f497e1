/*
 * Pins down the text recordOf makes of D-PDU API structures by comparing whole strings, so a
 * change in field order, spacing or number base fails here. The structures are built on the stack
 * and linked by pointers, which the record follows into nested braces and bracketed lists. Enum
 * values and counts come out in decimal, byte arrays as unseparated upper-case hex.
 */
#include <gtest/gtest.h>

#include <string>

#include "simulators/SimPDU/Record.h"

using simpdu::recordOf;

TEST(SimPduRecord, ItemArgumentsAsFieldsWithoutAddresses) {
    PDU_PIN_DATA pins[] = {{6, 3}, {14, 4}};
    PDU_RSC_DATA resource{1, 2, 2, pins};
    EXPECT_EQ(recordOf(&resource),
              "{BusTypeId=1 ProtocolId=2 NumPinData=2 DLCPinData=[{DLCPinNumber=6 DLCPinTypeId=3} "
              "{DLCPinNumber=14 DLCPinTypeId=4}]}");
    // The cast names the structure type, which a bare nullptr would leave open.
    EXPECT_EQ(recordOf(static_cast<const PDU_RSC_DATA*>(nullptr)), "NULL");

    // A set string is quoted, while a null one gives a bare NULL, so it can't be mistaken for
    // text.
    PDU_MODULE_DATA module{1, 7, const_cast<char*>("Alpha"), nullptr, PDU_MODST_READY};
    PDU_MODULE_ITEM modules{PDU_IT_MODULE_ID, 1, &module};
    EXPECT_EQ(recordOf(&modules),
              "{ItemType=5632 NumEntries=1 ModuleData=[{ModuleTypeId=1 hMod=7 "
              "VendorModuleName=\"Alpha\" VendorAdditionalInfo=NULL ModuleStatus=32864}]}");

    // The array is shared: ParamActLen 2 records 0AFF here, and NumMaskPatternBytes 1 records just
    // 0A further down.
    UNUM8 bytes[] = {0x0A, 0xFF};
    PDU_PARAM_BYTEFIELD_DATA field{12, 2, bytes};
    PDU_PARAM_ITEM param{PDU_IT_PARAM, 150, PDU_PT_BYTEFIELD, PDU_PC_COM, &field};
    EXPECT_EQ(recordOf(&param),
              "{ItemType=4608 ComParamId=150 ComParamDataType=263 ComParamClass=3 "
              "ComParamData={ParamMaxLen=12 ParamActLen=2 DataArray=0AFF}}");
    // The data type decides how the pointed-to value is read; the same byte taken as unsigned
    // would record 251 instead of -5.
    SNUM8 negative = -5;
    PDU_PARAM_ITEM small{PDU_IT_PARAM, 12, PDU_PT_SNUM8, PDU_PC_TIMING, &negative};
    EXPECT_EQ(recordOf(&small), "{ItemType=4608 ComParamId=12 ComParamDataType=258 ComParamClass=1 ComParamData=-5}");

    UNUM8 tx[] = {0x40};
    UNUM32 urids[] = {7};
    PDU_EXP_RESP_DATA expected{0, 1, 1, bytes, bytes, 1, urids};
    PDU_COP_CTRL_DATA control{0, 1, -1, 0, {1, tx}, 1, &expected};
    EXPECT_EQ(recordOf(&control),
              "{Time=0 NumSendCycles=1 NumReceiveCycles=-1 TempParamUpdate=0 TxFlag={NumFlagBytes=1 FlagData=40} "
              "NumPossibleExpectedResponses=1 ExpectedResponseArray=[{ResponseType=0 AcceptanceId=1 "
              "NumMaskPatternBytes=1 MaskData=0A PatternData=0A NumUniqueRespIds=1 UniqueRespIds=[7]}]}");

    // The compare size of 13 exceeds the 12 mask bytes, yet the record stops after 0C: the arrays
    // are printed at their fixed length, not at the length the caller claims.
    PDU_IO_FILTER_DATA filter{PDU_FLT_PASS, 1, 13, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {0}};
    PDU_IO_FILTER_LIST filters{1, &filter};
    PDU_DATA_ITEM input{PDU_IT_IO_FILTER, &filters};
    EXPECT_EQ(recordOf(&input),
              "{ItemType=4099 Data={NumFilterEntries=1 FilterData=[{FilterType=1 FilterNumber=1 "
              "FilterCompareSize=13 FilterMaskMessage=0102030405060708090A0B0C "
              "FilterPatternMessage=000000000000000000000000}]}}");
    char vin[] = "WVW";
    UNUM8 ip[] = {127, 0, 0, 1};
    PDU_IP_ADDR_INFO address{4, ip};
    PDU_IO_VEHICLE_ID_REQUEST vehicle{1, vin, 0, 500, 1, &address};
    PDU_DATA_ITEM request{PDU_IT_IO_VEHICLE_ID_REQUEST, &vehicle};
    EXPECT_EQ(recordOf(&request),
              "{ItemType=6144 Data={PreselectionMode=1 PreselectionValue=\"WVW\" CombinationMode=0 "
              "VehicleDiscoveryTime=500 NumDestinationAddresses=1 "
              "DestinationAddresses=[{IpVersion=4 Address=7F000001}]}}");
    // Only versions 4 and 6 have address bytes.
    PDU_IP_ADDR_INFO unknownVersion{5, ip};
    // The request reaches this structure by pointer, so swapping the address here is enough to
    // change its next record.
    vehicle.pDestinationAddresses = &unknownVersion;
    EXPECT_EQ(recordOf(&request),
              "{ItemType=6144 Data={PreselectionMode=1 PreselectionValue=\"WVW\" CombinationMode=0 "
              "VehicleDiscoveryTime=500 NumDestinationAddresses=1 DestinationAddresses=[{IpVersion=5 Address=}]}}");
}
