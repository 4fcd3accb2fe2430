// The collection view engine against the UI kit's collection view with its flow layout, on the
// same work: 10,000 items of 50 x 50 in one section, 320 x 568, cells with one label.
// - layout: prepare, content size and the first screen's rectangle query;
// - layout, sized: the same with a per-item size from the delegate;
// - scroll: top to bottom at 40 points a frame, one layout pass per frame with dequeued,
//   configured cells.
// Also prints how many cells each side made.
#include "Bench/MedianReporter.h"
#include "Libraries/CollectionView/CXCollectionView.h"
#include "Libraries/CollectionView/CXCollectionViewFlowLayout.h"
#include "Platform/UIKit/UICollectionView.h"
#include "Platform/UIKit/UILabel.h"

#include <benchmark/benchmark.h>

#include <cstdio>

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

void layoutOurs(benchmark::State& state, bool sized)
{
    Ours ours(sized);
    size_t elements = 0;
    for (auto _ : state) {
        ours.layout->invalidateLayout();
        ours.layout->prepareLayout();
        benchmark::DoNotOptimize(ours.layout->collectionViewContentSize());
        elements = ours.layout->layoutAttributesForElementsInRect(kScreen).size();
    }
    benchmark::DoNotOptimize(elements);
}

void layoutKit(benchmark::State& state, bool sized)
{
    Kit kit(sized);
    size_t elements = 0;
    for (auto _ : state) {
        kit.layout->invalidateLayout();
        benchmark::DoNotOptimize(kit.layout->collectionViewContentSize());
        elements = kit.layout->layoutAttributesForElementsInRect(kScreen).size();
    }
    benchmark::DoNotOptimize(elements);
}

void BM_LayoutOurs(benchmark::State& state)
{
    layoutOurs(state, false);
}
void BM_LayoutKit(benchmark::State& state)
{
    layoutKit(state, false);
}
void BM_LayoutSizedOurs(benchmark::State& state)
{
    layoutOurs(state, true);
}
void BM_LayoutSizedKit(benchmark::State& state)
{
    layoutKit(state, true);
}

size_t g_oursMade = 0, g_kitMade = 0;

void BM_ScrollOurs(benchmark::State& state)
{
    size_t before = OurCell::made;
    Ours ours(false);
    for (auto _ : state) {
        ours.view->setContentOffset({ 0, 0 });
        ours.view->layoutIfNeeded();
        CGFloat bottom = ours.view->contentSize().height - kScreen.size.height;
        for (CGFloat y = 0; y <= bottom; y += kStep) {
            ours.view->setContentOffset({ 0, y });
            ours.view->layoutIfNeeded();
        }
    }
    g_oursMade = OurCell::made - before;
}

void BM_ScrollKit(benchmark::State& state)
{
    size_t before = KitCell::made;
    Kit kit(false);
    for (auto _ : state) {
        kit.view->setContentOffset({ 0, 0 });
        kit.view->layoutIfNeeded();
        CGFloat bottom = kit.view->contentSize().height - kScreen.size.height;
        for (CGFloat y = 0; y <= bottom; y += kStep) {
            kit.view->setContentOffset({ 0, y });
            kit.view->layoutIfNeeded();
        }
    }
    g_kitMade = KitCell::made - before;
}

BENCHMARK(BM_LayoutOurs)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_LayoutKit)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_LayoutSizedOurs)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_LayoutSizedKit)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_ScrollOurs)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_ScrollKit)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* name, const char* ours, const char* peer) {
        double a = reporter.median(ours), b = reporter.median(peer);
        if (a > 0 && b > 0)
            std::printf("ratio %s %.2f goal 1.2\n", name, a / b);
    };
    ratio("collectionview.layout.10k", "BM_LayoutOurs", "BM_LayoutKit");
    ratio("collectionview.layout.10k.sized", "BM_LayoutSizedOurs", "BM_LayoutSizedKit");
    ratio("collectionview.scroll.10k", "BM_ScrollOurs", "BM_ScrollKit");
    // One view's whole run (every iteration starts again at the top).
    std::printf("cells made per scrolled view: engine %zu, UI kit %zu\n", g_oursMade, g_kitMade);
    benchmark::Shutdown();
    return 0;
}
