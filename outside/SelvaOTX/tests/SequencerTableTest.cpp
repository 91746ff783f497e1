// One row per element kind: each runs a small OTX document through CreateSequencer and Run with
// the fakes of the test kit, and compares the result map (or the failure) and the events.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "outside/SelvaOTX/Sequencer.h"
#include "outside/SelvaOTX/tests/SelvaTestKit.h"

namespace {

using namespace selvatest;
using namespace selvatest::otx;

// Tells where a row ends: with a result, in CreateSequencer, or in Run with one of two exception
// types. OTXSequenceException stands for input that does not fit the document, OTXRuntimeException
// for a flow that failed on its way.
enum class Expect { Result, LoadError, RunSequenceError, RunError };

// The rows use designated initialisers, which must follow the order of these fields. A field that
// is left out keeps its default, so a row names just what it needs.
struct Row {
    // Also becomes the name of the test through rowName, so it must stay unique when all but
    // letters and digits are replaced by '_'.
    const char* name = "";
    std::string document{};
    std::string params = "{}";
    Expect expect = Expect::Result;
    // A result is compared as a whole, so the order of its keys and the form of its numbers (2.0,
    // not 2) count.
    std::string expected{};             // the result as JSON, or a text that the failure contains
    // An empty list means no check at all, not that no event is expected.
    std::vector<std::string> events{};  // when not empty: every event but status ones, as JSON
    std::string context = "{}";
    // As this is JSON, a text needs quotes of its own: "yes" with them is the String yes.
    std::string answer{};  // JSON of the answer the host gives to each dialog
    std::string queued{};  // JSON of an event sent before the run
};

// s with the first `from` replaced by `to`.
std::string edit(std::string s, const std::string& from, const std::string& to) {
    // If `from` is missing, s comes back unchanged without a sign, and the row would then test the
    // plain document. Only the first match is replaced, so `from` must be specific enough to hit
    // the outermost element.
    const auto at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// Declarations and terms in short.
std::string param(const std::string& kind, const std::string& name, const std::string& t,
                  const std::string& init = "") {
    // An empty init stands for none, and the declaration then gets the default of its type.
    return decl(kind, name, type(t, init));
}
std::string out(const std::string& name, const std::string& t) { return param("outParam", name, t); }
std::string variable(const std::string& name, const std::string& t, const std::string& init = "") {
    return param("variable", name, t, init);
}
// Without items the init element is left out altogether, which gives an empty list.
std::string listOfInt(const std::string& items = "") {
    return "<dataType xsi:type=\"List\"><itemType xsi:type=\"Integer\"/>" +
           (items.empty() ? std::string() : "<init>" + items + "</init>") + "</dataType>";
}
std::string item(const std::string& t, const std::string& v) { return lit("item", t, v); }
// The second argument is the name of the element around the literal. It depends on the place:
// operands of arithmetic are "numeral", parts of text "string", plain terms "term".
std::string I(const std::string& v, const std::string& el = "term") { return lit(el, "Integer", v); }
std::string F(const std::string& v, const std::string& el = "term") { return lit(el, "Float", v); }
std::string S(const std::string& v, const std::string& el = "term") { return lit(el, "String", v); }
std::string B(const std::string& v, const std::string& el = "term") { return lit(el, "Boolean", v); }
// Indexes count from 0. Steps can be put one after the other to go deeper into nested containers.
std::string index(const std::string& i) { return lit("stepByIndex", "Integer", i); }
std::string key(const std::string& k) { return lit("stepByName", "String", k); }
std::string flow(const std::string& nodes) { return "<flow>" + nodes + "</flow>"; }
// An empty `otherwise` leaves the else element out, so this cannot build a branch with an empty
// else.
std::string branch(const std::string& condition, const std::string& then, const std::string& otherwise = "") {
    return "<branch><realisation><if>" + condition + flow(then) + "</if>" +
           (otherwise.empty() ? "" : "<else>" + flow(otherwise) + "</else>") + "</realisation></branch>";
}
// attrs goes right behind the tag name and must therefore start with a space, as in "
// name=\"outer\"".
std::string whileLoop(const std::string& test, const std::string& body, const std::string& attrs = "") {
    return "<loop" + attrs + "><realisation><configuration xsi:type=\"WhileLoopConfiguration\">" + test +
           "</configuration>" + flow(body) + "</realisation></loop>";
}
// The counter must be declared by the caller. Both bounds are part of the loop: from 1 to 3 gives
// three rounds.
std::string forLoop(const std::string& counter, const std::string& from, const std::string& to, const std::string& body,
                    const std::string& attrs = "") {
    return "<loop" + attrs + "><realisation><configuration xsi:type=\"ForLoopConfiguration\">" +
           var("counter", "Integer", counter) + I(from, "start") + I(to, "end") + "</configuration>" + flow(body) +
           "</realisation></loop>";
}
// `catches` holds finished catch elements, one after the other, and may be empty when there is
// just a finally.
std::string handler(const std::string& body, const std::string& catches, const std::string& finally = "") {
    return "<handler><realisation>" + flow(body) + catches +
           (finally.empty() ? "" : "<finally>" + flow(finally) + "</finally>") + "</realisation></handler>";
}
// With an empty name the exception is caught but not stored. A name must belong to a declared
// variable of a fitting exception type.
std::string catchOf(const std::string& t, const std::string& name, const std::string& body) {
    return "<catch><exception xsi:type=\"" + t + "\"" + (name.empty() ? "" : " name=\"" + name + "\"") + "/>" +
           flow(body) + "</catch>";
}
// The id turns up in the failure text when nothing catches the exception, as "throw 't1'".
std::string throwUser(const std::string& q, const std::string& text, const std::string& id = "t1") {
    return "<throw id=\"" + id + "\"><realisation>" +
           term("exception", "UserExceptionCreate", S(q, "qualifier") + S(text, "text")) + "</realisation></throw>";
}
// `part` must be an element named "string", as it becomes the second operand of the concatenation.
std::string concatTo(const std::string& name, const std::string& part) {
    return assign("String", name, term("term", "StringConcatenate", val("string", "String", name) + part));
}
std::string increment(const std::string& name) {
    return assign("Integer", name, term("term", "Add", val("numeral", "Integer", name) + I("1", "numeral")));
}

// Gives the local variables l = [1,2,3] and m = {"a":1}. Several rows work out their expected
// numbers from these values, so a change here changes those too.
std::string containers() {
    return decl("variable", "l", listOfInt(item("Integer", "1") + item("Integer", "2") + item("Integer", "3"))) +
           decl("variable", "m",
                "<dataType xsi:type=\"Map\"><keyType xsi:type=\"String\"/><itemType xsi:type=\"Integer\"/>"
                "<init><item>" +
                    S("a", "key") + I("1", "value") + "</item></init></dataType>");
}

// Has each kind of parameter once or more: sum gets a + b, and acc keeps the caller's text with
// "!" put behind it.
std::string adder() {
    return procedure(
        "add",
        param("inParam", "a", "Integer") + param("inParam", "b", "Integer") + out("sum", "Integer") +
            param("inoutParam", "acc", "String"),
        "",
        assign("Integer", "sum", term("term", "Add", val("numeral", "Integer", "a") + val("numeral", "Integer", "b"))) +
            concatTo("acc", S("!", "string")));
}

// Works out n! by calling itself. For n = 1 or less r is 1. Otherwise the call with n - 1 writes
// its r into r2, and r becomes n * r2: for n = 3 the inner call gives 2 and the result is 6. r2 is
// a local variable, so each level of the recursion has its own.
std::string factorial() {
    return procedure(
        "fact", param("inParam", "n", "Integer") + out("r", "Integer"), variable("r2", "Integer"),
        branch(term("condition", "IsLessOrEqual", val("term", "Integer", "n") + I("1")), assign("Integer", "r", I("1")),
               edit(action("ProcedureCall",
                           "<arguments><inArg param=\"n\">" +
                               term("term", "Subtract", val("numeral", "Integer", "n") + I("1", "numeral")) +
                               "</inArg><outArg param=\"r\">" + var("variable", "Integer", "r2") +
                               "</outArg></arguments>"),
                    "xsi:type=\"ProcedureCall\"", "xsi:type=\"ProcedureCall\" procedure=\"fact\"") +
                   assign("Integer", "r",
                          term("term", "Multiply", val("numeral", "Integer", "n") + val("numeral", "Integer", "r2")))));
}

void declarationRows(std::vector<Row>& r) {
    // Declarations and assignment.
    r.push_back({.name = "simple types",
                 .document = document(
                     out("b", "Boolean") + out("i", "Integer") + out("f", "Float") + out("s", "String") +
                         out("bf", "ByteField"),
                     param("constant", "C", "Integer", "7") + variable("x", "Integer") +
                         variable("t", "String", "h\xC3\xA9llo") + variable("flag", "Boolean", "false"),
                     assign("Boolean", "b", term("term", "LogicNot", val("term", "Boolean", "flag"))) +
                         assign("Integer", "i",
                                term("term", "Add", val("numeral", "Integer", "C") + val("numeral", "Integer", "x"))) +
                         assign("Float", "f", F("2.5")) + assign("String", "s", val("term", "String", "t")) +
                         assign("ByteField", "bf", lit("term", "ByteField", "0a1B"))),
                 .expected = R"({"b":true,"bf":"0A1B","f":2.5,"i":7,"s":"héllo"})"});
    // Out-parameters that the flow does not write still appear in the result. The Float default
    // prints as 0.0, which keeps it apart from the Integer 0.
    r.push_back(
        {.name = "defaults without init",
         .document = document(out("b", "Boolean") + out("i", "Integer") + out("f", "Float") + out("s", "String") +
                                  out("bf", "ByteField") + decl("outParam", "l", listOfInt()) +
                                  decl("outParam", "m", "<dataType xsi:type=\"Map\"/>"),
                              "", ""),
         .expected = R"({"b":false,"bf":"","f":0.0,"i":0,"l":[],"m":{},"s":""})"});
    r.push_back({.name = "no out parameters gives an empty map", .document = document("", "", ""), .expected = "{}"});
    // n and k are read before the writes, so n = l[1] = 2 and k = m["a"] = 1. Then l[0] becomes
    // 10, and writing m["b"] adds a key that was not there. lout and mout are read last and show
    // both changes.
    r.push_back(
        {.name = "containers(), literals and paths",
         .document = document(
             out("n", "Integer") + out("k", "Integer") + decl("outParam", "lout", listOfInt()) +
                 decl("outParam", "lo", "<dataType xsi:type=\"List\"/>") +
                 decl("outParam", "mo", "<dataType xsi:type=\"Map\"/>") +
                 decl("outParam", "mout", "<dataType xsi:type=\"Map\"><itemType xsi:type=\"Integer\"/></dataType>"),
             containers(),
             assign("Integer", "n", val("term", "Integer", "l", index("1"))) +
                 assign("Integer", "k", val("term", "Integer", "m", key("a"))) +
                 assign("List", "lo",
                        term("term", "ListLiteral",
                             "<items>" + item("Integer", "4") + item("Integer", "5") + "</items>")) +
                 assign("Map", "mo",
                        term("term", "MapLiteral",
                             "<items><item>" + S("x", "key") + S("y", "value") + "</item></items>")) +
                 assign("Integer", "l", I("10"), index("0")) + assign("Integer", "m", I("2"), key("b")) +
                 assign("List", "lout", val("term", "List", "l")) + assign("Map", "mout", val("term", "Map", "m"))),
         .expected = R"({"k":1,"lo":[4,5],"lout":[10,2,3],"mo":{"x":"y"},"mout":{"a":1,"b":2},"n":2})"});
    // The path "inner", "k2" goes through a map inside a map. Its last key does not exist yet and
    // is created, while the entry "k" beside it stays as it was.
    r.push_back({.name = "nested paths into untyped containers()",
                 .document = document(out("s", "String") + decl("outParam", "m", "<dataType xsi:type=\"Map\"/>"), "",
                                      assign("Map", "m",
                                             term("term", "MapLiteral",
                                                  "<items><item>" + S("inner", "key") +
                                                      term("value", "MapLiteral",
                                                           "<itemType xsi:type=\"String\"/><items><item>" +
                                                               S("k", "key") + S("v", "value") + "</item></items>") +
                                                      "</item></items>")) +
                                          assign("String", "m", S("w"), key("inner") + key("k2")) +
                                          assign("String", "s", val("term", "String", "m", key("inner") + key("k")))),
                 .expected = R"({"m":{"inner":{"k":"v","k2":"w"}},"s":"v"})"});
}

void termRows(std::vector<Row>& r) {
    // Terms.
    r.push_back(
        {.name = "arithmetic",
         .document = document(
             decl("outParam", "v", "<dataType xsi:type=\"List\"/>"), "",
             assign("List", "v",
                    term("term", "ListLiteral",
                         "<items>" + term("item", "Add", I("1", "numeral") + I("2", "numeral") + I("3", "numeral")) +
                             term("item", "Subtract", I("10", "numeral") + I("3", "numeral") + I("2", "numeral")) +
                             term("item", "Multiply", I("2", "numeral") + F("2.5", "numeral")) +
                             term("item", "Divide", I("7", "numeral") + I("2", "numeral")) +
                             term("item", "Divide", F("7", "numeral") + I("2", "numeral")) +
                             term("item", "Modulo", I("-7", "numeral") + I("3", "numeral")) +
                             term("item", "Negate", I("5", "numeral")) +
                             term("item", "AbsoluteValue", F("-2.5", "numeral")) + "</items>"))),
         .expected = "{\"v\":[6,5,5.0,3,3.5,-1,-5,2.5]}"});
    auto cmp = [](const std::string& op, const std::string& a, const std::string& b) {
        return term("item", op, a + b);
    };
    // Integer and Float are compared by value: 1 equals 1.0, and 1 is not at least 1.5, which is
    // the one false in the list. Strings have an order, and ByteFields are equal when their bytes
    // are.
    r.push_back({.name = "comparison",
                 .document = document(
                     decl("outParam", "v", "<dataType xsi:type=\"List\"/>"), "",
                     assign("List", "v",
                            term("term", "ListLiteral",
                                 "<items>" + cmp("IsEqual", I("1"), F("1.0")) + cmp("IsNotEqual", S("a"), S("b")) +
                                     cmp("IsLess", I("1"), I("2")) + cmp("IsLessOrEqual", I("2"), I("2")) +
                                     cmp("IsGreater", S("b"), S("a")) + cmp("IsGreaterOrEqual", I("1"), F("1.5")) +
                                     cmp("IsEqual", lit("term", "ByteField", "01"), lit("term", "ByteField", "01")) +
                                     "</items>"))),
                 .expected = R"({"v":[true,true,true,true,true,false,true]})"});
    // Divides by zero when it is evaluated, so it makes the run fail if the logic does not stop
    // before it. It passes the type check at load, as Integer is compared with Integer.
    const std::string failing =
        term("term", "IsEqual", term("term", "Divide", I("1", "numeral") + I("0", "numeral")) + I("1"));
    // The last two items are the short-circuit cases: a false first operand settles LogicAnd, a
    // true one settles LogicOr, and the failing operand must be left alone.
    r.push_back({.name = "logic with short-circuit",
                 .document = document(decl("outParam", "v", "<dataType xsi:type=\"List\"/>"), "",
                                      assign("List", "v",
                                             term("term", "ListLiteral",
                                                  "<items>" + term("item", "LogicAnd", B("true") + B("false")) +
                                                      term("item", "LogicOr", B("false") + B("true")) +
                                                      term("item", "LogicXor", B("true") + B("true")) +
                                                      term("item", "LogicNot", B("false")) +
                                                      term("item", "LogicAnd", B("false") + failing) +
                                                      term("item", "LogicOr", B("true") + failing) + "</items>"))),
                 .expected = R"({"v":[false,true,false,true,false,true]})"});
    auto str = [](const std::string& op, const std::string& body) { return term("item", op, body); };
    // Lengths and indexes count characters, not bytes: "aüc" has four bytes in UTF-8 but the
    // length 3. SubString of "hällo" from 1 with length 3 is "äll", and without a length it runs
    // to the end. IndexOf gives -1 when nothing is found. The literal is split before its "c"
    // because a hex escape in C++ takes in each hex digit that follows, and c is one.
    r.push_back(
        {.name = "string terms",
         .document = document(
             decl("outParam", "v", "<dataType xsi:type=\"List\"/>"), "",
             assign("List", "v",
                    term("term", "ListLiteral",
                         "<items>" +
                             str("StringConcatenate", S("a", "string") + S("\xC3\xBC", "string") + S("c", "string")) +
                             str("LengthOfString", S("a\xC3\xBC"
                                                     "c",
                                                     "string")) +
                             str("ToUpper", S("abC", "string")) + str("ToLower", S("AbC", "string")) +
                             str("SubString", S("h\xC3\xA4llo", "string") + I("1", "index") + I("3", "length")) +
                             str("SubString", S("h\xC3\xA4llo", "string") + I("2", "index")) +
                             str("IndexOf", S("h\xC3\xA4llo", "string") + S("l", "subString")) +
                             str("IndexOf", S("x", "string") + S("y", "subString")) + "</items>"))),
         .expected = R"({"v":["aüc",3,"ABC","abc","äll","llo",2,-1]})"});
    // The prefix is bound on the term element itself, so the type must be looked up by the
    // namespace in scope there. The same term without a prefix works as well, as the row before
    // shows.
    r.push_back(
        {.name = "string terms of the StringUtil namespace",
         .document = document(out("s", "String"), "",
                              assign("String", "s",
                                     "<term xmlns:su=\"http://iso.org/OTX/1.0.0/StringUtil\" xsi:type=\"su:ToUpper\">" +
                                         S("x", "string") + "</term>")),
         .expected = R"({"s":"X"})"});
    // ToInteger drops the fraction of 2.9 instead of rounding it. ToFloat of 3 prints as 3.0, so
    // the change of type can be seen in the result.
    r.push_back(
        {.name = "conversions",
         .document = document(decl("outParam", "v", "<dataType xsi:type=\"List\"/>"), "",
                              assign("List", "v",
                                     term("term", "ListLiteral",
                                          "<items>" + str("ToString", I("42")) + str("ToString", B("true")) +
                                              str("ToInteger", S("-17")) + str("ToInteger", F("2.9")) +
                                              str("ToFloat", S("1.5")) + str("ToFloat", I("3")) +
                                              str("ToBoolean", S("true")) + str("ToBoolean", I("0")) + "</items>"))),
         .expected = R"({"v":["42","true",-17,2,1.5,3.0,true,false]})"});
    // The append comes first, so the terms see five items and find the new 5. The map keeps its
    // single entry, which gives mn = 1 and no key "z".
    r.push_back(
        {.name = "collection terms and ListAppendItems",
         .document = document(
             decl("outParam", "lout", listOfInt()) + out("n", "Integer") + out("c1", "Boolean") + out("c2", "Boolean") +
                 out("mn", "Integer"),
             containers(),
             action("ListAppendItems",
                    var("list", "List", "l") + "<items>" + item("Integer", "4") + item("Integer", "5") + "</items>") +
                 assign("Integer", "n", term("term", "ListLength", val("list", "List", "l"))) +
                 assign("Boolean", "c1",
                        term("term", "ListContainsValue", val("list", "List", "l") + I("5", "value"))) +
                 assign("Boolean", "c2", term("term", "MapContainsKey", val("map", "Map", "m") + S("z", "key"))) +
                 assign("Integer", "mn", term("term", "MapLength", val("map", "Map", "m"))) +
                 assign("List", "lout", val("term", "List", "l"))),
         .expected = R"({"c1":true,"c2":false,"lout":[1,2,3,4,5],"mn":1,"n":5})"});
}

void nodeRows(std::vector<Row>& r) {
    // Nodes.
    const std::string branches = document(
        param("inParam", "x", "Integer") + out("r", "String"), "",
        "<branch id=\"b1\"><realisation><if>" + term("condition", "IsLess", val("term", "Integer", "x") + I("0")) +
            flow(assign("String", "r", S("negative"))) + "</if><elseif>" +
            term("condition", "IsEqual", val("term", "Integer", "x") + I("0")) +
            flow(assign("String", "r", S("zero"))) + "</elseif><else>" + flow(assign("String", "r", S("positive"))) +
            "</else></realisation></branch>");
    r.push_back(
        {.name = "branch if", .document = branches, .params = R"({"x":-5})", .expected = R"({"r":"negative"})"});
    // 0 fails the first condition, so the elseif is tried; its flow runs and the else is skipped.
    r.push_back({.name = "branch elseif", .document = branches, .params = R"({"x":0})", .expected = R"({"r":"zero"})"});
    r.push_back(
        {.name = "branch else", .document = branches, .params = R"({"x":3})", .expected = R"({"r":"positive"})"});
    // The first loop tests before each round and stops at i = 5. The second has a test that is
    // false from the start but comes after the body, so the body runs once and j is 1.
    r.push_back(
        {.name = "while loops, pre- and post-tested",
         .document = document(out("i", "Integer") + out("j", "Integer"), "",
                              whileLoop(term("test", "IsLess", val("term", "Integer", "i") + I("5")), increment("i")) +
                                  edit(whileLoop(B("false", "test"), increment("j")), "WhileLoopConfiguration\"",
                                       "WhileLoopConfiguration\" isPostTested=\"true\"")),
         .expected = R"({"i":5,"j":1})"});
    // Even numbers are skipped by the continue, and 9 is the first odd number above 7 and ends the
    // loop. What is left is 1 + 3 + 5 + 7 = 16. 8 is even and so never gets as far as the break.
    r.push_back(
        {.name = "for loop with break and continue",
         .document = document(
             out("sum", "Integer"), variable("i", "Integer"),
             forLoop(
                 "i", "1", "10",
                 branch(term("condition", "IsEqual",
                             term("term", "Modulo", val("numeral", "Integer", "i") + I("2", "numeral")) + I("0")),
                        "<continue/>") +
                     branch(term("condition", "IsGreater", val("term", "Integer", "i") + I("7")), "<break/>") +
                     assign("Integer", "sum",
                            term("term", "Add", val("numeral", "Integer", "sum") + val("numeral", "Integer", "i"))))),
         .expected = R"({"sum":16})"});
    // In the first pair the jump at b = 2 goes on with the next a, so just b = 1 is counted and
    // count is 3. A continue of the inner loop would count b = 3 too and give 6. In the second
    // pair the break leaves both loops in the first round, and the counter a keeps its 1.
    r.push_back(
        {.name = "continue and break of a named outer loop",
         .document = document(
             out("count", "Integer") + out("last", "Integer"), variable("a", "Integer") + variable("b", "Integer"),
             forLoop("a", "1", "3",
                     forLoop("b", "1", "3",
                             branch(term("condition", "IsEqual", val("term", "Integer", "b") + I("2")),
                                    "<continue target=\"outer\"/>") +
                                 increment("count")),
                     " name=\"outer\"") +
                 forLoop("a", "1", "3", forLoop("b", "1", "3", "<break target=\"outer2\"/>"), " name=\"outer2\"") +
                 assign("Integer", "last", val("term", "Integer", "a"))),
         .expected = R"({"count":3,"last":1})"});
    // Over a map the locator gets the keys, not the values, and in the order "a", "b". The entry
    // "b" is added first so that there is an order to see. The list gives 1 + 2 + 3 = 6.
    r.push_back(
        {.name = "for-each over a list and the keys of a map",
         .document = document(
             out("sum", "Integer") + out("keys", "String"),
             containers() + variable("x", "Integer") + variable("k", "String"),
             assign("Integer", "m", I("2"), key("b")) +
                 "<loop><realisation><configuration xsi:type=\"ForEachLoopConfiguration\">" +
                 val("collection", "List", "l") + var("locator", "Integer", "x") + "</configuration>" +
                 flow(assign("Integer", "sum",
                             term("term", "Add", val("numeral", "Integer", "sum") + val("numeral", "Integer", "x")))) +
                 "</realisation></loop>" + "<loop><realisation><configuration xsi:type=\"ForEachLoopConfiguration\">" +
                 val("collection", "Map", "m") + var("locator", "String", "k") + "</configuration>" +
                 flow(concatTo("keys", val("string", "String", "k"))) + "</realisation></loop>"),
         .expected = R"({"keys":"ab","sum":6})"});
    // r would be "disabled" if the disabled action ran, and "after" if the return did not end the
    // procedure. A return inside main still gives the out-parameters as the result.
    r.push_back(
        {.name = "group, return and a disabled node",
         .document = document(out("r", "String"), "",
                              "<group id=\"g\"><realisation>" + flow(assign("String", "r", S("group"))) +
                                  "</realisation></group>" +
                                  edit(assign("String", "r", S("disabled")), "<action>", "<action disabled=\"true\">") +
                                  "<return id=\"ret\"/>" + assign("String", "r", S("after"))),
         .expected = R"({"r":"group"})"});
    // The throw skips the rest of its flow. The first catch does not fit the type and is passed
    // over, the second stores the exception in e, and the finally runs after it.
    r.push_back(
        {.name = "throw, catch by type, finally",
         .document = document(
             out("q", "String") + out("t", "String") + out("f", "Boolean"),
             decl("variable", "e", "<dataType xsi:type=\"UserException\"/>"),
             handler(
                 throwUser("Q1", "boom") + assign("String", "q", S("not reached")),
                 catchOf("ArithmeticException", "", assign("String", "q", S("wrong catch"))) +
                     catchOf(
                         "UserException", "e",
                         assign("String", "q", term("term", "ExceptionQualifier", val("exception", "Exception", "e"))) +
                             assign("String", "t", term("term", "ExceptionText", val("exception", "Exception", "e")))),
                 assign("Boolean", "f", B("true")))),
         .expected = R"({"f":true,"q":"Q1","t":"boom"})"});
    // The inner handler has no fitting catch, yet its finally must run before the outer handler
    // catches the exception by the base type Exception.
    r.push_back({.name = "an exception passes a handler without its type, finally runs",
                 .document = document(
                     out("outer", "String") + out("innerFinally", "Boolean"),
                     decl("variable", "e", "<dataType xsi:type=\"Exception\"/>"),
                     handler(handler(throwUser("Q2", "inner"), catchOf("ArithmeticException", "", ""),
                                     assign("Boolean", "innerFinally", B("true"))),
                             catchOf("Exception", "e",
                                     assign("String", "outer",
                                            term("term", "ExceptionText", val("exception", "Exception", "e")))))),
                 .expected = R"({"innerFinally":true,"outer":"inner"})"});
    // Each handler adds one piece to s, so the result shows which exceptions came and in which
    // order: index 5 in a list of three, a division by zero, a text that is no number, and a
    // missing key. The qualifier is the type's name without "Exception". The last catch names no
    // type and takes whatever comes.
    r.push_back(
        {.name = "exceptions of terms are caught by their type",
         .document = document(
             out("s", "String"),
             containers() + variable("x", "Integer") + decl("variable", "e", "<dataType xsi:type=\"Exception\"/>"),
             handler(assign("Integer", "x", val("term", "Integer", "l", index("5"))),
                     catchOf("OutOfBoundsException", "e",
                             concatTo("s", term("string", "ExceptionQualifier", val("exception", "Exception", "e"))))) +
                 handler(
                     assign("Integer", "l", term("term", "Divide", I("1", "numeral") + I("0", "numeral")), index("0")),
                     catchOf("ArithmeticException", "e",
                             concatTo("s", term("string", "ExceptionQualifier", val("exception", "Exception", "e"))))) +
                 handler(
                     assign("Integer", "l", term("term", "ToInteger", S("x1")), index("0")),
                     catchOf("TypeMismatchException", "e",
                             concatTo("s", term("string", "ExceptionQualifier", val("exception", "Exception", "e"))))) +
                 handler(assign("Integer", "l", val("term", "Integer", "m", key("none")), index("0")),
                         "<catch>" + flow(concatTo("s", S("+", "string"))) + "</catch>")),
         .expected = R"({"s":"OutOfBoundsArithmeticTypeMismatch+"})"});
    // The values come back into the variables of the caller: sum into r (2 + 3 = 5) and acc into
    // hi, which becomes "hi!". The second call takes the recursion down to n = 1 and brings 120
    // back into f.
    r.push_back({.name = "procedure calls with in, out and inout arguments, recursion",
                 .document = document(
                     out("r", "Integer") + out("s", "String") + out("f", "Integer"), variable("hi", "String", "hi"),
                     "<action id=\"call1\"><realisation xsi:type=\"ProcedureCall\" procedure=\"add\"><arguments>"
                     "<inArg param=\"a\">" +
                         I("2") + "</inArg><inArg param=\"b\">" + I("3") + "</inArg><outArg param=\"sum\">" +
                         var("variable", "Integer", "r") + "</outArg><inoutArg param=\"acc\">" +
                         var("variable", "String", "hi") + "</inoutArg></arguments></realisation></action>" +
                         assign("String", "s", val("term", "String", "hi")) +
                         "<action><realisation xsi:type=\"ProcedureCall\" procedure=\"fact\"><arguments>"
                         "<inArg param=\"n\">" +
                         I("5") + "</inArg><outArg param=\"r\">" + var("variable", "Integer", "f") +
                         "</outArg></arguments></realisation></action>",
                     adder() + factorial()),
                 .expected = R"({"f":120,"r":5,"s":"hi!"})"});
    // Unlike a return, terminate also ends the calling procedure, so r stays 1. The run counts as
    // ended normally and still gives its result.
    r.push_back(
        {.name = "terminate in a called procedure ends the run",
         .document = document(out("r", "Integer"), "",
                              assign("Integer", "r", I("1")) +
                                  "<action><realisation xsi:type=\"ProcedureCall\" procedure=\"stop\"/></action>" +
                                  assign("Integer", "r", I("2")),
                              procedure("stop", "", "", "<terminate/>")),
         .expected = R"({"r":1})"});
    // vin comes from the context and replaces its init "none". mileage is missing there and keeps
    // its init 7. factor is given as the Integer 2 and becomes the Float 2.0. The entry "other"
    // fits no declaration and is ignored. Writing the state variable sends the state event.
    r.push_back({.name = "context and state variables",
                 .document = document(
                     out("v", "String") + out("m", "Integer") + out("z", "Float"), "",
                     assign("String", "v", val("term", "String", "vin")) +
                         assign("Integer", "m", val("term", "Integer", "mileage")) +
                         assign("Float", "z", val("term", "Float", "factor")) + assign("Integer", "st", I("5")),
                     "",
                     param("context", "vin", "String", "none") + param("context", "mileage", "Integer", "7") +
                         param("context", "factor", "Float") + param("state", "st", "Integer")),
                 .expected = R"({"m":7,"v":"ABC","z":2.0})",
                 .events = {R"({"event":"state","name":"st","value":5})"},
                 .context = R"({"vin":"ABC","factor":2,"other":true})"});
    // The parameter map is fitted to the declared types: 2 becomes 2.0, and a String of hex digits
    // becomes a ByteField. d is not given and takes its init 9. s is an inout parameter and so is
    // part of the result even though the flow does not touch it.
    r.push_back(
        {.name = "in-parameters from the parameter map",
         .document = document(
             param("inParam", "a", "Float") + param("inParam", "bf", "ByteField") + decl("inParam", "l", listOfInt()) +
                 param("inoutParam", "s", "String", "x") + param("inParam", "d", "Integer", "9") + out("ao", "Float") +
                 out("bfo", "ByteField") + decl("outParam", "lo", listOfInt()) + out("do", "Integer"),
             "",
             assign("Float", "ao", val("term", "Float", "a")) +
                 assign("ByteField", "bfo", val("term", "ByteField", "bf")) +
                 assign("List", "lo", val("term", "List", "l")) + assign("Integer", "do", val("term", "Integer", "d"))),
         .params = R"({"a":2,"bf":"0aff","l":[1,2],"s":"y"})",
         .expected = R"({"ao":2.0,"bfo":"0AFF","do":9,"lo":[1,2],"s":"y"})"});
}

void actionRows(std::vector<Row>& r) {
    // Extension actions.
    r.push_back(
        {.name = "WriteLog and ReportProgress",
         .document = document("", "",
                              action("s:WriteLog", S("hello", "message")) +
                                  action("s:WriteLog", S("warn", "s:level") + S("w", "s:message")) +
                                  action("s:ReportProgress", I("50", "percent") + S("half", "message"))),
         .expected = "{}",
         .events = {R"({"event":"log","level":"info","text":"hello"})", R"({"event":"log","level":"warn","text":"w"})",
                    R"({"event":"progress","percent":50,"text":"half"})"}});
    // The host gives the same answer to both dialogs, but the second has no answer variable and
    // must accept that; c is not written and stays false. The numbers count up from 1. Without a
    // kind the dialog is a "confirm", and a title that is not given is left out of the event.
    r.push_back(
        {.name = "Dialog waits for the answer with its eventId",
         .document = document(out("a", "String") + out("c", "Boolean"), "",
                              edit(action("s:Dialog", S("Vehicle", "title") + S("Enter the mileage", "message") +
                                                          var("answer", "String", "a")),
                                   "xsi:type=\"s:Dialog\"", "xsi:type=\"s:Dialog\" kind=\"input\"") +
                                  action("s:Dialog", S("Sure?", "message"))),
         .expected = R"({"a":"yes","c":false})",
         .events = {R"({"event":"dialog","eventId":1,"kind":"input","message":"Enter the mileage","title":"Vehicle"})",
                    R"({"event":"dialog","eventId":2,"kind":"confirm","message":"Sure?"})"},
         .answer = R"("yes")"});
    // The first wait finds the queued event and needs no timeout. The second finds the queue empty
    // and ends by its timeout with r2 false. It names the same variable ev, which must keep the
    // first event.
    r.push_back(
        {.name = "WaitForEvent takes a queued event or times out",
         .document = document(
             decl("outParam", "ev", "<dataType xsi:type=\"Map\"/>") + out("r1", "Boolean") + out("r2", "Boolean"), "",
             action("s:WaitForEvent", var("event", "Map", "ev") + var("received", "Boolean", "r1")) +
                 action("s:WaitForEvent",
                        I("10", "timeout") + var("event", "Map", "ev") + var("received", "Boolean", "r2"))),
         .expected = R"({"ev":{"sequenceId":"A","x":1},"r1":true,"r2":false})",
         .queued = R"({"sequenceId":"A","x":1})"});
    // A missing name is no failure: found becomes false and the value variable keeps what it had,
    // here its default 0.
    r.push_back({.name = "SavePersistent and LoadPersistent",
                 .document = document(
                     out("v", "Integer") + out("w", "Integer") + out("f1", "Boolean") + out("f2", "Boolean"), "",
                     action("s:SavePersistent", S("k", "name") + I("42", "value")) +
                         action("s:LoadPersistent",
                                S("k", "name") + var("value", "Integer", "v") + var("found", "Boolean", "f1")) +
                         action("s:LoadPersistent",
                                S("missing", "name") + var("value", "Integer", "w") + var("found", "Boolean", "f2"))),
                 .expected = R"({"f1":true,"f2":false,"v":42,"w":0})"});
    // The result is one map, and the paths reach into its nested "parameters" map and to the
    // "response" beside it. The values come from the kit's fakes. The raw string stops behind the
    // opening quote of the VIN, and the last piece closes that quote and the object.
    r.push_back(
        {.name = "ExecuteService and its response",
         .document =
             document(out("vin", "String") + out("resp", "ByteField") + out("did", "Integer"),
                      decl("variable", "res", "<dataType xsi:type=\"Map\"/>"),
                      action("s:ExecuteService",
                             S("ReadIdentification", "service") +
                                 term("parameters", "MapLiteral",
                                      "<items><item>" + S("x", "key") + I("1", "value") + "</item></items>") +
                                 var("result", "Map", "res")) +
                          assign("String", "vin", val("term", "String", "res", key("parameters") + key("VIN"))) +
                          assign("Integer", "did", val("term", "Integer", "res", key("parameters") + key("DID"))) +
                          assign("ByteField", "resp", val("term", "ByteField", "res", key("response")))),
         .expected = R"({"did":61840,"resp":"62F1905756575A5A5A314A5A5857303030303031","vin":")" + Vin + "\"}"});
    // The request goes out as bytes and the fake's answer comes back as a ByteField, without a
    // service name in between.
    r.push_back({.name = "SendRaw",
                 .document = document(
                     out("r", "ByteField"), "",
                     action("s:SendRaw", lit("request", "ByteField", "22F190") + var("response", "ByteField", "r"))),
                 .expected = R"({"r":"62F190"})"});
    r.push_back(
        {.name = "ReadBatteryVoltage",
         .document = document(out("mv", "Integer"), "", action("s:ReadBatteryVoltage", var("result", "Integer", "mv"))),
         .expected = R"({"mv":12340})"});
    // Each session is a map with its name and the names of its blocks. These two names are what
    // ReadFlashBlock needs to find the bytes.
    r.push_back(
        {.name = "flash sessions and data blocks",
         .document = document(
             decl("outParam", "s", "<dataType xsi:type=\"List\"/>") + out("b", "ByteField"), "",
             action("s:GetFlashSessions", var("result", "List", "s")) +
                 action("s:ReadFlashBlock", S("S1", "session") + S("B1", "block") + var("result", "ByteField", "b"))),
         .expected = R"({"b":"010203","s":[{"blocks":["B1"],"session":"S1"}]})"});
    // The failure of the diagnostic fake arrives in the document as an exception type of the
    // extension, so the catch names it with the prefix. The text of the failure is kept.
    r.push_back({.name = "a failing service throws DiagComException",
                 .document = document(
                     out("t", "String"), decl("variable", "e", "<dataType xsi:type=\"Exception\"/>"),
                     handler(action("s:ExecuteService", S("Nope", "service")),
                             catchOf("s:DiagComException", "e",
                                     assign("String", "t",
                                            term("term", "ExceptionText", val("exception", "Exception", "e")))))),
                 .expected = R"({"t":"Unknown service: Nope"})"});
}

void loadErrorRows(std::vector<Row>& r) {
    // Documents that cannot run.
    auto loadError = [&](const char* name, std::string doc, const char* text) {
        // The text need only be a part of the message, so most rows leave out the path to the
        // element.
        r.push_back({.name = name, .document = std::move(doc), .expect = Expect::LoadError, .expected = text});
    };
    // The message gives the path from the root to the element, with a name or id in brackets where
    // there is one. This row checks that path in full.
    loadError("unknown node", document("", "", "<parallel id=\"p1\"/>"),
              "Unknown node 'parallel' at otx[Test]/procedures/procedure[main]/realisation/flow/parallel[p1]");
    loadError("unknown action", document("", "", action("Wait", "")), "Unknown action 'Wait'");
    // For an action with a prefix the message also names the namespace, since the prefix is the
    // document's own choice.
    loadError("unknown extension action", document("", "", action("s:Sleep", "")),
              "Unknown action 's:Sleep' of namespace 'urn:vorm:selvaotx:1.0'");
    loadError("unknown term", document(out("x", "Integer"), "", assign("Integer", "x", term("term", "Power", ""))),
              "Unknown term 'Power'");
    // Elements that are not known are refused, not skipped, so a document cannot load with a part
    // of it ignored.
    loadError("unknown child element", document(out("x", "Integer"), "", assign("Integer", "x", I("1") + "<extra/>")),
              "Unknown element 'extra'");
    loadError("element of a foreign namespace", document("", "", "<x:node xmlns:x=\"urn:other\"/>"),
              "Element 'node' of unknown namespace 'urn:other'");
    // The imports element is put in front of the first procedures element; even an empty one is
    // refused.
    loadError("imports", edit(document("", "", ""), "<procedures>", "<imports/><procedures>"),
              "Imports of other documents are not supported");
    // The text breaks off before the closing tags, so it fails as XML before any OTX rule is
    // looked at.
    loadError("malformed XML", "<otx xmlns=\"http://iso.org/OTX/1.0.0\"><procedures>", "Malformed OTX document");
    // The entity would place the content of a file in the document. The load must fail in the
    // parse instead.
    loadError("DTD with an external entity",
              "<?xml version=\"1.0\"?><!DOCTYPE otx [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
              "<otx xmlns=\"http://iso.org/OTX/1.0.0\"><procedures>&e;</procedures></otx>",
              "Malformed OTX document");
    // The root has the right name but not the OTX namespace, and the name alone is not enough.
    loadError("not an OTX document", "<otx><procedures/></otx>", "Not an OTX document");
    loadError("missing xsi:type", document(out("x", "Integer"), "", assign("Integer", "x", "<term value=\"1\"/>")),
              "Missing xsi:type of 'term'");
    // The whole text must be a number; the leading 1 is not taken on its own.
    loadError("invalid literal", document(out("x", "Integer"), "", assign("Integer", "x", I("1x"))),
              "Invalid Integer literal '1x'");
    // The item type of the outer literal: its items are lists of Integer. The next two rows use
    // it, and `mixed` breaks it with its second item.
    const std::string listOfInts = "<itemType xsi:type=\"List\"><itemType xsi:type=\"Integer\"/></itemType>";
    const std::string mixed = "<items>" + item("Integer", "1") + item("String", "a") + "</items>";
    // The inner list states no item type and would be valid alone. It fails against the type that
    // the outer literal demands, at load, and the path ends at the outer item rather than at the
    // String inside.
    loadError("list literal item that does not fit the item type",
              document(decl("outParam", "v", "<dataType xsi:type=\"List\"/>"), "",
                       assign("List", "v",
                              term("term", "ListLiteral",
                                   listOfInts + "<items>" + term("item", "ListLiteral", mixed) + "</items>"))),
              "Invalid literal: expected Integer, found String at "
              "otx[Test]/procedures/procedure[main]/realisation/flow/action/realisation/term/items/item");
    // The same check for a map, where the path ends at the value element of the entry.
    loadError("map literal value that does not fit the item type",
              document(decl("outParam", "v", "<dataType xsi:type=\"Map\"/>"), "",
                       assign("Map", "v",
                              term("term", "MapLiteral",
                                   listOfInts + "<items><item>" + S("k", "key") + term("value", "ListLiteral", mixed) +
                                       "</item></items>"))),
              "Invalid literal: expected Integer, found String at "
              "otx[Test]/procedures/procedure[main]/realisation/flow/action/realisation/term/items/item/value");
    // Builds the exception under a given element name, because a list holds it as "item" and a map
    // as "value".
    auto userException = [](const std::string& el) {
        return term(el, "UserExceptionCreate", S("Q", "qualifier") + S("t", "text"));
    };
    // An exception cannot be stored in a container, even when the literal states no item type.
    loadError(
        "list literal of exceptions",
        document(decl("outParam", "v", "<dataType xsi:type=\"List\"/>"), "",
                 assign("List", "v", term("term", "ListLiteral", "<items>" + userException("item") + "</items>"))),
        "A list of exceptions at "
        "otx[Test]/procedures/procedure[main]/realisation/flow/action/realisation/term/items/item");
    loadError("map literal of exceptions",
              document(decl("outParam", "v", "<dataType xsi:type=\"Map\"/>"), "",
                       assign("Map", "v",
                              term("term", "MapLiteral",
                                   "<items><item>" + S("k", "key") + userException("value") + "</item></items>"))),
              "A map of exceptions at "
              "otx[Test]/procedures/procedure[main]/realisation/flow/action/realisation/term/items/item/value");
    // Types are checked at load, so "1" is not turned into a number. A document must use ToInteger
    // for that.
    loadError("type error: String to Integer", document(out("x", "Integer"), "", assign("Integer", "x", S("1"))),
              "Expected a term of type Integer, found String");
    // The type written at the use of a variable must agree with its declaration. Here s is used as
    // an Integer but declared as a String.
    loadError(
        "type error: value of another type",
        document(out("x", "Integer") + out("s", "String"), "", assign("Integer", "x", val("term", "Integer", "s"))),
        "'s' is String, not Integer");
    // Integer and Float may be compared with each other, but text and numbers may not.
    loadError("type error: comparison",
              document(out("b", "Boolean"), "", assign("Boolean", "b", term("term", "IsEqual", S("1") + I("1")))),
              "Cannot compare String with Integer");
    loadError("type error: arithmetic on text",
              document(out("x", "Integer"), "",
                       assign("Integer", "x", term("term", "Add", S("1", "numeral") + I("1", "numeral")))),
              "Expected a number, found String");
    // A number does not count as a condition, so 1 is not read as true.
    loadError("type error: condition", document("", "", branch(I("1", "condition"), "")),
              "Expected a Boolean term, found Integer");
    // The declared item type of l is Integer and holds for appended items as well.
    loadError(
        "type error: list item",
        document("", containers(),
                 action("ListAppendItems", var("list", "List", "l") + "<items>" + item("String", "x") + "</items>")),
        "Expected a term of type Integer, found String");
    loadError("write to a constant",
              document("", param("constant", "C", "Integer", "1"), assign("Integer", "C", I("2"))),
              "'C' cannot be written");
    // In-parameters can be read but not written; a value that is to go back to the caller needs an
    // inout parameter or an out-parameter.
    loadError("write to an in-parameter",
              document(param("inParam", "a", "Integer"), "", assign("Integer", "a", I("2"))), "'a' cannot be written");
    loadError("unknown name", document("", "", assign("Integer", "nope", I("2"))), "Unknown name 'nope'");
    // Parameters and variables of a procedure share one set of names, even when their types
    // differ.
    loadError("duplicate name", document(out("x", "Integer"), variable("x", "String"), ""), "Duplicate name 'x'");
    // Variables get a default of their type, but a constant must state its value.
    loadError("constant without init", document("", param("constant", "C", "Integer"), ""),
              "Constant 'C' without init");
    loadError("break outside a loop", document("", "", "<break/>"), "'break' outside a loop");
    // The target must be the name of a loop around the node. The loop here has no name, so "x"
    // matches nothing.
    loadError("continue of an unknown loop",
              document("", variable("i", "Integer"), forLoop("i", "1", "2", "<continue target=\"x\"/>")),
              "No enclosing loop named 'x'");
    // The target of a call is looked up at load, so a wrong name is found even if the flow would
    // never reach the call.
    loadError("call of an unknown procedure",
              document("", "", "<action><realisation xsi:type=\"ProcedureCall\" procedure=\"nope\"/></action>"),
              "Unknown procedure 'nope'");
    // sum exists in "add" but is an out-parameter, so it cannot take a value through an inArg.
    loadError(
        "argument of the wrong kind",
        document(out("r", "Integer"), "",
                 "<action><realisation xsi:type=\"ProcedureCall\" procedure=\"add\"><arguments><inArg param=\"sum\">" +
                     I("1") + "</inArg></arguments></realisation></action>",
                 adder()),
        "'sum' is no parameter for an inArg");
    loadError("catch of an unknown exception type", document("", "", handler("", catchOf("NoSuchException", "", ""))),
              "Unknown exception type 'NoSuchException'");
}

void runErrorRows(std::vector<Row>& r) {
    // Runs that fail.
    auto runError = [&](const char* name, std::string doc, const char* text, const char* params = "{}") {
        // params is a pointer to a literal with "{}" as its default, since few of these rows need
        // parameters.
        r.push_back(
            {.name = name, .document = std::move(doc), .params = params, .expect = Expect::RunError, .expected = text});
    };
    // Shows the whole form of an uncaught exception: its type, then qualifier and text, then the
    // place where it was thrown.
    runError("uncaught throw", document("", "", throwUser("Q", "boom")),
             "Uncaught UserException | Q: boom (at procedure 'main', throw 't1')");
    // m has no item type, so the load cannot tell what m["k"] holds. The stored Integer is found
    // out when it is read as a String in the run.
    runError("uncaught type mismatch of an untyped item",
             document(out("s", "String"), decl("variable", "m", "<dataType xsi:type=\"Map\"/>"),
                      assign("Integer", "m", I("1"), key("k")) +
                          "<action id=\"read\"><realisation xsi:type=\"Assignment\">" + var("result", "String", "s") +
                          val("term", "String", "m", key("k")) + "</realisation></action>"),
             "Uncaught TypeMismatchException | TypeMismatch: expected String, found Integer (at procedure 'main', "
             "action 'read')");
    // The valid indexes of the three items are 0 to 2, so 3 is the first one outside.
    runError(
        "uncaught index out of bounds",
        document(out("x", "Integer"), containers(), assign("Integer", "x", val("term", "Integer", "l", index("3")))),
        "Uncaught OutOfBoundsException | OutOfBounds: index 3 outside a list of 3 items");
    // The first operand is the largest 64-bit signed Integer. Doubling it must throw instead of
    // wrapping round to a negative number.
    runError("integer overflow",
             document(out("x", "Integer"), "",
                      assign("Integer", "x",
                             term("term", "Multiply", I("9223372036854775807", "numeral") + I("2", "numeral")))),
             "Uncaught ArithmeticException | Arithmetic: Integer overflow");
    // What was saved has no declared type at load, so the mismatch with the Integer variable shows
    // when the value is loaded in the run.
    runError("persistent value of another type",
             document(out("v", "Integer"), "",
                      action("s:SavePersistent", S("k", "name") + S("text", "value")) +
                          action("s:LoadPersistent", S("k", "name") + var("value", "Integer", "v"))),
             "Uncaught TypeMismatchException | TypeMismatch: expected Integer, found String");
    // The procedure calls itself without a condition. The message is not an "Uncaught" exception
    // of the document but a limit of the sequencer, and it names the call that went over it.
    runError(
        "call depth cap",
        document(
            "", "", "<action><realisation xsi:type=\"ProcedureCall\" procedure=\"loop\"/></action>",
            procedure("loop", "", "",
                      "<action id=\"again\"><realisation xsi:type=\"ProcedureCall\" procedure=\"loop\"/></action>")),
        "Call depth limit exceeded | more than 100 nested procedure calls at procedure 'loop', action 'again'");
    auto runSequenceError = [&](const char* name, std::string doc, const char* params, const char* text) {
        // These failures concern what the caller hands in, not the flow, and so have the other
        // exception type.
        r.push_back({.name = name,
                     .document = std::move(doc),
                     .params = params,
                     .expect = Expect::RunSequenceError,
                     .expected = text});
    };
    // A name that no parameter has is refused, unlike an extra entry in the context, which is
    // ignored.
    runSequenceError("unknown parameter", document(param("inParam", "a", "Integer"), "", ""), R"({"zz":1})",
                     "Unknown parameter: zz");
    // A String is not turned into an Integer here. The conversions that are made are those to
    // Float and to ByteField.
    runSequenceError("parameter of the wrong type", document(param("inParam", "a", "Integer"), "", ""), R"({"a":"1"})",
                     "Parameter of the wrong type: a | expected Integer, found String");
    // An out-parameter has no value on the way in, so giving one counts as a mistake of the caller
    // even if the type fits.
    runSequenceError("out-parameter given", document(out("a", "Integer"), "", ""), R"({"a":1})",
                     "Not an input parameter: a");
    runSequenceError("context of the wrong type", document("", "", "", "", param("context", "vin", "String")), "{}",
                     "Context value of the wrong type: vin");
    // The helper has no argument for the context, so it is set on the row just added. This line
    // must stay right behind that row.
    r.back().context = R"({"vin":5})";
}

std::vector<Row> rows() {
    std::vector<Row> r;
    declarationRows(r);
    termRows(r);
    nodeRows(r);
    actionRows(r);
    loadErrorRows(r);
    runErrorRows(r);
    return r;
}

// GoogleTest finds this by the namespace of Row and prints the name in its messages. Without it a
// failing row would be shown as raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// action fails with an E whose "what | text" contains expected.
template <class E>
void expectFailure(const std::function<void()>& action, const std::string& expected) {
    // Catches E alone. An exception of another type goes on to GoogleTest and fails the test
    // there, so the type is checked along with the text.
    try {
        action();
        // Reached when the action returns normally, which is a failure of the test here.
        ADD_FAILURE() << "no failure";
    } catch (const E& e) {
        // The same form that failureOf gives, so expected texts can reach across the " | ".
        const std::string failure = std::string(e.what()) + " | " + e.text();
        EXPECT_NE(failure.find(expected), std::string::npos) << failure;
    }
}

class Table : public ::testing::TestWithParam<Row> {};

// The order of the steps matters: the context is set before the sequencer is created, and the
// host's answers and the queued event are in place before Run, which blocks this thread until the
// flow ends.
TEST_P(Table, Runs) {
    const Row& row = GetParam();
    Kit kit;
    kit.context = OTX::FromJSON(row.context);
    std::shared_ptr<selvaotx::Sequencer> sequencer;
    // These rows end here, as there is no sequencer to run. The check looks at what() alone, which
    // holds the message and the path.
    if (row.expect == Expect::LoadError) {
        try {
            kit.create(row.document);
            FAIL() << "the document loaded";
        } catch (const selvaotx::OTXSequenceException& e) {
            EXPECT_NE(std::string(e.what()).find(row.expected), std::string::npos) << e.what();
        }
        return;
    }
    sequencer = kit.create(row.document);
    if (!row.answer.empty()) {
        // The sequencer holds the host, and the host holds the callback. A shared pointer in the
        // callback would close that circle and keep both alive.
        std::weak_ptr<selvaotx::Sequencer> weak = sequencer;
        const COtxValue answer = OTX::FromJSON(row.answer);
        kit.host->onEvent = [weak, answer](COtxValue& event) {
            // The callback sees all events, but only a dialog expects an answer and has an eventId
            // to copy.
            if (event.Map().at(COtxString("event")) != COtxString("dialog")) return;
            // The run itself calls this on the test's own thread, so the answer is sent before the
            // dialog starts to wait. It stays in the queue until then.
            if (auto s = weak.lock())
                s->SendEvent(COtxMap({{COtxString("sequenceId"), COtxString("T")},
                                      {COtxString("eventId"), event.Map().at(COtxString("eventId"))},
                                      {COtxString("answer"), answer}}));
        };
    }
    // Sent before the run, so that it is already waiting when the flow asks for an event.
    if (!row.queued.empty()) sequencer->SendEvent(OTX::FromJSON(row.queued));
    COtxValue result;
    const auto run = [&] { result = sequencer->Run("main", OTX::FromJSON(row.params), false); };
    switch (row.expect) {
        case Expect::Result:
            // Stops here on a failure, as the result would then be an empty value and its
            // comparison would just hide the real message.
            ASSERT_EQ(failureOf(run), "no failure");
            EXPECT_EQ(result.ToJSON().String(), row.expected);
            break;
        case Expect::RunError:
            expectFailure<selvaotx::OTXRuntimeException>(run, row.expected);
            break;
        // Only RunSequenceError is left for this branch, since rows that fail to load have
        // returned above.
        default:
            expectFailure<selvaotx::OTXSequenceException>(run, row.expected);
            break;
    }
    // Status events are left out because they tell of the run's state rather than of the element
    // under test. The rest must match in number and order.
    if (!row.events.empty()) {
        std::vector<std::string> events;
        for (const std::string& e : kit.host->texts())
            if (e.find("\"event\":\"status\"") == std::string::npos) events.push_back(e);
        EXPECT_EQ(events, row.events);
    }
}

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
    std::string name;
    // GoogleTest accepts just letters, digits and underscores in a name. The cast is needed
    // because isalnum is undefined for a negative char.
    for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

// Makes one test of each row, which can be run by its name: "branch if" becomes
// Elements/Table.Runs/branch_if. GoogleTest refuses two rows with the same resulting name.
INSTANTIATE_TEST_SUITE_P(Elements, Table, ::testing::ValuesIn(rows()), rowName);

}  // namespace
