// TR_OUTLET: a weak outlet of a nib-built screen or cell (the view tree owns the view) with its
// getter `name()` and setter `setName()`. Leaves the class's access at private.
#pragma once

#include <memory>

#define TR_OUTLET(Type, name, Name)                                          \
public:                                                                      \
    std::shared_ptr<Type> name() const { return _##name.lock(); }            \
    void set##Name(const std::shared_ptr<Type>& value) { _##name = value; } \
                                                                             \
private:                                                                     \
    std::weak_ptr<Type> _##name;
