// CXGridLayoutItem: one item of a section whose items have sizes of their own. Its frame is
// relative to its row once laid out. Owned by its section (made in blocks, so a large section is
// one allocation), it is a plain class rather than a shared object; upward links are unowned.
#pragma once

#include "Platform/Graphics/CGGeometry.h"

#include <cstddef>
#include <string>

class CXGridLayoutSection;
class CXGridLayoutRow;

class CXGridLayoutItem final {
public:
    CXGridLayoutSection* section() const { return _section; }
    void setSection(CXGridLayoutSection* section) { _section = section; }
    CXGridLayoutRow* rowObject() const { return _rowObject; }
    void setRowObject(CXGridLayoutRow* row) { _rowObject = row; }
    CGRect itemFrame() const { return _itemFrame; }
    void setItemFrame(CGRect frame) { _itemFrame = frame; }
    // The item's position among its section's items.
    size_t index() const { return _index; }
    std::string description() const;

private:
    friend class CXGridLayoutSection;
    CXGridLayoutSection* _section { nullptr };
    CXGridLayoutRow* _rowObject { nullptr };
    CGRect _itemFrame;
    size_t _index { 0 };
};
