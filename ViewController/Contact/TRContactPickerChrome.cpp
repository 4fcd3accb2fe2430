/*
 * Dresses the picker screens' buttons, text field and library grid, and keeps the library's entry
 * list free of duplicates. Background images are looked up by name and stretched between fixed
 * caps, and a view passed as null is skipped. A library cell starts unchecked when its nib loads
 * and then takes its entry, check state and row rule through the setters. takeTypedEntry drops
 * empty input and addToLibrary drops an entry already listed.
 */
#include "ViewController/Contact/TRContactPickerChrome.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UICollectionViewLayout.h"
#include "Platform/UIKit/UINib.h"

#include <algorithm>

namespace {
std::shared_ptr<UIImage> stretched(const std::string& name, UIEdgeInsets insets)
{
    auto image = UIImage::imageNamed(name);
    return image ? image->resizableImageWithCapInsets(insets) : nullptr;
}
} // namespace

void TRContactPickerChrome::styleSubmitButton(const std::shared_ptr<UIButton>& button)
{
    if (button)
        button->setBackgroundImage(
            stretched("button_tabbar_done", UIEdgeInsetsMake(18, 12, 18, 12)), UIControlStateNormal);
}

void TRContactPickerChrome::styleWidgets(const std::shared_ptr<UITextField>& field,
    const std::shared_ptr<UIButton>& add, const std::shared_ptr<UIImageView>& library)
{
    if (field) {
        field->setBackground(stretched("bg_hobbies_input", UIEdgeInsetsMake(7, 7, 7, 7)));
        // A clear left view 10 points wide serves as padding for the text. The mode has to be set
        // too, because a text field's left view is hidden by default.
        auto inset = UIView::make(CGRectMake(0, 0, 10, 30));
        inset->setBackgroundColor(UIColor::clearColor());
        field->setLeftView(inset);
        field->setLeftViewMode(UITextFieldViewModeAlways);
    }
    if (add)
        add->setBackgroundImage(
            stretched("button_title_function", UIEdgeInsetsMake(15, 12, 15, 12)), UIControlStateNormal);
    if (library)
        library->setImage(stretched("bg_paper_card_content", UIEdgeInsetsMake(4, 11, 4, 11)));
}

void TRContactPickerLibraryCell::awakeFromNib()
{
    UICollectionViewCell::awakeFromNib();
    setIsChecked(false);
}

void TRContactPickerLibraryCell::setEntry(const std::string& entry)
{
    _entry = entry;
    if (auto label = titleLabel.lock())
        label->setText(entry);
}

// _isChecked holds the state and the button's highlight only mirrors it, so isChecked() answers
// correctly even without a button.
void TRContactPickerLibraryCell::setIsChecked(bool checked)
{
    _isChecked = checked;
    if (auto button = checkButton.lock())
        button->setHighlighted(checked);
}

void TRContactPickerLibraryCell::showRuleForItem(long item, long cellsPerRow)
{
    // Items count from 0: with 3 cells per row, items 2, 5 and 8 give (item + 1) % 3 == 0 and hide
    // their line. cellsPerRow must not be 0.
    if (auto line = verticalLine.lock())
        line->setHidden((item + 1) % cellsPerRow == 0);
}

void TRContactPickerChrome::setUpLibrary(const std::shared_ptr<UICollectionView>& library,
    const std::string& nib, const std::string& identifier,
    const std::shared_ptr<UICollectionViewDataSource>& source,
    const std::shared_ptr<UICollectionViewDelegate>& delegate)
{
    if (!library)
        return;
    library->registerNib(UINib::nibWithNibName(nib), identifier);
    auto layout = UICollectionViewFlowLayout::make();
    layout->setScrollDirection(UICollectionViewScrollDirectionVertical);
    layout->setMinimumInteritemSpacing(0);
    layout->setMinimumLineSpacing(0);
    layout->setSectionInset(UIEdgeInsetsMake(0, 7, 0, 7));
    library->setCollectionViewLayout(layout);
    library->setDataSource(source);
    library->setDelegate(delegate);
}

std::optional<std::string> TRContactPickerChrome::takeTypedEntry(const std::shared_ptr<UITextField>& field)
{
    if (!field)
        return std::nullopt;
    // The text is copied out before the field is cleared. Only a truly empty string is refused; a
    // single space still counts as an entry.
    std::string typed = field->text();
    field->setText("");
    field->resignFirstResponder();
    if (typed.empty())
        return std::nullopt;
    return typed;
}

void TRContactPickerChrome::addToLibrary(std::vector<std::string>& entries, const std::string& entry)
{
    if (std::find(entries.begin(), entries.end(), entry) == entries.end())
        entries.push_back(entry);
}
