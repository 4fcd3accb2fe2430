// The message centre's rows: a message cell per type, the comment section's header, the header of
// the other sections and the footer that closes every section. Each draws a slice of a paper card
// (header the top edge, messages the body, footer the bottom), so an open section reads as one
// card. Nibs are named after the classes; reuse identifiers are the class name + "Identifier".
#pragma once

#include "DataModel/Message.h"
#include "Libraries/ImageCache/RIImageView.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITableViewCell.h"

#include <memory>
#include <string>

// The address as a URL would take it; empty for a missing or malformed one.
std::string TRWellFormedURLText(const std::optional<std::string>& text);

class TRSettingMessageCell : public UITableViewCell {
public:
    std::shared_ptr<Message> message;

    std::weak_ptr<UIImageView> backgroundImageView;
    std::weak_ptr<RIImageView> portraitImageView;
    std::weak_ptr<UILabel> userNameLabel;
    std::weak_ptr<UILabel> commentLabel;
    std::weak_ptr<UILabel> dateLabel;

    void setMessage(std::shared_ptr<Message> shown) { message = std::move(shown); }
    // Fills the outlets from `message`; a message of another type changes nothing.
    void showLayout();
    void awakeFromNib() override;
    // The message type this cell shows.
    virtual const char* messageType() const = 0;

protected:
    TRSettingMessageCell() = default;
    void setupBackground();
    void setupWidget();
    virtual void fill(const std::shared_ptr<Object>& content, const std::string& date) = 0;
    void showPortrait(const std::optional<std::string>& address);
};

class TRSettingMessageCommentCell final : public TRSettingMessageCell {
public:
    static std::shared_ptr<TRSettingMessageCommentCell> make();
    const char* messageType() const override { return "COMMENT"; }

private:
    void fill(const std::shared_ptr<Object>& content, const std::string& date) override;
};

class TRSettingMessageInviteCell final : public TRSettingMessageCell {
public:
    static std::shared_ptr<TRSettingMessageInviteCell> make();
    const char* messageType() const override { return "INVITE"; }
    std::weak_ptr<UILabel> inviteLabel;

private:
    void fill(const std::shared_ptr<Object>& content, const std::string& date) override;
};

class TRSettingMessageMatchCell final : public TRSettingMessageCell {
public:
    static std::shared_ptr<TRSettingMessageMatchCell> make();
    const char* messageType() const override { return "MATCHING"; }

private:
    void fill(const std::shared_ptr<Object>& content, const std::string& date) override;
};

class TRSettingMessageFavouriteCell final : public TRSettingMessageCell {
public:
    static std::shared_ptr<TRSettingMessageFavouriteCell> make();
    const char* messageType() const override { return "FRIEND"; }
    std::weak_ptr<UILabel> friendLabel;

private:
    void fill(const std::shared_ptr<Object>& content, const std::string& date) override;
};

class TRSettingMessageHeaderViewDelegate {
public:
    virtual ~TRSettingMessageHeaderViewDelegate() = default;
    virtual void TRSettingMessageHeaderViewDidClickAtSection(int section) = 0;
};

class TRSettingMessageCommentHeaderView : public UITableViewCell {
public:
    static std::shared_ptr<TRSettingMessageCommentHeaderView> make();
    // The first top-level object of the class's nib.
    static std::shared_ptr<TRSettingMessageCommentHeaderView> init();

    std::weak_ptr<UIImageView> backgroundImageView;
    std::weak_ptr<UIImageView> arrowImageView;
    std::weak_ptr<UILabel> titleLabel;
    std::weak_ptr<UIButton> countButton;
    std::weak_ptr<UIView> lineView;

    const std::string& title() const { return _title; }
    void setTitle(const std::string& title);
    int count() const { return _count; }
    void setCount(int count);
    int section() const { return _section; }
    void setSection(int section) { _section = section; }
    bool isFolded() const { return _isFolded; }
    void setIsFolded(bool folded);
    std::shared_ptr<TRSettingMessageHeaderViewDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<TRSettingMessageHeaderViewDelegate> delegate) { _delegate = std::move(delegate); }

    void onClickHeader();
    void awakeFromNib() override;

protected:
    TRSettingMessageCommentHeaderView() = default;
    void setupBackground();
    void setupWidget();

private:
    std::string _title;
    int _count { 0 };
    int _section { 0 };
    bool _isFolded { false };
    std::weak_ptr<TRSettingMessageHeaderViewDelegate> _delegate;
};

class TRSettingMessageOtherHeaderView final : public TRSettingMessageCommentHeaderView {
public:
    static std::shared_ptr<TRSettingMessageOtherHeaderView> make();
    static std::shared_ptr<TRSettingMessageOtherHeaderView> init();

    std::weak_ptr<UIImageView> tipImageView;
    bool isNeededTip() const { return _isNeededTip; }
    void setIsNeededTip(bool needed);

private:
    TRSettingMessageOtherHeaderView() = default;
    bool _isNeededTip { false };
};

class TRSettingMessageFooterView final : public UITableViewCell {
public:
    static std::shared_ptr<TRSettingMessageFooterView> make();
    static std::shared_ptr<TRSettingMessageFooterView> init();
    std::weak_ptr<UIImageView> backgroundImageView;
    void awakeFromNib() override;

private:
    TRSettingMessageFooterView() = default;
    void setupBackground();
};
