/*
 * Builds a model in two passes over its entities: the first gives each its index and its link back
 * to the model, the second turns the names in relationships into indexes. Both passes add to one
 * schema text, whose digest is the version hash the coordinator compares when it opens an existing
 * file.
 */
#include "Platform/CoreData/NSManagedObjectModel.h"

#include "Platform/CoreData/CoreDataErrors.h"

Result<std::shared_ptr<NSManagedObjectModel>> NSManagedObjectModel::make(
    std::string name, std::vector<std::shared_ptr<NSEntityDescription>> entities)
{
    auto model = std::shared_ptr<NSManagedObjectModel>(new NSManagedObjectModel());
    model->_name = std::move(name);
    model->_entities = std::move(entities);
    std::string hash = model->_name;
    for (size_t i = 0; i < model->_entities.size(); ++i) {
        auto& entity = *model->_entities[i];
        // The position in the list is the index by which the coordinator finds an entity's SQL and
        // row counter.
        entity._index = i;
        entity._model = model.get();
        entity.indexAttributeNames();
        hash += "|" + entity.name() + ":";
        // The type enters as its enum number, so renumbering NSAttributeType changes the hash and
        // existing files are refused.
        for (auto& a : entity.attributes())
            hash += a.name + "/" + std::to_string(int(a.attributeType)) + (a.indexed ? "i" : "") + ",";
    }
    // A second pass, since a relationship may name an entity later in the list, whose index is not
    // set before.
    for (auto& entity : model->_entities) {
        for (auto& r : entity->_relationships) {
            auto destination = model->entityNamed(r.destinationEntityName);
            if (!destination)
                return Error::make(NSCocoaErrorDomain, NSManagedObjectValidationError,
                    "Unknown destination entity " + r.destinationEntityName + " of " + entity->name() + "." + r.name);
            r.destinationEntityIndex = destination->index();
            if (!r.inverseName.empty()) {
                auto inverse = destination->relationshipIndex(r.inverseName);
                if (!inverse)
                    return Error::make(NSCocoaErrorDomain, NSManagedObjectValidationError,
                        "Unknown inverse " + r.inverseName + " of " + entity->name() + "." + r.name);
                r.inverseIndex = long(*inverse);
            }
            // An ordered to-many "tags" from Book to Tag adds "|Book.tags>Tag*o".
            hash += "|" + entity->name() + "." + r.name + ">" + r.destinationEntityName + (r.toMany ? "*" : "1")
                + (r.ordered ? "o" : "");
        }
    }
    // A short, stable digest of the schema text (FNV-1a).
    uint64_t h = 1469598103934665603ull;
    // Unsigned, so bytes above 127 are not sign-extended into the upper bits.
    for (unsigned char c : hash) {
        h ^= c;
        h *= 1099511628211ull;
    }
    // Sixteen hex digits and the terminator.
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(h));
    model->_versionHash = buffer;
    return model;
}

std::shared_ptr<NSEntityDescription> NSManagedObjectModel::entityNamed(std::string_view name) const
{
    // With duplicate names the first entity wins.
    for (auto& e : _entities)
        if (e->name() == name)
            return e;
    return nullptr;
}
