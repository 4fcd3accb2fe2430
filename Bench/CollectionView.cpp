// The collection view engine against the UI kit's collection view with its flow layout, on the
// same work: 10,000 items of 50 x 50 in one section, 320 x 568, cells with one label.
// - layout: prepare, content size and the first screen's rectangle query;
// - layout, sized: the same with a per-item size from the delegate;
// - scroll: top to bottom at 40 points a frame, one layout pass per frame with dequeued,
//   configured cells.
// A layout round is 200 passes, a scroll round one whole run down; after one untimed round of each
// side, rounds alternate between the sides (15 layout rounds, 7 scroll rounds) and the ratio is the
// median of the round ratios, printed with their spread.
// Also prints how many cells each side made.
#include "Bench/MedianReporter.h"
#include "Libraries/CollectionView/CXCollectionView.h"
#include "Libraries/CollectionView/CXCollectionViewFlowLayout.h"
#include "Platform/UIKit/UICollectionView.h"
#include "Platform/UIKit/UILabel.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr long kItems = 10000;
constexpr CGRect kScreen { { 0, 0 }, { 320, 568 } };
constexpr CGFloat kStep = 40;

// Ours.

class OurCell : public CXCollectionViewCell {
public:
    static std::shared_ptr<OurCell> make(CGRect frame)
    {
        auto cell = std::shared_ptr<OurCell>(new OurCell());
        cell->initWithFrame(frame);
        cell->label = UILabel::make(cell->contentView()->bounds());
        cell->contentView()->addSubview(cell->label);
        ++made;
        return cell;
    }
    std::shared_ptr<UILabel> label;
    static inline size_t made = 0;
};

class OurSource : public CXCollectionViewDataSource, public CXCollectionViewDelegateFlowLayout {
public:
    bool sized { false };
    long collectionViewNumberOfItemsInSection(CXCollectionView*, long) override { return kItems; }
    std::shared_ptr<CXCollectionViewCell> collectionViewCellForItemAtIndexPath(
        CXCollectionView* view, NSIndexPath path) override
    {
        auto cell
            = std::static_pointer_cast<OurCell>(view->dequeueReusableCellWithReuseIdentifier("Cell", path));
        cell->label->setText(std::to_string(path.item()));
        return cell;
    }
    std::optional<CGSize> collectionViewLayoutSizeForItemAtIndexPath(
        CXCollectionView*, CXCollectionViewLayout*, NSIndexPath) override
    {
        return sized ? std::optional<CGSize>(CGSize { 50, 50 }) : std::nullopt;
    }
};

struct Ours {
    std::shared_ptr<OurSource> source = std::make_shared<OurSource>();
    std::shared_ptr<CXCollectionViewFlowLayout> layout = CXCollectionViewFlowLayout::make();
    std::shared_ptr<CXCollectionView> view = CXCollectionView::make(kScreen, layout);
    explicit Ours(bool sized)
    {
        source->sized = sized;
        view->registerClassForCellWithReuseIdentifier(CXViewClass<OurCell>("OurCell"), "Cell");
        view->setDataSource(source);
        view->setDelegate(source);
    }
};

// The UI kit's.

class KitCell : public UICollectionViewCell {
public:
    static std::shared_ptr<KitCell> make()
    {
        auto cell = std::shared_ptr<KitCell>(new KitCell());
        cell->initWithFrame(CGRectZero);
        cell->label = UILabel::make(cell->contentView()->bounds());
        cell->contentView()->addSubview(cell->label);
        ++made;
        return cell;
    }
    std::shared_ptr<UILabel> label;
    static inline size_t made = 0;
};

class KitSource : public UICollectionViewDataSource, public UICollectionViewDelegateFlowLayout {
public:
    bool sized { false };
    long collectionViewNumberOfItemsInSection(UICollectionView*, long) override { return kItems; }
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(
        UICollectionView* view, NSIndexPath path) override
    {
        auto cell
            = std::static_pointer_cast<KitCell>(view->dequeueReusableCellWithReuseIdentifier("Cell", path));
        cell->label->setText(std::to_string(path.item()));
        return cell;
    }
    std::optional<CGSize> collectionViewLayoutSizeForItemAtIndexPath(
        UICollectionView*, UICollectionViewLayout*, NSIndexPath) override
    {
        return sized ? std::optional<CGSize>(CGSize { 50, 50 }) : std::nullopt;
    }
};

