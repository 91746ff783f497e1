#pragma once
// Names of the runtime's objects, requests, events and sequence actions. A controller lists and
// serves its requests through these constants, so the names listed and served cannot differ.
#include <string>

namespace vorm {

// Object names under which the controllers are registered.
inline const std::string SequenceObjectName = "Sequence";
inline const std::string FileObjectName = "File";
inline const std::string ModuleObjectName = "Module";
inline const std::string ContextObjectName = "Context";
inline const std::string PersistenceObjectName = "Persistence";
inline const std::string LogObjectName = "Log";
inline const std::string UnitObjectName = "Unit";

// "Module"
inline const std::string GetSuppliersRequest = "GetSuppliers";
inline const std::string SelectSupplierRequest = "SelectSupplier";
inline const std::string ReleaseSupplierRequest = "ReleaseSupplier";
inline const std::string GetModulesRequest = "GetModules";
inline const std::string SelectModuleRequest = "SelectModule";
inline const std::string ReleaseModuleRequest = "ReleaseModule";
inline const std::string ReadBatteryVoltageRequest = "ReadBatteryVoltage";
inline const std::string ModuleListChangeEvent = "ModuleListChangeEvent";
inline const std::string ModuleStatusChangeEvent = "ModuleStatusChangeEvent";
inline const std::string ErrorEvent = "ErrorEvent";
inline const std::string BatteryVoltageEvent = "BatteryVoltageEvent";

// "Sequence"
inline const std::string RunSequenceRequest = "RunSequence";
inline const std::string CancelSequenceRequest = "CancelSequence";
inline const std::string ControlSequenceRequest = "ControlSequence";
inline const std::string SendEventRequest = "SendEvent";

// "File"
inline const std::string LoadRequest = "Load";
inline const std::string SaveRequest = "Save";
inline const std::string DeleteRequest = "Delete";
inline const std::string ListCachesRequest = "ListCaches";
inline const std::string ListFilesRequest = "ListFiles";
inline const std::string GetFreeSpaceRequest = "GetFreeSpace";
inline const std::string SetDefaultCacheRequest = "SetDefaultCache";
inline const std::string AddCacheRequest = "AddCache";
inline const std::string RemoveCacheRequest = "RemoveCache";
inline const std::string GetMetaDataRequest = "GetMetaData";

// "Context"
inline const std::string UpdateContextRequest = "UpdateContext";
inline const std::string ClearContextRequest = "ClearContext";

// "Persistence"
inline const std::string SetPersistenceRequest = "SetPersistence";
inline const std::string GetPersistenceRequest = "GetPersistence";
inline const std::string ClearPersistenceRequest = "ClearPersistence";
inline const std::string PersistenceValueChangedEvent = "PersistenceValueChanged";

// "Log"
inline const std::string GetLogLevelsRequest = "GetLogLevels";
inline const std::string SetLogLevelRequest = "SetLogLevel";
inline const std::string ClearLogRequest = "ClearLog";
inline const std::string GetLogRequest = "GetLog";

// "Unit"
inline const std::string UpdateUnitSpecRequest = "UpdateUnitSpec";
inline const std::string SetCountryGroupRequest = "SetCountryGroup";
inline const std::string GetCountryGroupsRequest = "GetCountryGroups";

// Actions of the sequencer's control operation.
inline const std::string SequenceActionCancel = "cancel";
inline const std::string SequenceActionRun = "run";
inline const std::string SequenceActionStop = "stop";
// The answer to "CancelSequence" of a run that is still gathering its documents.
inline const std::string SequenceStateKey = "state";
inline const std::string SequenceStateCancelled = "cancelled";

// The failure of a request whose responses no longer reach the page.
inline const std::string NotDeliveredText = "Responses not delivered: the link has ended";

}  // namespace vorm
