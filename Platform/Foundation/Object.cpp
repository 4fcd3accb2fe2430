#include "Platform/Foundation/Object.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

std::string demangledClassName(const std::type_info& type)
{
    int status = 0;
    char* raw = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && raw) ? raw : type.name();
    std::free(raw);
    // Keep the last component: "tarvo::UIView" is "UIView".
    auto templ = name.find('<');
    auto colon = name.rfind("::", templ == std::string::npos ? name.size() : templ);
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::string Object::className() const { return demangledClassName(typeid(*this)); }

std::string Object::description() const
{
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<" + className() + ": " + address + ">";
}

// Observation bookkeeping lives with the runtime part of Object; until then, no observers.
struct Object::ObservationState { };
Object::~Object() = default;
Value Object::valueForKey(const std::string&) const { return Value(); }
void Object::addObserver(const std::shared_ptr<Object>&, const std::string&, unsigned, KeyValueObserverBlock) { }
void Object::removeObserver(const Object*, const std::string&) { }
void Object::removeObserver(const Object*) { }
void Object::willChangeValueForKey(const std::string&) { }
void Object::didChangeValueForKey(const std::string&) { }
