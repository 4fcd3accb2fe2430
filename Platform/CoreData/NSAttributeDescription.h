// NSAttributeDescription: one typed attribute of an entity. Every attribute may be null;
// a default value is what a newly inserted object starts with.
#pragma once

#include "Platform/Foundation/Value.h"

#include <string>

enum class NSAttributeType { String, Integer16, Integer32, Integer64, Boolean, Double, Date, Binary };

struct NSAttributeDescription {
    std::string name;
    NSAttributeType attributeType { NSAttributeType::String };
    Value defaultValue {}; // missing: starts as null
    bool indexed { false };

    bool isInteger() const
    {
        return attributeType == NSAttributeType::Integer16 || attributeType == NSAttributeType::Integer32
            || attributeType == NSAttributeType::Integer64;
    }
};
