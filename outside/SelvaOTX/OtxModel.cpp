#include "outside/SelvaOTX/OtxModel.h"

#include <utility>

#include "outside/SelvaOTX/OtxError.h"
#include "outside/SelvaOTX/Sequencer.h"

namespace selvaotx::detail {
namespace {

std::string keyText(const COtxValue& key) {
    return key.Type() == OTX::StringType ? "'" + key.String() + "'" : key.ToString().String();
}

// The item of container c that one path step names; throws the OTX exception of a bad step.
const COtxValue& stepInto(const COtxValue& c, const COtxValue& key, bool index) {
    if (index) {
        if (c.Type() != OTX::ListType)
            throwOtx(ExceptionNames::TypeMismatch, "TypeMismatch",
                     std::string("a path index into a value of type ") + OTX::TypeName(c.Type()));
        const auto& items = c.List();
        const int64_t i = key.Int();
        if (i < 0 || uint64_t(i) >= items.size())
            throwOtx(ExceptionNames::OutOfBounds, "OutOfBounds",
                     "index " + std::to_string(i) + " outside a list of " + std::to_string(items.size()) + " items");
        return items[size_t(i)];
    }
    if (c.Type() != OTX::MapType)
        throwOtx(ExceptionNames::TypeMismatch, "TypeMismatch",
                 std::string("a path key into a value of type ") + OTX::TypeName(c.Type()));
    const auto& map = c.Map();
    auto it = map.find(key);
    if (it == map.end())
        throwOtx(ExceptionNames::OutOfBounds, "OutOfBounds", "key " + keyText(key) + " not in the map");
    return it->second;
}

// Applies fn to the value at the end of a path checked before; each container on the way is
// taken out of its value, changed and wrapped again, so that its payload stays shareable.
void modifyAt(COtxValue& slot, const std::vector<COtxValue>& keys, size_t i,
              const std::function<void(COtxValue&)>& fn) {
    if (i == keys.size()) {
        fn(slot);
        return;
    }
    if (slot.Type() == OTX::ListType) {
        OTX::ValueList items = std::move(slot.List());
        modifyAt(items[size_t(keys[i].Int())], keys, i + 1, fn);
        slot = COtxList(std::move(items));
    } else {
        OTX::ValueMap entries = std::move(slot.Map());
        modifyAt(entries[keys[i]], keys, i + 1, fn);
        slot = COtxMap(std::move(entries));
    }
}

}  // namespace

COtxValue Reference::read(Exec& exec) const {
    const COtxValue* cur = &exec.at(decl->slot);
    for (const Step& step : steps) {
        const COtxValue key = step.key->eval(exec);
        cur = &stepInto(*cur, key, step.index);
    }
    if (type->kind == Kind::Exception && cur->Type() == OTX::EmptyType)
        throwOtx(ExceptionNames::InvalidReference, "InvalidReference", "'" + decl->name + "' holds no exception");
    return check ? conform(*cur, *type) : *cur;
}

void Reference::write(Exec& exec, COtxValue value) const {
    if (steps.empty() && decl->kind != DeclKind::State) {
        exec.at(decl->slot) = std::move(value);
        return;
    }
    modify(
        exec, [&value](COtxValue& target) { target = std::move(value); }, true);
}

void Reference::modify(Exec& exec, const std::function<void(COtxValue&)>& fn, bool create) const {
    COtxValue& slot = exec.at(decl->slot);
    if (steps.empty()) {
        fn(slot);
    } else {
        std::vector<COtxValue> keys;
        keys.reserve(steps.size());
        for (const Step& step : steps) keys.push_back(step.key->eval(exec));
        const COtxValue* cur = &slot;
        for (size_t i = 0; i + 1 < steps.size(); ++i) cur = &stepInto(*cur, keys[i], steps[i].index);
        if (steps.back().index || !create) {
            stepInto(*cur, keys.back(), steps.back().index);
        } else if (cur->Type() != OTX::MapType) {
            throwOtx(ExceptionNames::TypeMismatch, "TypeMismatch",
                     std::string("a path key into a value of type ") + OTX::TypeName(cur->Type()));
        }
        modifyAt(slot, keys, 0, fn);
    }
    if (decl->kind == DeclKind::State) {
        COtxValue event = COtxMap({{COtxString("event"), COtxString("state")},
                                   {COtxString("name"), COtxString(decl->name)},
                                   {COtxString("value"), slot}});
        exec.run.emit(event);
    }
}

std::vector<COtxValue> Procedure::newFrame() const {
    std::vector<COtxValue> frame(frameSize);
    for (const Declaration& d : params) frame[d.slot.index] = d.init;
    for (const Declaration& d : locals) frame[d.slot.index] = d.init;
    return frame;
}

void RunState::emit(COtxValue& event) {
    if (!services.host) throwOtx(ExceptionNames::Host, "Host", "no host interface");
    try {
        services.host->Event(event);
    } catch (const std::exception& e) {
        throwOtx(ExceptionNames::Host, "Host", e.what());
    } catch (...) {
        throwOtx(ExceptionNames::Host, "Host", "the host failed to take an event");
    }
}

const std::string& RunState::where() const {
    static const std::string start = "the start of the run";
    return current ? current->where : start;
}

void RunState::attend(const Node& node) {
    control.attend(node.id.empty() ? node.where : node.id, [this](COtxValue& event) {
        // Status reports are best effort: a host that is gone cannot be told.
        if (!services.host) return;
        try {
            services.host->Event(event);
        } catch (...) {
        }
    });
}

}  // namespace selvaotx::detail
