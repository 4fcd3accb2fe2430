// A small application of the engine for the tests: a collection view controller subclass with
// sections of coloured, labelled cells, headers and footers, whose data source is a plain array the
// tests change, and whose delegate records what it hears.
#pragma once

#include "Libraries/CollectionView/CXCollectionViewController.h"
#include "Libraries/CollectionView/CXCollectionViewData.h"
#include "Libraries/CollectionView/CXCollectionViewFlowLayout.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UILabel.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include <string>
#include <vector>

// Gives the tests a working grid whose contents and event record they can read and change
// directly. GridController registers GridCell and GridHeader with its collection view in
// viewDidLoad, then answers the view's data source calls from its sections array, so a cell is
// filled with the value found at its path when the view asks for it. Delegate calls go into log as
// text, which lets a test compare their order as well as their content. After a test has edited
// sections and told the view, comparing shown() with expected() checks that the cells on screen
// followed their data.
class GridCell : public CXCollectionViewCell {
public:
    static std::shared_ptr<GridCell> make(CGRect frame)
    {
        auto cell = std::shared_ptr<GridCell>(new GridCell());
        cell->initWithFrame(frame);
        ++made();
        return cell;
    }
    // One counter serves the whole process and nothing here resets it, so a test should compare
    // the difference between two readings, not an absolute number.
    static int& made()
    {
        static int count = 0;
        return count;
    }
    void configure(long value)
    {
        _value = value;
        label->setText(std::to_string(value));
        // The absolute value keeps the index inside the table for negative values too: 10 picks
        // hues[2], and -3 picks hues[3], where a plain -3 % 8 would be -3.
        static const double hues[] = { 0.0, 0.08, 0.16, 0.33, 0.5, 0.6, 0.75, 0.9 };
        setBackgroundColor(UIColor::colorWithHue(hues[std::abs(value) % 8], 0.55, 0.9, 1));
    }
    long value() const { return _value; }
    std::shared_ptr<UILabel> label;

protected:
    void initWithFrame(CGRect frame) override
    {
        CXCollectionViewCell::initWithFrame(frame);
        // The base class has to run first, because the label is sized from contentView() and added
        // to it.
        label = UILabel::make(contentView()->bounds());
        label->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        label->setTextAlignment(NSTextAlignmentCenter);
        label->setFont(UIFont::boldSystemFontOfSize(14));
        label->setBackgroundColor(nullptr);
        contentView()->addSubview(label);
    }

private:
    // Stays -1 until configure() runs, so a cell that was never given data cannot pass for one
    // showing the value 0.
    long _value { -1 };
};

class GridHeader : public CXCollectionReusableView {
public:
    // Used for headers and footers alike. The label is added here and not in an initWithFrame
    // override as GridCell does it, so a GridHeader has a label only when it was built through
    // make().
    static std::shared_ptr<GridHeader> make(CGRect frame)
    {
        auto view = std::shared_ptr<GridHeader>(new GridHeader());
        view->initWithFrame(frame);
        view->label = UILabel::make(view->bounds());
        view->label->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        view->label->setBackgroundColor(nullptr);
        view->addSubview(view->label);
        view->setBackgroundColor(UIColor::colorWithWhite(0.25, 1));
        view->label->setTextColor(UIColor::whiteColor());
        return view;
    }
    std::shared_ptr<UILabel> label;
};

class GridController : public CXCollectionViewController {
public:
    // A layout passed in is used exactly as given; the header, footer and inset sizes below are
    // set only on the default one.
    static std::shared_ptr<GridController> make(std::shared_ptr<CXCollectionViewFlowLayout> layout = nullptr)
    {
        if (!layout) {
            layout = CXCollectionViewFlowLayout::make();
            layout->setHeaderReferenceSize({ 320, 30 });
            layout->setFooterReferenceSize({ 320, 20 });
            layout->setSectionInset({ 10, 10, 10, 10 });
        }
        // The constructor is protected, which std::make_shared could not reach, so the object is
        // made with new inside the class.
        auto controller = std::shared_ptr<GridController>(new GridController());
        controller->initWithCollectionViewLayout(layout);
        return controller;
    }

    // The data source: one array of item values per section.
    std::vector<std::vector<long>> sections { { 0, 1, 2 } };
    std::vector<std::string> log;
    // Kept apart from log, so that cells leaving the screen do not disturb tests that compare log
    // with an exact sequence.
    std::vector<NSIndexPath> endedDisplaying;
    std::set<NSIndexPath> refuseHighlight;
    bool recordScroll { false };
    // There are two ways to give no size: leave this unset, which answers nullopt for every item,
    // or set a function that returns nullopt for some paths only.
    std::optional<std::function<std::optional<CGSize>(NSIndexPath)>> itemSize;

    void viewDidLoad() override
    {
        CXCollectionViewController::viewDidLoad();
        auto cv = collectionView();
        cv->registerClassForCellWithReuseIdentifier(CXViewClass<GridCell>("GridCell"), "Cell");
        cv->registerClassForSupplementaryViewOfKindWithReuseIdentifier(
            CXViewClass<GridHeader>("GridHeader"), CXCollectionElementKindSectionHeader, "Header");
        cv->registerClassForSupplementaryViewOfKindWithReuseIdentifier(
            CXViewClass<GridHeader>("GridHeader"), CXCollectionElementKindSectionFooter, "Footer");
        cv->setBackgroundColor(UIColor::whiteColor());
    }

