// UINib and the interface registry. Nibs are C++ builders registered by name: a builder makes the
// objects of the file in order (its top-level objects), sets the owner's outlets (outlet
// collections included) and wires actions, all in plain C++. Loading runs the builder and then
// awakeFromNib on every view made (each view once, even when builders nest) and on top-level
// controllers. Main thread only.
#pragma once

#include "Platform/Foundation/Object.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class NSBundle;

using UINibObjects = std::vector<std::shared_ptr<Object>>;

// The options key under which a loader passes a file its external objects.
inline constexpr const char* UINibExternalObjects = "UINibExternalObjects";
// Makes the file's top-level objects for `owner` (which may be null).
using UINibBuilder = std::function<UINibObjects(const std::shared_ptr<Object>& owner)>;

class UINib final : public Object {
public:
    static void registerNib(const std::string& name, UINibBuilder builder);
    static bool nibExists(const std::string& name);
    // nullptr for a name nobody registered.
    static std::shared_ptr<UINib> nibWithNibName(const std::string& name, const std::shared_ptr<NSBundle>& bundle = nullptr);
    // Registers and loads by name (NSBundle's loadNibNamed:owner:options:); empty when unknown.
    static UINibObjects loadNibNamed(const std::string& name, const std::shared_ptr<Object>& owner);

    // `options` holds the external objects (UINibExternalObjects) the builder may connect; it
    // reads them through currentExternalObjects() while it runs.
    UINibObjects instantiateWithOwner(const std::shared_ptr<Object>& owner, const Object* options = nullptr) const;
    // The external objects of the instantiation in progress; nullptr outside one or without any.
    static const Object* currentExternalObjects();
    const std::string& name() const { return _name; }

    // The first or last top-level object of type T (nullptr when the file has none of it).
    template <typename T>
    static std::shared_ptr<T> firstObject(const UINibObjects& objects)
    {
        for (auto& object : objects)
            if (auto typed = std::dynamic_pointer_cast<T>(object))
                return typed;
        return nullptr;
    }
    template <typename T>
    static std::shared_ptr<T> lastObject(const UINibObjects& objects)
    {
        for (auto it = objects.rbegin(); it != objects.rend(); ++it)
            if (auto typed = std::dynamic_pointer_cast<T>(*it))
                return typed;
        return nullptr;
    }

private:
    UINib(std::string name, UINibBuilder builder) : _name(std::move(name)), _builder(std::move(builder)) { }
    std::string _name;
    UINibBuilder _builder;
};

// NSLayoutConstraint: without a solver, a named constant that builders' layout code reads.
class NSLayoutConstraint final : public Object {
public:
    static std::shared_ptr<NSLayoutConstraint> make(double constant = 0, std::function<void()> onChange = nullptr)
    {
        auto c = std::shared_ptr<NSLayoutConstraint>(new NSLayoutConstraint());
        c->_constant = constant;
        c->_onChange = std::move(onChange);
        return c;
    }
    double constant() const { return _constant; }
    // Runs the builder's layout hook (usually setNeedsLayout on the view it positions).
    void setConstant(double constant)
    {
        _constant = constant;
        if (_onChange)
            _onChange();
    }
    void setOnChange(std::function<void()> onChange) { _onChange = std::move(onChange); }
    float priority() const { return _priority; }
    void setPriority(float priority) { _priority = priority; }

private:
    NSLayoutConstraint() = default;
    double _constant { 0 };
    float _priority { 1000 };
    std::function<void()> _onChange;
};
