// UIAccessibilityElement: a part of a view that assistive technology sees as an element of its
// own (a link inside a label), with its label, value, hint, traits and frame in window space. A
// view exposes such elements as an accessibility container (UIView's accessibilityElementCount,
// accessibilityElementAtIndex, indexOfAccessibilityElement). Main thread only.
#pragma once

#include "Platform/Foundation/Object.h"
#include "Platform/Graphics/CGGeometry.h"
#include "Platform/UIKit/UIAccessibility.h"

#include <memory>
#include <string>

class UIAccessibilityElement final : public Object {
public:
    static std::shared_ptr<UIAccessibilityElement> make(const std::shared_ptr<Object>& container)
    {
        auto element = std::shared_ptr<UIAccessibilityElement>(new UIAccessibilityElement());
        element->_container = container;
        return element;
    }

    std::shared_ptr<Object> accessibilityContainer() const { return _container.lock(); }
    const std::string& accessibilityLabel() const { return _label; }
    void setAccessibilityLabel(std::string label) { _label = std::move(label); }
    const std::string& accessibilityValue() const { return _value; }
    void setAccessibilityValue(std::string value) { _value = std::move(value); }
    const std::string& accessibilityHint() const { return _hint; }
    void setAccessibilityHint(std::string hint) { _hint = std::move(hint); }
    UIAccessibilityTraits accessibilityTraits() const { return _traits; }
    void setAccessibilityTraits(UIAccessibilityTraits traits) { _traits = traits; }
    // In window coordinates.
    CGRect accessibilityFrame() const { return _frame; }
    void setAccessibilityFrame(CGRect frame) { _frame = frame; }
    bool isAccessibilityElement() const { return _isElement; }
    void setIsAccessibilityElement(bool is) { _isElement = is; }

private:
    UIAccessibilityElement() = default;
    std::weak_ptr<Object> _container;
    std::string _label;
    std::string _value;
    std::string _hint;
    UIAccessibilityTraits _traits { UIAccessibilityTraitNone };
    CGRect _frame;
    bool _isElement { true };
};
