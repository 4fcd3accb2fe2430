/*
 * Pages through a list of captions with two labels, one in place and one waiting to the side. A
 * swipe picks the neighbouring index, wrapping at the ends; turnTo stores it, tells the page
 * control and the delegate, slides both labels by the same distance and then swaps their roles.
 * New titles take effect through updateContent, which rebuilds the labels. The scroll view serves
 * to carry the swipe recognizers.
 */
#include "ViewController/News/TRInfoHeaderView.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"

std::shared_ptr<TRInfoHeaderView> TRInfoHeaderView::make(CGRect frame)
{
    auto view = std::shared_ptr<TRInfoHeaderView>(new TRInfoHeaderView());
    view->initWithFrame(frame);
    return view;
}

// Makes no labels: they come with nib loading, with updateContent or, failing both, with the first
// turn. The object must already have its shared owner, as make arranges, because setupScrollView
// can call shared_from_this.
void TRInfoHeaderView::initWithFrame(CGRect frame)
{
    UIView::initWithFrame(frame);
    setupData();
    setupScrollView();
}

void TRInfoHeaderView::awakeFromNib()
{
    UIView::awakeFromNib();
    setupData();
    setupLabel();
    setupScrollView();
}

// Do not add setupScrollView here: it would set the page back to 0 and attach a second pair of
// swipe recognizers to the same scroll view.
void TRInfoHeaderView::updateContent()
{
    setupData();
    setupLabel();
}

void TRInfoHeaderView::setupData()
{
    if (auto control = pageControl())
        control->setNumberOfPages(static_cast<long>(_titles.size()));
}

std::shared_ptr<UILabel> TRInfoHeaderView::makeLabel(CGRect frame) const
{
    auto label = UILabel::make(frame);
    label->setBackgroundColor(UIColor::clearColor());
    label->setTextColor(UIColor::whiteColor());
    label->setFont(UIFont::systemFontOfSize(15));
    return label;
}

// Both labels are replaced rather than reused, which also lets the completion block of a slide
// under way see that its labels are out of date.
void TRInfoHeaderView::setupLabel()
{
    if (_currentLabel)
        _currentLabel->removeFromSuperview();
    if (_resultLabel)
        _resultLabel->removeFromSuperview();
    auto mask = maskView();
    _currentLabel = makeLabel(kCurrentLabelFrame);
    if (mask)
        insertSubviewAboveSubview(_currentLabel, mask.get());
    else
        addSubview(_currentLabel);
    // Never read a title outside the list, whatever index a shorter list leaves behind.
    if (_pageIndex >= 0 && _pageIndex < static_cast<int>(_titles.size()))
        _currentLabel->setText(_titles[size_t(_pageIndex)]);
    _resultLabel = makeLabel(kResultLabelFrame);
    addSubview(_resultLabel);
    if (mask)
        insertSubviewAboveSubview(_resultLabel, mask.get());
}

void TRInfoHeaderView::setupScrollView()
{
    _pageIndex = 0;
    auto scroll = scrollView();
    if (!scroll)
        return;
    scroll->setBackgroundColor(UIColor::clearColor());
    scroll->setPagingEnabled(false);
    scroll->setShowsHorizontalScrollIndicator(false);
    scroll->setShowsVerticalScrollIndicator(false);
    scroll->setContentOffset(CGPoint { 0, 0 });
    // It never scrolls: a drag on it moves the list beneath.
    scroll->setScrollEnabled(false);
    scroll->setDelegate(std::dynamic_pointer_cast<TRInfoHeaderView>(shared_from_this()));
    auto self = std::dynamic_pointer_cast<TRInfoHeaderView>(shared_from_this());
    // One recognizer for each direction: direction() gives back what was set, so a single
    // recognizer set to both would match neither test in didRecognizeSwipeGesture.
    for (unsigned direction : { unsigned(UISwipeGestureRecognizerDirectionLeft), unsigned(UISwipeGestureRecognizerDirectionRight) }) {
        auto swipe = UISwipeGestureRecognizer::make();
        swipe->setDirection(direction);
        swipe->addTarget(self, &TRInfoHeaderView::didRecognizeSwipeGesture);
        swipe->setDelegate(self);
        scroll->addGestureRecognizer(swipe);
    }
}

void TRInfoHeaderView::didRecognizeSwipeGesture(UISwipeGestureRecognizer* recognizer)
{
    if (_titles.empty() || !recognizer)
        return;
    if (recognizer->direction() == UISwipeGestureRecognizerDirectionLeft)
        pageUp();
    else if (recognizer->direction() == UISwipeGestureRecognizerDirectionRight)
        pageDown();
}

void TRInfoHeaderView::pageUp()
{
    int count = static_cast<int>(_titles.size());
    if (count == 0)
        return;
    // With three captions, page 2 steps to 3 and wraps to 3 - 3 = 0.
    int index = _pageIndex + 1;
    if (index >= count)
        index -= count;
    // The new caption travels from 330 to 10 while the old one goes from 10 to -310.
    turnTo(index, kResultLabelFrame.origin.x, -320);
}

void TRInfoHeaderView::pageDown()
{
    int count = static_cast<int>(_titles.size());
    if (count == 0)
        return;
    int index = _pageIndex - 1;
    if (index < 0)
        index += count;
    // The mirror of pageUp: the new caption goes from -310 to 10 and the old one from 10 to 330.
    turnTo(index, -310, 320);
}

void TRInfoHeaderView::turnTo(int index, CGFloat fromX, CGFloat shift)
{
    // Stored before the delegate is told, so pageIndex() already gives the new page inside the
    // callback.
    _pageIndex = index;
    if (auto control = pageControl())
        control->setCurrentPage(index);
    if (auto delegate = this->delegate())
        delegate->trInfoHeaderViewDidChangeIndex(this, index);
    if (!_currentLabel || !_resultLabel)
        setupLabel();
    // The last turn may have left this label on either side, so it is put at the starting point
    // for this direction.
    _resultLabel->setFrame(CGRect { fromX, kResultLabelFrame.origin.y, kResultLabelFrame.size.width, kResultLabelFrame.size.height });
    if (index < static_cast<int>(_titles.size()))
        _resultLabel->setText(_titles[size_t(index)]);
    auto current = _currentLabel;
    auto result = _resultLabel;
    // The view may be released during the slide; the labels are captured strongly, so the
    // animation still has them to move.
    auto weakSelf = std::weak_ptr<TRInfoHeaderView>(std::dynamic_pointer_cast<TRInfoHeaderView>(shared_from_this()));
    UIView::animateWithDuration(
        kSlideDuration,
        [current, result, shift] {
            for (auto& label : { current, result }) {
                CGRect frame = label->frame();
                frame.origin.x += shift;
                label->setFrame(frame);
            }
        },
        [weakSelf, current, result](bool) {
            auto self = weakSelf.lock();
            // A later turn or a new set of titles has replaced these labels already.
            if (!self || self->_currentLabel != current || self->_resultLabel != result)
                return;
            // The label that slid out becomes the waiting one. If two quick turns captured the
            // same pair, the first completion swaps it and the second finds the mismatch and
            // stops.
            self->_currentLabel = result;
            self->_resultLabel = current;
        });
}
