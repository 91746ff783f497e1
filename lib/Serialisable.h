#pragma once
// Objects that write themselves into a binary stream with their class id, and the process-wide
// registry that maps each such class (by the address of its type identity) to its id and
// recreates objects from an id.
//   out << object     class id of the dynamic type (not_registered if unknown), then Serialise
//   in >> object      reads a class id (not compared with the object's class), then Deserialise
//   in >> pointer     reads a class id, creates a new object of that class (not_registered if
//                     unknown), Deserialise; the caller owns the object
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <typeinfo>
#include <unordered_map>

#include "lib/BinStream.h"

template <class OutStream, class InStream>
class Serialisable {
public:
    virtual ~Serialisable() = default;
    virtual void Deserialise(InStream&) {}
    virtual void Serialise(OutStream&) const {}
};

using BinSerialisable = Serialisable<BinOutStream, BinInStream>;

class not_registered : public std::exception {
public:
    const char* what() const noexcept override { return "Class/key not registered"; }
};

class ClassRegistry {
public:
    using Creator = std::function<BinSerialisable*()>;

    static ClassRegistry& Instance();

    // Writes the by-type entry (replacing one for the same type); adds the by-id entry only when
    // the id is new.
    void Register(const std::type_info& type, uint32_t classId, Creator creator);
    uint32_t GetClassId(const std::type_info& type) const;
    BinSerialisable* CreateObject(uint32_t classId) const;

    template <class T>
    void Register(uint32_t classId) {
        Register(typeid(T), classId, [] { return static_cast<BinSerialisable*>(new T()); });
    }

private:
    struct Entry {
        uint32_t classId;
        Creator creator;
    };
    std::unordered_map<const std::type_info*, Entry> byType_;
    std::map<uint32_t, Entry> byId_;
};

BinOutStream& operator<<(BinOutStream& s, const BinSerialisable& object);
BinOutStream& operator<<(BinOutStream& s, const BinSerialisable* object);
BinInStream& operator>>(BinInStream& s, BinSerialisable& object);
BinInStream& operator>>(BinInStream& s, BinSerialisable*& object);
