#include "ViewController/Contact/TRContactPickerChrome.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"

namespace {
std::shared_ptr<UIImage> stretched(const std::string& name, UIEdgeInsets insets)
{
    auto image = UIImage::imageNamed(name);
    return image ? image->resizableImageWithCapInsets(insets) : nullptr;
}
}

void TRContactPickerChrome::styleSubmitButton(const std::shared_ptr<UIButton>& button)
{
    if (button)
        button->setBackgroundImage(stretched("button_tabbar_done", UIEdgeInsetsMake(18, 12, 18, 12)), UIControlStateNormal);
}

void TRContactPickerChrome::styleWidgets(const std::shared_ptr<UITextField>& field, const std::shared_ptr<UIButton>& add,
    const std::shared_ptr<UIImageView>& library)
{
    if (field) {
        field->setBackground(stretched("bg_hobbies_input", UIEdgeInsetsMake(7, 7, 7, 7)));
        auto inset = UIView::make(CGRectMake(0, 0, 10, 30));
        inset->setBackgroundColor(UIColor::clearColor());
        field->setLeftView(inset);
        field->setLeftViewMode(UITextFieldViewModeAlways);
    }
    if (add)
        add->setBackgroundImage(stretched("button_title_function", UIEdgeInsetsMake(15, 12, 15, 12)), UIControlStateNormal);
    if (library)
        library->setImage(stretched("bg_paper_card_content", UIEdgeInsetsMake(4, 11, 4, 11)));
}
