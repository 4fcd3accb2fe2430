// UITargetAction: one target-action pair as controls, gesture recognisers and bar items keep it.
// The target is held weakly (an action whose target is gone is skipped); the action is a member
// function of the target's class, so it can be compared for removal. A block form with a name
// serves interface builders and tests that have no member function to point at.
#pragma once

#include "Platform/Foundation/Object.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>

struct UITargetAction {
    std::weak_ptr<Object> target;
    bool hasTarget { false };
    // Identifies the action for removal: the member pointer's bytes, or the block's name.
    std::string key;
    std::function<void(Object& target, Object* sender)> invoke;
    std::function<void(Object* sender)> block;

    // `method` is `void (C::*)()` or `void (C::*)(S* sender)`, with the sender cast to S.
    template <typename T, typename C>
    static UITargetAction make(const std::shared_ptr<T>& target, void (C::*method)())
    {
        UITargetAction action = withTarget(target, methodKey(method));
        action.invoke = [method](Object& object, Object*) { (static_cast<C&>(static_cast<T&>(object)).*method)(); };
        return action;
    }
    template <typename T, typename C, typename S>
    static UITargetAction make(const std::shared_ptr<T>& target, void (C::*method)(S*))
    {
        UITargetAction action = withTarget(target, methodKey(method));
        action.invoke = [method](Object& object, Object* sender) {
            (static_cast<C&>(static_cast<T&>(object)).*method)(dynamic_cast<S*>(sender));
        };
        return action;
    }
    template <typename T>
    static UITargetAction withTarget(const std::shared_ptr<T>& target, std::string key)
    {
        UITargetAction action;
        action.target = std::static_pointer_cast<Object>(target);
        action.hasTarget = true;
        action.key = std::move(key);
        return action;
    }
    static UITargetAction makeBlock(std::string name, std::function<void(Object* sender)> block)
    {
        UITargetAction action;
        action.key = "block:" + name;
        action.block = std::move(block);
        return action;
    }
    template <typename Method>
    static std::string methodKey(Method method)
    {
        std::string key(sizeof(Method), '\0');
        std::memcpy(key.data(), &method, sizeof(Method));
        return key;
    }

    bool matchesTarget(const Object* other) const { return !other || target.lock().get() == other; }
    // False when the target has gone away.
    bool perform(Object* sender) const
    {
        if (block) {
            block(sender);
            return true;
        }
        auto strong = target.lock();
        if (!strong)
            return false;
        invoke(*strong, sender);
        return true;
    }
};