struct Kit {
    std::shared_ptr<KitSource> source = std::make_shared<KitSource>();
    std::shared_ptr<UICollectionViewFlowLayout> layout = UICollectionViewFlowLayout::make();
    std::shared_ptr<UICollectionView> view = UICollectionView::make(kScreen, layout);
    explicit Kit(bool sized)
    {
        source->sized = sized;
        view->registerClass(
            [] { return std::static_pointer_cast<UICollectionViewCell>(KitCell::make()); }, "Cell");
        view->setDataSource(source);
        view->setDelegate(source);
    }
};

// One round of layout passes: invalidate, prepare, content size and the first screen's rectangle.
// The kit's layout prepares itself on the content size query; ours is asked as its view asks it.
constexpr int kLayoutPasses = 200;

double layoutRoundOurs(Ours& ours)
{
    size_t elements = 0;
    double seconds = secondsOf([&] {
        for (int i = 0; i < kLayoutPasses; ++i) {
            ours.layout->invalidateLayout();
            ours.layout->prepareLayout();
            benchmark::DoNotOptimize(ours.layout->collectionViewContentSize());
            elements += ours.layout->layoutAttributesForElementsInRect(kScreen).size();
        }
    });
    benchmark::DoNotOptimize(elements);
    return seconds;
}

double layoutRoundKit(Kit& kit)
{
    size_t elements = 0;
    double seconds = secondsOf([&] {
        for (int i = 0; i < kLayoutPasses; ++i) {
            kit.layout->invalidateLayout();
            benchmark::DoNotOptimize(kit.layout->collectionViewContentSize());
            elements += kit.layout->layoutAttributesForElementsInRect(kScreen).size();
        }
    });
    benchmark::DoNotOptimize(elements);
    return seconds;
}

// One round of scrolling: back to the top, then down to the bottom a step a frame.
template <typename Side> double scrollRound(Side& side)
{
    return secondsOf([&] {
        side.view->setContentOffset({ 0, 0 });
        side.view->layoutIfNeeded();
        CGFloat bottom = side.view->contentSize().height - kScreen.size.height;
        for (CGFloat y = 0; y <= bottom; y += kStep) {
            side.view->setContentOffset({ 0, y });
            side.view->layoutIfNeeded();
        }
    });
}

} // namespace

// The arguments `make bench` passes to every program are not needed here.
int main()
{
    // For tracing: COLLECTION_BENCH_ONLY=layout, sized or scroll runs that comparison alone.
    const char* only = std::getenv("COLLECTION_BENCH_ONLY");
    auto runs = [&](const char* name) { return !only || std::strcmp(only, name) == 0; };
    // Each comparison alternates ours, peer, ours, ... after one untimed round of each (heaps,
    // fonts and reuse queues warm on both sides), and prints the spread of the round ratios: a
    // load that comes and goes on the machine falls on both sides alike.
    auto compareLayouts = [](const char* name, bool sized) {
        Ours ours(sized);
        Kit kit(sized);
        layoutRoundOurs(ours);
        layoutRoundKit(kit);
        printInterleavedRatio(name,
            interleavedRatio(15, [&] { return layoutRoundOurs(ours); }, [&] { return layoutRoundKit(kit); }), "1.2");
    };
    if (runs("layout"))
        compareLayouts("collectionview.layout.10k", false);
    if (runs("sized"))
        compareLayouts("collectionview.layout.10k.sized", true);
    if (runs("scroll")) {
        size_t oursBefore = OurCell::made, kitBefore = KitCell::made;
        Ours ours(false);
        Kit kit(false);
        scrollRound(ours);
        scrollRound(kit);
        printInterleavedRatio("collectionview.scroll.10k",
            interleavedRatio(7, [&] { return scrollRound(ours); }, [&] { return scrollRound(kit); }), "1.2");
        // One view's whole run (every round starts again at the top).
        std::printf("cells made per scrolled view: engine %zu, UI kit %zu\n", OurCell::made - oursBefore,
            KitCell::made - kitBefore);
    }
    return 0;
}
