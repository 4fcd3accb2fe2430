// NSManagedObjectModel: the entities of one store, built in code and then finished, which
// resolves relationship targets and inverses. A finished model is immutable and thread-safe.
#pragma once

#include "Platform/CoreData/NSEntityDescription.h"
#include "Platform/Foundation/Error.h"

#include <memory>
#include <string>
#include <vector>

class NSManagedObjectModel final : public Object {
public:
    // Fails when a relationship names an unknown entity or inverse.
    static Result<std::shared_ptr<NSManagedObjectModel>> make(
        std::string name, std::vector<std::shared_ptr<NSEntityDescription>> entities);

    const std::string& name() const { return _name; }
    const std::vector<std::shared_ptr<NSEntityDescription>>& entities() const { return _entities; }
    std::shared_ptr<NSEntityDescription> entityNamed(std::string_view name) const;
    // A text that changes whenever the schema changes; the store refuses files of another one.
    const std::string& versionHash() const { return _versionHash; }

private:
    NSManagedObjectModel() = default;

    std::string _name;
    std::vector<std::shared_ptr<NSEntityDescription>> _entities;
    std::string _versionHash;
};
