// CAAnimation: what a layer records under a key (addAnimation). Headless, nothing moves: the record
// says what would have animated, for tests and for code that reads it back (animationForKey).
#pragma once

#include "Platform/Foundation/Object.h"

#include <memory>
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
