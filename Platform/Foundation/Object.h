// Object: the root class of every reference type. Instances are held by std::shared_ptr;
// a class's run-time name comes from its C++ type unless it overrides className().
#pragma once

#include <memory>
#include <string>
#include <typeinfo>


class Object : public std::enable_shared_from_this<Object> {
public:
    virtual ~Object() = default;

    // The class name as the system spells it ("TRDataCenter"), without namespaces.
    virtual std::string className() const;
    // What "%@" prints for this object.
    virtual std::string description() const;

protected:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
};

// The unqualified, demangled name of a C++ type.
std::string demangledClassName(const std::type_info& type);
