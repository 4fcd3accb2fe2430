// Bytes become data-source changes and the updates that announce them, some of them wrong (a
// count off, a path out of range, a duplicate). Every step either raises NSInvalidArgumentException
// with the view as it was, or, once the animation is over, every visible cell shows what the data
// source says at its path, as a fresh reload would.
#include "Libraries/CollectionView/CXCollectionView.h"
#include "Libraries/CollectionView/CXCollectionViewFlowLayout.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/RunLoop/VirtualClock.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

class ValueCell : public CXCollectionViewCell {
public:
    static std::shared_ptr<ValueCell> make(CGRect frame)
    {
        auto cell = std::shared_ptr<ValueCell>(new ValueCell());
        cell->initWithFrame(frame);
        return cell;
    }
    // Item values count up from 0, so a cell the data source never filled shows -1 and matches no
    // item.
    long value { -1 };
};

class Source : public CXCollectionViewDataSource {
public:
    // The fuzzer edits these directly before it announces the change, so the view's own counts lag
    // behind until the update is accepted or the data reloaded.
    std::vector<std::vector<long>> sections;
    std::optional<long> numberOfSectionsInCollectionView(CXCollectionView*) override
    {
        return long(sections.size());
    }
    long collectionViewNumberOfItemsInSection(CXCollectionView*, long s) override
    {
        return s >= 0 && size_t(s) < sections.size() ? long(sections[size_t(s)].size()) : 0;
    }
    std::shared_ptr<CXCollectionViewCell> collectionViewCellForItemAtIndexPath(
        CXCollectionView* view, NSIndexPath p) override
    {
        auto cell
            = std::static_pointer_cast<ValueCell>(view->dequeueReusableCellWithReuseIdentifier("Cell", p));
        // The bounds-checked at() throws for a path the source does not have. That is no
        // NSException, so the step's handler lets it through and the run ends.
        cell->value = sections.at(size_t(p.section)).at(size_t(p.item()));
        return cell;
    }
};

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at { 0 };
    bool empty() const { return at >= size; }
    // Takes one byte and gives 0 to bound - 1: byte 200 with bound 3 gives 2. With no bytes left,
    // or a bound of 0 or less, it gives 0 and takes nothing.
    long next(long bound) { return bound <= 0 ? 0 : (at < size ? long(data[at++]) % bound : 0); }
};

