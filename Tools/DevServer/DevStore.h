// DevStore: the stand-in service's records, kept as JSON documents in one SQLite file
// (or in memory). Each document has a kind ("user", "activity", ...) and an id; list order
// is insertion order. Thread-safe: the HTTP server answers on several threads.
#pragma once

#include "Platform/Foundation/Error.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

class DevStore final {
public:
    // ":memory:" keeps everything in memory.
    static Result<std::unique_ptr<DevStore>> open(const std::string& path);
    ~DevStore();

    void put(const std::string& kind, const std::string& id, const Value& document);
    std::optional<Value> get(const std::string& kind, const std::string& id) const;
    std::vector<Value> list(const std::string& kind) const;
    bool remove(const std::string& kind, const std::string& id);
    size_t count(const std::string& kind) const;

    // Binary files (seeded and uploaded pictures), by name.
    void putFile(const std::string& name, const std::string& bytes);
    std::optional<std::string> file(const std::string& name) const;

private:
    explicit DevStore(sqlite3* db) : _db(db) { }
    mutable std::mutex _lock;
    sqlite3* _db { nullptr };
};
