#pragma once
// The OTX subset that SelvaOTX runs, and the names of its namespaces.
//
// Documents are OTX (namespace OtxNamespace) read through the suite's hardened XML helper: no
// DTD, no external entities, at most MaxDocumentBytes bytes and the helper's element depth.
// Types of xsi:type are qualified names: core names in the OTX namespace (usually the default
// namespace), string operations in the OTX or the StringUtil namespace, extension actions and
// exception types in SelvaNamespace. Elements are taken by local name and must belong to one of
// these namespaces. Every element child is checked: an element or xsi:type that is not listed
// here fails CreateSequencer with OTXSequenceException naming it and its place in the document.
// Only "specification", "metaData" and "comment" children (documentation) are skipped anywhere,
// and a procedure's "throws" list.
//
// Document
//   <otx name=".."> [<declarations>] <procedures> </otx>          (imports are refused)
//   declarations: <constant>, <variable> (global), <context> (read-only; its value comes from
//   the map of SetContext by name, else its init value), <state> (a variable whose every
//   assignment sends {"event":"state","name":n,"value":v}).
//   <procedure name=".."> <realisation> [<parameters>] [<declarations>] [<throws>] <flow>
//     parameters: <inParam>, <outParam>, <inoutParam name="..">; in-parameters are read-only.
//   Each declaration: <X name=".."><realisation><dataType xsi:type="T">[<init>]</dataType>
//     T: Boolean, Integer, Float, String, ByteField (init value="..": xsd boolean, decimal
//     integer, double, text, hex digits), List [<itemType xsi:type=T/>], Map [<keyType/>]
//     [<itemType/>] (init: <item> literal terms, for maps <item><key/><value/></item>), and the
//     exception types below. A container without itemType holds any value; reading an item
//     through a typed term checks its type at run time (TypeMismatchException).
//   Variables without init hold false, 0, 0.0, "", empty byte field, list or map; an exception
//   variable holds none until a catch stores one (reading it: InvalidReferenceException).
//
// Run("name", parameters): in- and inout-parameters by name from the parameters map (missing
// ones keep their init value; an unknown name or a value of another type fails with
// OTXSequenceException; Integer is accepted for Float, hex text for ByteField); the result is
// the map of out- and inout-parameters, an empty map when there are none.
//
// Flow nodes (all may carry id, name and disabled="true", which skips the node):
//   <action><realisation xsi:type="A">        the actions below
//   <branch><realisation> <if><condition/><flow/></if> <elseif>* <else><flow/></else>?
//   <loop name=".."><realisation><configuration xsi:type=C/><flow/>
//     C: WhileLoopConfiguration <test/> (isPostTested="true" runs the flow first);
//        ForLoopConfiguration <counter xsi:type="IntegerVariable" name/> <start/> <end/>
//          (counts up from start to end, both included);
//        ForEachLoopConfiguration <collection/> <locator/> (list items, or the keys of a map).
//   <break target="loop name"?/>, <continue target=".."?/>   (innermost loop by default)
//   <group><realisation><flow/>
//   <handler><realisation> <flow/> <catch>* <finally><flow/></finally>?
//     catch: [<exception xsi:type="E" name="variable"?/>] <flow/>; without <exception> it
//     catches every exception; "name" stores the exception in a declared exception variable.
//   <throw><realisation><exception xsi:type=term/>
//   <return/> ends the procedure; <terminate/> ends the run as if "main" returned.
//
// Actions (xsi:type of the action's realisation):
//   Assignment <result xsi:type="XVariable" name/> <term/>
//   ProcedureCall procedure="name" <arguments> <inArg param><term/>, <outArg param><variable/>,
//     <inoutArg param><variable/>. Calls nest at most MaxCallDepth deep.
//   ListAppendItems <list xsi:type="ListVariable"/> <items> terms </items>
//
// Terms (xsi:type of a term element; operand element names in brackets):
//   BooleanLiteral, IntegerLiteral, FloatLiteral, StringLiteral, ByteFieldLiteral value="..";
//   ListLiteral [<itemType/>] <items><item/>*</items>; MapLiteral [<keyType/>] [<itemType/>]
//     <items><item><key/><value/></item>*</items>
//   XValue valueOf="name" [<path> <stepByIndex/> | <stepByName/> ...] for X in Boolean,
//     Integer, Float, String, ByteField, List, Map, Exception. Variables (assignment targets)
//     are XVariable name=".." with the same path. A path into a list needs an index in range, a
//     map read needs the key (else OutOfBoundsException); a map write adds the key.
//   Add, Subtract, Multiply, Divide (2 or more [numeral]); Modulo (2); Negate, AbsoluteValue (1):
//     Integer when every operand is, else Float; overflow and division by zero throw
//     ArithmeticException.
//   IsEqual, IsNotEqual, IsLess, IsLessOrEqual, IsGreater, IsGreaterOrEqual (2 [term]):
//     numbers compare by value, strings bytewise; equality also for other equal types.
//   LogicAnd, LogicOr (2 or more [term], short-circuit), LogicXor (2), LogicNot (1).
//   StringConcatenate (1 or more [string]), LengthOfString [string], ToUpper, ToLower [string]
//     (ASCII letters), SubString [string] [index] [length]?, IndexOf [string] [subString]
//     (-1 when absent); positions count Unicode code points.
//   ToString, ToInteger, ToFloat, ToBoolean [term]  (bad text: TypeMismatchException)
//   ListLength [list], MapLength [map], ListContainsValue [list] [value],
//     MapContainsKey [map] [key]
//   UserExceptionCreate [qualifier] [text]; ExceptionQualifier, ExceptionText [exception]
//
// Exception types: Exception (every one), UserException, OutOfBoundsException,
// TypeMismatchException, ArithmeticException, InvalidReferenceException; in SelvaNamespace:
// HostException, DiagComException, FlashException, PersistenceException. An exception that
// leaves "main" fails Run with OTXRuntimeException("Uncaught <type>", "<qualifier>: <text>
// (at <node>)").
//
// Extension actions (SelvaNamespace; their operand elements may be in either namespace):
//   WriteLog [level]? [message]           -> event {"event":"log","level":l,"text":m}
//                                            (level defaults to "info")
//   ReportProgress [percent]? [message]   -> event {"event":"progress","percent":p,"text":m}
//   Dialog kind=".."? [title]? [message] [answer]?
//       -> event {"event":"dialog","eventId":n,"kind":k,"message":m,"title":t}, then waits
//       until SendEvent brings {"eventId":n,"answer":a}; a goes to the answer variable (checked
//       against its type). kind defaults to "confirm"; n counts from 1 per sequencer.
//   WaitForEvent [timeout]? (ms) [event]? (Map variable) [received]? (Boolean variable)
//       takes the oldest event of SendEvent; on timeout received is false, event untouched.
//   SendEvent queues at most MaxQueuedEvents maps for the run; a run forgets those left over.
//   LoadPersistent [name] [value] [found]?  SavePersistent [name] [value]   (IVormPersistence)
//   ExecuteService [service] [parameters]? [result]?   (OTX::CDiagCom::ExecuteService; result
//       is a Map variable getting {"service","request","response","parameters"})
//   SendRaw [request] [response]          (ByteField term and variable; CDiagCom::SendRaw)
//   ReadBatteryVoltage [result]           (Integer variable, millivolts of the selected module)
//   GetFlashSessions [result]             (List variable; OTX::CFlindor::GetSessions)
//   ReadFlashBlock [session] [block] [result]  (ByteField variable; CFlindor::ReadDataBlock)
//   A missing service object or a failure of one throws the matching extension exception.
//   The file store handed to the sequencer is kept but no action uses it.
//
// Control: "cancel" stops the run at its next node, loop turn or wait (Run throws
// OTXRuntimeException "Cancelled"; finally flows do not run); "stop" pauses before the next
// node (event {"event":"status","state":"paused","node":id}) and "run" resumes it
// ({"event":"status","state":"running"}); stopOnEntry starts paused. Each answers
// {"state": "idle"|"running"|"paused"|"cancelled"}; any other action throws. The data is unused.
// A cancel or stop given before Run applies to the next run. Run returns the map of out- and
// inout-parameters and then releases the host interface (the host usually holds the sequencer).
#include <cstddef>

namespace selvaotx {

inline constexpr const char* OtxNamespace = "http://iso.org/OTX/1.0.0";
inline constexpr const char* StringUtilNamespace = "http://iso.org/OTX/1.0.0/StringUtil";
inline constexpr const char* SelvaNamespace = "urn:vorm:selvaotx:1.0";
inline constexpr const char* XsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";

inline constexpr std::size_t MaxDocumentBytes = 16u * 1024 * 1024;
inline constexpr int MaxCallDepth = 100;
// Events of SendEvent that wait for the run; one more is refused.
inline constexpr std::size_t MaxQueuedEvents = 256;

}  // namespace selvaotx
