// Archives of the flow layout and the views, and one reference picture of a scrolled view.
#include "GridFixture.h"

#include "Platform/Foundation/NSKeyedArchiver.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIKitCoding.h"
#include "Platform/UIKit/UINib.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// An archive written by something else, holding only the item size.
class OnlyItemSize : public Object, public NSCoding {
public:
    // Archives under the flow layout's own class name, so unarchiving builds a
    // CXCollectionViewFlowLayout from this data instead of another OnlyItemSize.
    std::string className() const override { return "CXCollectionViewFlowLayout"; }
    // With this as the sole key, the spacings, direction and alignment options have nothing to
    // decode and must come from the layout's defaults.
    void encodeWithCoder(NSCoder& coder) const override { encodeCGSize(coder, { 80, 40 }, "UIItemSize"); }
    bool initWithCoder(NSCoder&) override { return true; }
};

TEST(FlowLayoutArchive, OnlyTheItemSizeKeepsEveryOtherDefault)
{
    auto data = NSKeyedArchiver::archivedDataWithRootObject(std::make_shared<OnlyItemSize>());
    ASSERT_TRUE(data);
    auto object = NSKeyedUnarchiver::unarchivedObjectOfClass("CXCollectionViewFlowLayout", data.value());
    ASSERT_TRUE(object);
    auto layout = std::dynamic_pointer_cast<CXCollectionViewFlowLayout>(object.value());
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->itemSize(), CGSize({ 80, 40 }));
    EXPECT_EQ(layout->minimumLineSpacing(), 10);
    EXPECT_EQ(layout->minimumInteritemSpacing(), 10);
    EXPECT_EQ(layout->scrollDirection(), 0);
    EXPECT_EQ(layout->rowAlignmentOptions().at(CXFlowLayoutLastRowHorizontalAlignmentKey), 3);
}

TEST(FlowLayoutArchive, ReadsBackWhatItWrote)
{
    auto layout = CXCollectionViewFlowLayout::make();
    // Paired values differ, such as 33 and 44 or 3 and 4, so two fields swapped between writing
    // and reading would fail the comparisons below.
    layout->setItemSize({ 33, 44 });
    layout->setMinimumLineSpacing(3);
    layout->setMinimumInteritemSpacing(4);
    layout->setHeaderReferenceSize({ 0, 25 });
    layout->setFooterReferenceSize({ 0, 15 });
    layout->setSectionInset({ 1, 2, 3, 4 });
    layout->setScrollDirection(CXCollectionViewScrollDirectionHorizontal);
    auto data = NSKeyedArchiver::archivedDataWithRootObject(std::static_pointer_cast<Object>(layout));
    ASSERT_TRUE(data);
    auto back = std::dynamic_pointer_cast<CXCollectionViewFlowLayout>(
        NSKeyedUnarchiver::unarchivedObjectOfClass("CXCollectionViewFlowLayout", data.value()).value());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->itemSize(), CGSize({ 33, 44 }));
    EXPECT_EQ(back->minimumLineSpacing(), 3);
    EXPECT_EQ(back->minimumInteritemSpacing(), 4);
    EXPECT_EQ(back->headerReferenceSize(), CGSize({ 0, 25 }));
    EXPECT_EQ(back->footerReferenceSize(), CGSize({ 0, 15 }));
    UIEdgeInsets inset = back->sectionInset();
    EXPECT_EQ(std::vector<CGFloat>({ inset.top, inset.left, inset.bottom, inset.right }),
        std::vector<CGFloat>({ 1, 2, 3, 4 }));
    EXPECT_EQ(back->scrollDirection(), CXCollectionViewScrollDirectionHorizontal);
}

TEST(CollectionViewArchive, LayoutAndNibsComeBackAndTheLayoutIsInstalledOnWaking)
{
    UINib::registerNib("ArchivedCellNib", [](const std::shared_ptr<Object>&) {
        return UINibObjects { GridCell::make({ { 0, 0 }, { 50, 50 } }) };
    });
    auto view = CXCollectionView::make({ { 0, 0 }, { 320, 200 } }, CXCollectionViewFlowLayout::make());
    view->registerNibForCellWithReuseIdentifier(UINib::nibWithNibName("ArchivedCellNib"), "Cell");
    auto data = NSKeyedArchiver::archivedDataWithRootObject(std::static_pointer_cast<Object>(view));
    ASSERT_TRUE(data);
    auto back = std::dynamic_pointer_cast<CXCollectionView>(
        NSKeyedUnarchiver::unarchivedObjectOfClass("CXCollectionView", data.value()).value());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->frame(), CGRect({ { 0, 0 }, { 320, 200 } }));
    // Decoding parks the layout in nibLayout and leaves the view without one. awakeFromNib then
    // installs it and empties nibLayout, so code that needs a layout has to run after waking.
    EXPECT_EQ(back->collectionViewLayout(), nullptr);
    ASSERT_TRUE(back->extVars()->nibLayout());
    back->awakeFromNib();
    EXPECT_TRUE(std::dynamic_pointer_cast<CXCollectionViewFlowLayout>(back->collectionViewLayout()));
    EXPECT_FALSE(back->extVars()->nibLayout());
    // Nothing is registered on the restored view by hand, so getting a GridCell for "Cell" shows
    // that the nib registration itself went through the archive.
    EXPECT_TRUE(
        std::dynamic_pointer_cast<GridCell>(back->dequeueReusableCellWithReuseIdentifier("Cell", { 0, 0 })));
}

