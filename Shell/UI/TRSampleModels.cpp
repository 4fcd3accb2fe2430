/*
 * Fills the sample models with fixed text and the current time, and builds a styled button. The
 * detail model fills itself on construction through settest, while a contact keeps its empty
 * fields until defaultset is called. Nothing here shares state between calls.
 */
#include "Shell/UI/TRSampleModels.h"

#include "Platform/Graphics/UIColor.h"

TRChuanJuDetailModel::TRChuanJuDetailModel()
{
    settest();
}

void TRChuanJuDetailModel::settest()
{
    // editAble is not touched here, so calling settest again keeps whatever it was set to.
    title = "this is a title";
    timeEnd = Date::now();
    location = "location in shanghai";
    personMax = "40";
    description = "the word should be very longggggggggg";
    arrangement.clear();
    // Emptied first because the loop appends: a second call would otherwise leave twenty comments
    // instead of ten.
    comments.clear();
    for (int i = 0; i < 10; ++i)
        comments.push_back({ "http://127.0.0.1/sample/head.png", "name_" + std::to_string(i),
            "this is a comment of " + std::to_string(i), Date::now() });
}

void TRContactor::defaultset()
{
    photoname = "head.png";
    name = "会员";
    cellphone = "13800000000";
    gender = "男";
    birthday = Date::now();
    constelation = "狮子座";
    companyname = "公司";
    industry = "制造";
    job = "经理";
    grade = 100;
    clubid = "club-1";
    education = "本科";
    hobby = "读书";
    email = "member@example.org";
    changliao = "member";
}

std::string TRContactor::getconstelation() const
{
    return "狮子做";
}

std::shared_ptr<UIButton> TRCommonTest::GetButtonWithTitle(const std::string& title)
{
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setTitle(title, UIControlStateNormal);
    button->layer()->setBorderColor(UIColor::blueColor()->CGColor());
    button->layer()->setBorderWidth(2.0);
    button->layer()->setCornerRadius(10.0);
    button->setTitleColor(UIColor::redColor(), UIControlStateNormal);
    button->setTitleColor(UIColor::blueColor(), UIControlStateHighlighted);
    return button;
}

std::string TRCommonTest::GetEscapeTime()
{
    return "returnnnn";
}
