// The small model of the store's tests: items, and groups with two lists of them (one with an
// inverse, the items' owner, whose delete takes the items along; one without).
#pragma once

#include "Platform/CoreData/NSManagedObjectModel.h"

#include <memory>

inline std::shared_ptr<NSManagedObjectModel> testModel()
{
    auto item = NSEntityDescription::make("Item");
    item->addAttribute("identifier", NSAttributeType::String)
        .addAttribute("title", NSAttributeType::String)
        .addAttribute("count", NSAttributeType::Integer64)
        .addAttribute("flag", NSAttributeType::Boolean, Value(false))
        .addAttribute("score", NSAttributeType::Double)
        .addAttribute("date", NSAttributeType::Date)
        .addAttribute("blob", NSAttributeType::Binary)
        .addRelationship({ "owner", "Group", "items", false, false })
        .setIndexed("identifier");
    auto group = NSEntityDescription::make("Group");
    group->addAttribute("name", NSAttributeType::String)
        .addRelationship({ "items", "Item", "owner", true, true, NSDeleteRule::Cascade })
        .addRelationship({ "pinned", "Item", "", true, true });
    return NSManagedObjectModel::make("TestModel", { item, group }).value();
}