// The objects given to registered nibs come back from the archive and reach the nib that makes
// the view.
TEST(CollectionViewArchive, NibExternalObjectsComeBack)
{
    // Static storage lets the captureless builder write to it. It holds a bare address used for
    // comparison and does not keep the object alive.
    static const Object* seen = nullptr;
    UINib::registerNib("ArchivedExternalCellNib", [](const std::shared_ptr<Object>&) {
        seen = UINib::currentExternalObjects();
        return UINibObjects { GridCell::make({ { 0, 0 }, { 50, 50 } }) };
    });
    auto view = CXCollectionView::make({ { 0, 0 }, { 320, 200 } }, CXCollectionViewFlowLayout::make());
    view->registerNibForCellWithReuseIdentifier(UINib::nibWithNibName("ArchivedExternalCellNib"), "Cell");
    auto cellObjects = CXCollectionViewFlowLayout::make();
    cellObjects->setItemSize({ 7, 7 });
    auto headerObjects = CXCollectionViewFlowLayout::make();
    headerObjects->setItemSize({ 9, 9 });
    view->extVars()->nibCellsExternalObjects()["Cell"] = cellObjects;
    // Supplementary entries are keyed by kind, a slash and the reuse identifier, while cell
    // entries use the identifier alone. The same string must be used to find the object again.
    view->extVars()->supplementaryViewsExternalObjects()["UICollectionElementKindSectionHeader/Header"] = headerObjects;
    auto data = NSKeyedArchiver::archivedDataWithRootObject(std::static_pointer_cast<Object>(view));
    ASSERT_TRUE(data);
    auto back = std::dynamic_pointer_cast<CXCollectionView>(
        NSKeyedUnarchiver::unarchivedObjectOfClass("CXCollectionView", data.value()).value());
    ASSERT_TRUE(back);
    auto& cells = back->extVars()->nibCellsExternalObjects();
    ASSERT_EQ(cells.size(), 1u);
    auto cellBack = std::dynamic_pointer_cast<CXCollectionViewFlowLayout>(cells.at("Cell"));
    ASSERT_TRUE(cellBack);
    EXPECT_EQ(cellBack->itemSize(), CGSize({ 7, 7 }));
    auto& headers = back->extVars()->supplementaryViewsExternalObjects();
    ASSERT_EQ(headers.size(), 1u);
    auto headerBack = std::dynamic_pointer_cast<CXCollectionViewFlowLayout>(
        headers.at("UICollectionElementKindSectionHeader/Header"));
    ASSERT_TRUE(headerBack);
    EXPECT_EQ(headerBack->itemSize(), CGSize({ 9, 9 }));
    back->awakeFromNib();
    // The returned cell is not needed; dequeuing is what runs the nib builder and sets seen.
    // Waking comes first so that the view has its layout.
    back->dequeueReusableCellWithReuseIdentifier("Cell", { 0, 0 });
    // Compares addresses, so an equal copy would not do: the builder must get the very object held
    // in the restored map.
    EXPECT_EQ(seen, cellBack.get());
}

TEST(CellArchive, ReuseIdentifierAndContentView)
{
    auto cell = CXCollectionViewCell::make({ { 0, 0 }, { 60, 60 } });
    cell->setReuseIdentifier("Thumb");
    auto data = NSKeyedArchiver::archivedDataWithRootObject(std::static_pointer_cast<Object>(cell));
    ASSERT_TRUE(data);
    auto back = std::dynamic_pointer_cast<CXCollectionViewCell>(
        NSKeyedUnarchiver::unarchivedObjectOfClass("CXCollectionViewCell", data.value()).value());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->reuseIdentifier(), "Thumb");
    ASSERT_TRUE(back->contentView());
    // The test set no background view, yet two subviews are expected. Later subviews draw over
    // earlier ones, so the background must come before the content.
    ASSERT_EQ(back->subviews().size(), 2u);
    EXPECT_EQ(back->subviews()[0], back->backgroundView());
    EXPECT_EQ(back->subviews()[1], back->contentView());
}

