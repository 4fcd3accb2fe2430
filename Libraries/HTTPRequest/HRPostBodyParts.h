// HRPostBodyParts: a request body sent from where its pieces are, in order: bytes in memory and
// files, each file from its start for the length it had when the body was built. A form's body
// goes out this way instead of being copied whole into a body file first. The list is fixed
// once built; every send (a retry, a 307, a challenge) reads it again from the start.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/NSStream.h"

#include <memory>
#include <string>
#include <vector>

class HRPostBodyParts final {
public:
    // Joins the previous piece when that one is in memory too.
    void appendBytes(const uint8_t* bytes, size_t length);
    void appendFile(const std::string& path, uint64_t length);
    uint64_t length() const { return _length; }

    // A stream over the pieces. A file that no longer holds its measured length fails the
    // read (the body would no longer match its Content-Length).
    static std::shared_ptr<NSInputStream> stream(std::shared_ptr<const HRPostBodyParts> parts);

private:
    friend class HRPostBodyPartsStream;
    struct Piece {
        Data bytes;
        std::string path; // empty for bytes in memory
        uint64_t length { 0 };
    };
    std::vector<Piece> _pieces;
    uint64_t _length { 0 };
};
