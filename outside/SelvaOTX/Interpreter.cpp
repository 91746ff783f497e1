/*
 * Runs one procedure of a loaded document and returns its results as a map. The procedure must
 * exist and have a flow before any state is built; then the globals are filled, a new frame takes
 * the parameters, and the flow runs over both. Declarations find their storage by slot index, so
 * globals and frame are plain vectors. An OtxThrow raised while values are checked on the way in
 * becomes an OTXSequenceException, while one that leaves the flow becomes an OTXRuntimeException.
 */
#include "outside/SelvaOTX/Interpreter.h"

#include <utility>

#include "outside/SelvaOTX/OtxError.h"
#include "outside/SelvaOTX/Sequencer.h"

namespace selvaotx::detail {
namespace {

// Gives each global its init value, or for a Context declaration the context entry of the same
// name. A context that is no map, or has no such entry, leaves the init value in place.
void initGlobals(RunState& run) {
    const COtxValue& context = run.services.context;
    // Sized up front because the loop writes by slot index and does not append.
    run.globals.resize(run.doc.globals.size());
    for (const Declaration& d : run.doc.globals) {
        COtxValue value = d.init;
        if (d.kind == DeclKind::Context && context.Type() == OTX::MapType) {
            auto it = context.Map().find(COtxString(d.name));
            if (it != context.Map().end()) {
                try {
                    value = conform(it->second, *d.type);
                } catch (const OtxThrow& t) {
                    throw OTXSequenceException("Context value of the wrong type: " + d.name,
                                               exceptionText(t.exception));
                }
            }
        }
        run.globals[d.slot.index] = std::move(value);
    }
}

void bindParameters(const Procedure& proc, const COtxValue& parameters, std::vector<COtxValue>& frame) {
    if (parameters.Type() == OTX::EmptyType) return;
    if (parameters.Type() != OTX::MapType)
        throw OTXSequenceException("Invalid parameters",
                                   std::string("the parameters are a map, not ") + OTX::TypeName(parameters.Type()));
    // Walks the passed values, not the declarations: an unknown name is an error, while an omitted
    // parameter keeps what newFrame gave it.
    for (const auto& [key, value] : parameters.Map()) {
        const std::string name = key.ToString().String();
        const Declaration* decl = nullptr;
        for (const Declaration& p : proc.params)
            if (p.name == name) decl = &p;
        if (decl == nullptr)
            throw OTXSequenceException("Unknown parameter: " + name,
                                       "procedure '" + proc.name + "' has no parameter '" + name + "'");
        if (decl->kind == DeclKind::OutParam)
            throw OTXSequenceException("Not an input parameter: " + name,
                                       "'" + name + "' is an out-parameter of procedure '" + proc.name + "'");
        try {
            frame[decl->slot.index] = conform(value, *decl->type);
        } catch (const OtxThrow& t) {
            throw OTXSequenceException("Parameter of the wrong type: " + name, exceptionText(t.exception));
        }
    }
}

}  // namespace

COtxValue runProcedure(const Document& doc, const Services& services, RunControl& control, const std::string& procedure,
                       const COtxValue& parameters) {
    auto it = doc.procedures.find(procedure);
    if (it == doc.procedures.end())
        throw OTXSequenceException("Unknown procedure: " + procedure,
                                   "the document has no procedure '" + procedure + "'");
    const Procedure& proc = *it->second;
    if (!proc.realised)
        throw OTXSequenceException("Procedure without realisation: " + procedure,
                                   "procedure '" + procedure + "' has no flow");
    RunState run(doc, services, control);
    initGlobals(run);
    std::vector<COtxValue> frame = proc.newFrame();
    bindParameters(proc, parameters, frame);
    // The flow reaches the frame through this bare pointer, so the vector must not be resized
    // before the results are read.
    Exec exec(run, frame.data());
    try {
        proc.flow.run(exec);
    } catch (const OtxThrow& t) {
        // A handler that the exception passed through has already noted the place; the run's own
        // position serves only when none did.
        const std::string& where = t.where.empty() ? run.where() : t.where;
        throw OTXRuntimeException(
            "Uncaught " + exceptionType(t.exception),
            exceptionQualifier(t.exception) + ": " + exceptionText(t.exception) + " (at " + where + ")");
    } catch (const RunAbort& a) {
        throw OTXRuntimeException(a.what, a.text + " (at " + run.where() + ")");
    }
    OTX::ValueMap out;
    // The results come from the same slots the flow wrote, so an inout-parameter the flow left
    // alone returns its bound value.
    for (const Declaration& p : proc.params)
        if (p.kind == DeclKind::OutParam || p.kind == DeclKind::InOutParam)
            out[COtxString(p.name)] = frame[p.slot.index];
    return COtxMap(std::move(out));
}

}  // namespace selvaotx::detail
