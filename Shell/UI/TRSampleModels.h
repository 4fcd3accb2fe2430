// Sample models with built-in fixed values, kept from the app's early prototypes of the
// activity detail and contact screens, and a button helper of the same age. Nothing in the
// app makes them; they hold no logic beyond filling themselves.
#pragma once

#include "Platform/Foundation/Date.h"
#include "Platform/UIKit/UIButton.h"

#include <memory>
#include <string>
#include <vector>

struct TRComment {
    std::string userHeadUrl;
    std::string userName;
    std::string userComment;
    Date escapeTime;
};

struct TRChuanJuDetailModel {
    // Made filled with the sample values (settest).
    TRChuanJuDetailModel();
    void settest();

    bool editAble { false };
    std::string title;
    Date timeEnd;
    std::string location;
    std::string personMax;
    std::string description;
    std::string arrangement;
    std::vector<TRComment> comments;
};

struct TRContactor {
    void defaultset();
    std::string getconstelation() const;

    std::string photoname, name, cellphone, gender;
    Date birthday;
    std::string constelation, companyname, industry, job;
    long grade { 0 };
    std::string clubid, education, hobby, email, changliao;
};

struct TRCommonTest {
    // A custom button with the title, a blue border 2 wide with corners of radius 10, a red
    // title that turns blue while highlighted.
    static std::shared_ptr<UIButton> GetButtonWithTitle(const std::string& title);
    static std::string GetEscapeTime();
};
