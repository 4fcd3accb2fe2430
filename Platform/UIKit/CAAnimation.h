// CAAnimation: what a layer records under a key (addAnimation). Headless, nothing moves: the record
// says what would have animated, for tests and for code that reads it back (animationForKey).
#pragma once

#include "Platform/Foundation/Object.h"

#include <memory>
#include <optional>
#include <string>

inline const std::string kCAMediaTimingFunctionLinear = "linear";
inline const std::string kCAMediaTimingFunctionEaseIn = "easeIn";
inline const std::string kCAMediaTimingFunctionEaseOut = "easeOut";
inline const std::string kCAMediaTimingFunctionEaseInEaseOut = "easeInEaseOut";
inline const std::string kCAMediaTimingFunctionDefault = "default";

inline const std::string kCATransitionFade = "fade";
inline const std::string kCATransitionMoveIn = "moveIn";
inline const std::string kCATransitionPush = "push";
inline const std::string kCATransitionReveal = "reveal";

class CAMediaTimingFunction final : public Object {
public:
    static std::shared_ptr<CAMediaTimingFunction> functionWithName(std::string name)
    {
        auto f = std::shared_ptr<CAMediaTimingFunction>(new CAMediaTimingFunction());
        f->_name = std::move(name);
        return f;
    }
    const std::string& name() const { return _name; }

private:
    CAMediaTimingFunction() = default;
    std::string _name;
};

class CAAnimation : public Object {
public:
    static std::shared_ptr<CAAnimation> animation()
    {
        return std::shared_ptr<CAAnimation>(new CAAnimation());
    }

    double duration() const { return _duration; }
    void setDuration(double duration) { _duration = duration; }
    const std::shared_ptr<CAMediaTimingFunction>& timingFunction() const { return _timingFunction; }
    void setTimingFunction(std::shared_ptr<CAMediaTimingFunction> function)
    {
        _timingFunction = std::move(function);
    }

protected:
    CAAnimation() = default;

private:
    double _duration { 0 };
    std::shared_ptr<CAMediaTimingFunction> _timingFunction;
};

// A property animation: the layer's model value is already final when it is added; the record
// stays listed under its key until its duration (times the repeat count) passes on the UI clock,
// or until removed when it repeats for ever (HUGE_VALF).
class CABasicAnimation final : public CAAnimation {
public:
    static std::shared_ptr<CABasicAnimation> animationWithKeyPath(std::string keyPath)
    {
        auto animation = std::shared_ptr<CABasicAnimation>(new CABasicAnimation());
        animation->_keyPath = std::move(keyPath);
        return animation;
    }
    const std::string& keyPath() const { return _keyPath; }
    std::optional<double> fromValue() const { return _fromValue; }
    void setFromValue(std::optional<double> value) { _fromValue = value; }
    std::optional<double> toValue() const { return _toValue; }
    void setToValue(std::optional<double> value) { _toValue = value; }
    std::optional<double> byValue() const { return _byValue; }
    void setByValue(std::optional<double> value) { _byValue = value; }
    float repeatCount() const { return _repeatCount; }
    void setRepeatCount(float count) { _repeatCount = count; }

private:
    CABasicAnimation() = default;
    std::string _keyPath;
    std::optional<double> _fromValue;
    std::optional<double> _toValue;
    std::optional<double> _byValue;
    float _repeatCount { 0 };
};

class CATransition final : public CAAnimation {
public:
    static std::shared_ptr<CATransition> animation()
    {
        return std::shared_ptr<CATransition>(new CATransition());
    }

    // kCATransitionFade unless set.
    const std::string& type() const { return _type; }
    void setType(std::string type) { _type = std::move(type); }
    const std::string& subtype() const { return _subtype; }
    void setSubtype(std::string subtype) { _subtype = std::move(subtype); }

private:
    CATransition() = default;
    std::string _type { kCATransitionFade };
    std::string _subtype;
};