// A layout with fixed elements: a header, two overlapping cells and a footer.
class ExplicitLayout : public CXCollectionViewLayout {
public:
    static std::shared_ptr<ExplicitLayout> make()
    {
        return std::shared_ptr<ExplicitLayout>(new ExplicitLayout());
    }
    // Builds fresh attributes on each call, so a caller changing one does not alter the layout.
    // The order is fixed because the lookups below go by position: 0 is the header, 1 and 2 the
    // cells, 3 the footer.
    std::vector<CXLayoutAttributesPtr> all() const
    {
        auto header = CXCollectionViewLayoutAttributes::layoutAttributesForSupplementaryViewOfKind(
            CXCollectionElementKindSectionHeader, { 0, 0 });
        header->setFrame({ { 0, 110 }, { 320, 36 } });
        auto a = CXCollectionViewLayoutAttributes::layoutAttributesForCellWithIndexPath({ 0, 0 });
        a->setFrame({ { 30, 160 }, { 150, 120 } });
        a->setZIndex(2);
        auto b = CXCollectionViewLayoutAttributes::layoutAttributesForCellWithIndexPath({ 0, 1 });
        // Overlaps the first cell from x 110 to 180 and y 220 to 280. The lower z index puts this
        // later cell underneath, so drawing in plain index order would change the picture.
        b->setFrame({ { 110, 220 }, { 150, 120 } });
        b->setZIndex(1);
        auto footer = CXCollectionViewLayoutAttributes::layoutAttributesForSupplementaryViewOfKind(
            CXCollectionElementKindSectionFooter, { 0, 0 });
        footer->setFrame({ { 0, 360 }, { 320, 30 } });
        return { header, a, b, footer };
    }
    CGSize collectionViewContentSize() override { return { 320, 700 }; }
    // Keeps the elements that touch the rectangle. For y from 0 to 320 the footer at 360 is left
    // out; after scrolling by 90 the range is 90 to 410 and all four are returned.
    std::vector<CXLayoutAttributesPtr> layoutAttributesForElementsInRect(CGRect rect) override
    {
        std::vector<CXLayoutAttributesPtr> result;
        for (auto& a : all())
            if (CGRectIntersectsRect(a->frame(), rect))
                result.push_back(a);
        return result;
    }
    // The 1 skips the header, so item 1 gives element 2, the second cell. The section is ignored,
    // and items from 2 up give null.
    CXLayoutAttributesPtr layoutAttributesForItemAtIndexPath(NSIndexPath path) override
    {
        return path.item() < 2 ? all()[size_t(1 + path.item())] : nullptr;
    }
    CXLayoutAttributesPtr layoutAttributesForSupplementaryViewOfKind(
        const std::string& kind, NSIndexPath) override
    {
        return kind == CXCollectionElementKindSectionHeader ? all()[0] : all()[3];
    }
};

// Falls back to the working directory when the variable is unset, as building a string from a null
// pointer is undefined. "scrolled-overlap" then gives
// "./Tests/Libraries/CollectionView/References/scrolled-overlap.png".
std::string referencePath(const std::string& name)
{
    const char* source = std::getenv("TARVO_SOURCE_DIR");
    return std::string(source ? source : ".") + "/Tests/Libraries/CollectionView/References/" + name + ".png";
}

TEST(ReferencePicture, ScrolledViewWithHeaderFooterOverlapAndFixedBackground)
{
    UITestDriver driver;
    auto grid = GridController::make();
    grid->sections = { { 1, 2 } };
    auto view = CXCollectionView::make({ { 0, 0 }, { 320, 320 } }, ExplicitLayout::make());
    view->registerClassForCellWithReuseIdentifier(CXViewClass<GridCell>("GridCell"), "Cell");
    view->registerClassForSupplementaryViewOfKindWithReuseIdentifier(
        CXViewClass<GridHeader>("GridHeader"), CXCollectionElementKindSectionHeader, "Header");
    view->registerClassForSupplementaryViewOfKindWithReuseIdentifier(
        CXViewClass<GridHeader>("GridHeader"), CXCollectionElementKindSectionFooter, "Footer");
    view->setDataSource(grid);
    auto background = UIView::make();
    background->setBackgroundColor(UIColor::colorWithRed(0.85, 0.9, 0.97, 1));
    // In the scrolled view the footer covers y 270 to 300, since 360 minus 90 is 270, so this
    // label at 300 to 320 stays clear just below it.
    auto mark = UILabel::make({ { 8, 300 }, { 200, 20 } });
    mark->setText("fixed background");
    mark->setBackgroundColor(nullptr);
    background->addSubview(mark);
    view->setBackgroundView(background);
    driver.window()->addSubview(view);
    // Lays out once at offset zero, so the next pass tests scrolling of a view that already has
    // elements in place, not a first layout at offset 90.
    view->layoutIfNeeded();
    view->setContentOffset({ 0, 90 });
    view->layoutIfNeeded();
    ASSERT_EQ(view->visibleViewsDict().size(), 4u);
    // The background lives in the scrolled content, so it looks fixed only if its origin follows
    // the offset: 90 minus 90 puts it at the top of the view.
    EXPECT_EQ(background->frame().origin.y, 90);
    EXPECT_EQ(driver.compareWithReference(referencePath("scrolled-overlap"), view, 1), "");
}

} // namespace