    std::optional<long> numberOfSectionsInCollectionView(CXCollectionView*) override
    {
        return long(sections.size());
    }
    long collectionViewNumberOfItemsInSection(CXCollectionView*, long section) override
    {
        // A section outside the array counts as empty: with one section, asking for section 1
        // gives 0.
        return section >= 0 && size_t(section) < sections.size() ? long(sections[size_t(section)].size()) : 0;
    }
    std::shared_ptr<CXCollectionViewCell> collectionViewCellForItemAtIndexPath(
        CXCollectionView* cv, NSIndexPath path) override
    {
        // The cast is unchecked and relies on "Cell" being registered with GridCell in
        // viewDidLoad.
        auto cell
            = std::static_pointer_cast<GridCell>(cv->dequeueReusableCellWithReuseIdentifier("Cell", path));
        // Unlike the item count above, at() throws for a path the array does not have, so a view
        // that has fallen out of step with sections fails at once.
        cell->configure(sections.at(size_t(path.section)).at(size_t(path.item())));
        return cell;
    }
    std::shared_ptr<CXCollectionReusableView> collectionViewViewForSupplementaryElementOfKindAtIndexPath(
        CXCollectionView* cv, const std::string& kind, NSIndexPath path) override
    {
        // Anything that is not the header kind is treated as a footer.
        bool header = kind == CXCollectionElementKindSectionHeader;
        auto view = std::static_pointer_cast<GridHeader>(
            cv->dequeueReusableSupplementaryViewOfKind(kind, header ? "Header" : "Footer", path));
        if (view)
            view->label->setText((header ? "Section " : "End of ") + std::to_string(path.section));
        return view;
    }

    std::optional<bool> collectionViewShouldHighlightItemAtIndexPath(
        CXCollectionView*, NSIndexPath p) override
    {
        // Logged before the answer is worked out, so a refused highlight leaves its question in
        // the log as well.
        log.push_back("shouldHighlight " + p.description());
        return !refuseHighlight.count(p);
    }
    void collectionViewDidHighlightItemAtIndexPath(CXCollectionView*, NSIndexPath p) override
    {
        log.push_back("didHighlight " + p.description());
    }
    void collectionViewDidUnhighlightItemAtIndexPath(CXCollectionView*, NSIndexPath p) override
    {
        log.push_back("didUnhighlight " + p.description());
    }
    std::optional<bool> collectionViewShouldSelectItemAtIndexPath(CXCollectionView*, NSIndexPath p) override
    {
        log.push_back("shouldSelect " + p.description());
        return true;
    }
    std::optional<bool> collectionViewShouldDeselectItemAtIndexPath(CXCollectionView*, NSIndexPath p) override
    {
        log.push_back("shouldDeselect " + p.description());
        return true;
    }
    void collectionViewDidSelectItemAtIndexPath(CXCollectionView*, NSIndexPath p) override
    {
        log.push_back("didSelect " + p.description());
    }
    void collectionViewDidDeselectItemAtIndexPath(CXCollectionView*, NSIndexPath p) override
    {
        log.push_back("didDeselect " + p.description());
    }
    void collectionViewDidEndDisplayingCellForItemAtIndexPath(
        CXCollectionView* cv, CXCollectionViewCell* cell, NSIndexPath p) override
    {
        // Told before the cell is queued: it is still out of every queue here.
        EXPECT_EQ(cell->superview(), nullptr);
        (void)cv;
        endedDisplaying.push_back(p);
    }
    void scrollViewDidEndDraggingWillDecelerate(UIScrollView*, bool decelerate) override
    {
        if (recordScroll)
            log.push_back(decelerate ? "endDragging decelerate" : "endDragging");
    }
    std::optional<CGSize> collectionViewLayoutSizeForItemAtIndexPath(
        CXCollectionView*, CXCollectionViewLayout*, NSIndexPath p) override
    {
        return itemSize ? (*itemSize)(p) : std::nullopt;
    }

    // The value shown by each visible cell, keyed by its index path.
    std::map<NSIndexPath, long> shown()
    {
        std::map<NSIndexPath, long> result;
        // The cast picks out the cells; headers and footers in the same dictionary fail it and are
        // skipped.
        for (auto& [key, view] : collectionView()->visibleViewsDict())
            if (auto cell = std::dynamic_pointer_cast<GridCell>(view))
                result[key.indexPath] = cell->value();
        return result;
    }
    // What the data source says for every cell in view.
    std::map<NSIndexPath, long> expected()
    {
        // The paths come from the view and only the values from sections. Comparing with shown()
        // therefore checks what the visible cells display, not which cells are visible: a cell
        // missing from the view is missing from both maps.
        std::map<NSIndexPath, long> result;
        for (auto& [key, view] : collectionView()->visibleViewsDict())
            if (key.type == CXCollectionViewItemTypeCell)
                result[key.indexPath]
                    = sections.at(size_t(key.indexPath.section)).at(size_t(key.indexPath.item()));
        return result;
    }

protected:
    GridController() = default;
};

// The end is left out: range(2, 5) gives 2, 3, 4, and a from that is not below to gives an empty
// vector.
inline std::vector<long> range(long from, long to)
{
    std::vector<long> values;
    for (long v = from; v < to; ++v)
        values.push_back(v);
    return values;
}