std::map<NSIndexPath, long> shown(CXCollectionView& view)
{
    std::map<NSIndexPath, long> result;
    for (auto& [key, element] : view.visibleViewsDict())
        if (auto cell = std::dynamic_pointer_cast<ValueCell>(element))
            result[key.indexPath] = cell->value;
    return result;
}

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "CollectionViewUpdatesFuzz: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Time moves only through advance(), so an animation's progress does not depend on how fast
    // the input runs.
    VirtualClock::shared().setVirtual(true);
    Bytes in { data, size };
    auto source = std::make_shared<Source>();
    // Each new or reloaded item takes the next number, so no two items are alike and a cell
    // showing the wrong one is noticed.
    long value = 0;
    for (long s = 0, n = 1 + in.next(3); s < n; ++s) {
        source->sections.emplace_back();
        for (long i = 0, m = in.next(25); i < m; ++i)
            source->sections.back().push_back(value++);
    }
    auto view = CXCollectionView::make({ { 0, 0 }, { 320, 300 } }, CXCollectionViewFlowLayout::make());
    view->registerClassForCellWithReuseIdentifier(CXViewClass<ValueCell>("ValueCell"), "Cell");
    view->setDataSource(source);
    view->layoutIfNeeded();

    for (int step = 0; step < 40 && !in.empty(); ++step) {
        auto& s = source->sections;
        // Both snapshots come from the view, before the source is edited; a refused update has to
        // leave the view matching them.
        auto before = shown(*view);
        std::vector<long> countsBefore;
        for (long i = 0; i < view->numberOfSections(); ++i)
            countsBefore.push_back(view->numberOfItemsInSection(i));
        long op = in.next(8);
        // A byte divisible by 4 asks for a mistake: bytes 8 and 2 give 1 + 2 = 3, a duplicate.
        // Operations that do not test for the chosen mistake announce a correct update.
        long wrong = in.next(4) == 0 ? 1 + in.next(3) : 0; // 1: count off, 2: out of range, 3: duplicate
        long sec = s.empty() ? 0 : in.next(long(s.size()));
        long count = s.empty() ? 0 : long(s[size_t(sec)].size());
        std::function<void()> update;
        if (op <= 1 && !s.empty()) {
            long at = in.next(count + 1);
            s[size_t(sec)].insert(s[size_t(sec)].begin() + at, value++);
            if (wrong == 1)
                s[size_t(sec)].push_back(value++);
            long path = wrong == 2 ? count + 5 : at;
            // The update runs after this block has ended, so the block's own locals are copied;
            // the references reach only variables that live for the whole step.
            update = [&, path, sec] {
                view->insertItemsAtIndexPaths({ NSIndexPath::indexPathForItem(path, sec) });
            };
        } else if (op == 2 && count > 0) {
            long at = in.next(count);
            s[size_t(sec)].erase(s[size_t(sec)].begin() + at);
            std::vector<NSIndexPath> paths { NSIndexPath::indexPathForItem(wrong == 2 ? count : at, sec) };
            if (wrong == 3)
                paths.push_back(paths.front());
            // The count now falls by two while one deletion is announced. If the first erase
            // emptied the section, the update stays correct.
            if (wrong == 1 && !s[size_t(sec)].empty())
                s[size_t(sec)].pop_back();
            update = [&, paths] { view->deleteItemsAtIndexPaths(paths); };
        } else if (op == 3 && count > 0) {
            long from = in.next(count), to = in.next(count);
            long moved = s[size_t(sec)][size_t(from)];
            s[size_t(sec)].erase(s[size_t(sec)].begin() + from);
            // The target index counts after the removal: moving 0 to 2 in [10, 11, 12] leaves [11,
            // 12], then gives [11, 12, 10]. As to is below count, it is at most the end.
            s[size_t(sec)].insert(s[size_t(sec)].begin() + to, moved);
            if (wrong == 2)
                to = count + 1;
            update = [&, from, to, sec] {
                view->moveItemAtIndexPath(
                    NSIndexPath::indexPathForItem(from, sec), NSIndexPath::indexPathForItem(to, sec));
            };
        } else if (op == 4 && count > 0) {
            long at = in.next(count);
            // The count stays the same, so only asking the source for the cell again brings the
            // new number on screen.
            s[size_t(sec)][size_t(at)] = value++;
            update = [&, at, sec] {
                view->reloadItemsAtIndexPaths(
                    { NSIndexPath::indexPathForItem(wrong == 2 ? at + 100 : at, sec) });
            };
        } else if (op == 5 && s.size() < 5) {
            long at = in.next(long(s.size()) + 1);
            std::vector<long> fresh;
            for (long i = 0, n = in.next(6); i < n; ++i)
                fresh.push_back(value++);
            s.insert(s.begin() + at, fresh);
            // One more section, empty and unannounced, puts the section count off by one.
            if (wrong == 1)
                s.emplace_back();
            update = [&, at] { view->insertSections({ wrong == 2 ? at + 9 : at }); };
        } else if (op == 6 && s.size() > 1) {
            // The branch needs two sections or more, so one is left after the erase.
            s.erase(s.begin() + sec);
            update = [&, sec] {
                view->deleteSections(wrong == 3 ? std::vector<long> { sec, sec } : std::vector<long> { sec });
            };
        } else if (op == 7 && !s.empty()) {
            // A batch: one delete and one insert in the section.
            long del = count > 0 ? in.next(count) : -1;
            if (del >= 0)
                s[size_t(sec)].erase(s[size_t(sec)].begin() + del);
            // The delete path counts in the old items and the insert path in those left after it:
            // for [5, 6, 7], deleting 0 and inserting at 2 puts the new item after 7.
            long at = in.next(long(s[size_t(sec)].size()) + 1);
            s[size_t(sec)].insert(s[size_t(sec)].begin() + at, value++);
            if (wrong == 1)
                s[size_t(sec)].insert(s[size_t(sec)].begin(), value++);
            update = [&, del, at, sec] {
                view->performBatchUpdates([&] {
                    if (del >= 0)
                        view->deleteItemsAtIndexPaths({ NSIndexPath::indexPathForItem(del, sec) });
                    view->insertItemsAtIndexPaths({ NSIndexPath::indexPathForItem(at, sec) });
                });
            };
        } else {
            // The operation does not fit the current sections and nothing was changed. Its bytes
            // are spent, so the loop still moves on.
            continue;
        }
        bool raised = false;
        try {
            update();
        } catch (const NSException& e) {
            check(std::string(e.name()) == NSInvalidArgumentException, "another exception");
            raised = true;
        }
        // The source has already changed by now, so the view is compared with its old state first;
        // only then does a reload bring the two together for the next step.
        if (raised) {
            check(shown(*view) == before, "a refused update changed the cells");
            for (size_t i = 0; i < countsBefore.size(); ++i)
                check(view->numberOfItemsInSection(long(i)) == countsBefore[i],
                    "a refused update changed the counts");
            check(!view->isUpdating(), "a refused update left the batch open");
            view->reloadData();
        }
        // One byte reaches at most 255, so the offset stays within 0 to 255. When the input has
        // run out, both calls give 0 and the view scrolls to the top.
        if (in.next(3) == 0)
            view->setContentOffset({ 0, CGFloat(in.next(400)) });
        VirtualClock::shared().advance(0.31);
        view->layoutIfNeeded();
        for (auto& [path, shownValue] : shown(*view)) {
            // The bounds come first because the comparison below indexes without checking; a
            // negative section or item turns into a huge size_t and fails here too.
            check(size_t(path.section) < s.size() && size_t(path.item()) < s[size_t(path.section)].size(),
                "a cell for an item that does not exist");
            check(s[size_t(path.section)][size_t(path.item())] == shownValue, "a cell shows another item");
        }
    }
    // The clock is shared between inputs, so work due within the next second runs now, while this
    // input's view and source still exist.
    VirtualClock::shared().advance(1);
    return 0;
}
