// CXGridLayoutItem: one item of a section whose items have sizes of their own. Its frame is
// relative to its row once laid out. Upward links are unowned.
#pragma once

#include "Platform/Foundation/Object.h"
#include "Platform/Graphics/CGGeometry.h"

class CXGridLayoutSection;
class CXGridLayoutRow;

class CXGridLayoutItem final : public Object {
public:
    static std::shared_ptr<CXGridLayoutItem> make() { return std::shared_ptr<CXGridLayoutItem>(new CXGridLayoutItem()); }

    CXGridLayoutSection* section() const { return _section; }
    void setSection(CXGridLayoutSection* section) { _section = section; }
    CXGridLayoutRow* rowObject() const { return _rowObject; }
    void setRowObject(CXGridLayoutRow* row) { _rowObject = row; }
    CGRect itemFrame() const { return _itemFrame; }
    void setItemFrame(CGRect frame) { _itemFrame = frame; }
    std::string description() const override;

private:
    CXGridLayoutItem() = default;
    CXGridLayoutSection* _section { nullptr };
    CXGridLayoutRow* _rowObject { nullptr };
    CGRect _itemFrame;
};
