// HDProgressHUD: the heads-up panel laid over a view (usually the first window) while a request
// runs: a view as large as its host that draws a rounded dark box in the middle with an
// indicator (spinner, pie, bar, ring, a custom view or nothing), a one-line caption and a
// wrapped details text, optionally shading the rest of the host. While shown it covers the host,
// so the host's controls take no touches.
//
// Timers (grace, minimum show time, delayed hide) run on the UI clock (VirtualTimer). A show
// cancels a pending minimum-show or delayed hide, so a reused HUD is never hidden by an earlier
// request; a hide of a HUD already hiding does nothing, and the class hide passes such HUDs by.
// The HUD is `hidden` from creation, and from the end of a hide until a show takes effect.
//
// Threads: everything runs on the main thread, except the property setters, which any thread
// may call (a task setting `progress` or `labelText`): the change is applied on the main thread.
// The delegate is held weakly.
#pragma once

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/UIKit/UIView.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class HDProgressHUD;
class UIColor;
class UIFont;
class UILabel;
class UIWindow;
class VirtualTimer;

enum HDProgressHUDMode {
    HDProgressHUDModeIndeterminate = 0,
    HDProgressHUDModeDeterminate = 1,
    HDProgressHUDModeDeterminateHorizontalBar = 2,
    HDProgressHUDModeAnnularDeterminate = 3,
    HDProgressHUDModeCustomView = 4,
    HDProgressHUDModeText = 5,
};

enum HDProgressHUDAnimation {
    HDProgressHUDAnimationFade = 0,
    HDProgressHUDAnimationZoomOut = 1,
    HDProgressHUDAnimationZoomIn = 2,
};

class HDProgressHUDDelegate {
public:
    virtual ~HDProgressHUDDelegate() = default;
    virtual void hudWasHidden(HDProgressHUD* hud) { (void)hud; }
};

class HDProgressHUD : public UIView {
public:
    using Block = std::function<void()>;
    // The selector task: called with the target and the argument on a thread of its own.
    using Selector = std::function<void(Object* target, const std::shared_ptr<Object>& argument)>;

    static std::shared_ptr<HDProgressHUD> showHUDAddedTo(const std::shared_ptr<UIView>& view, bool animated);
    static bool hideHUDForView(const std::shared_ptr<UIView>& view, bool animated);
    static size_t hideAllHUDsForView(const std::shared_ptr<UIView>& view, bool animated);
    static std::shared_ptr<HDProgressHUD> HUDForView(const std::shared_ptr<UIView>& view);
    static std::vector<std::shared_ptr<HDProgressHUD>> allHUDsForView(const std::shared_ptr<UIView>& view);

    static std::shared_ptr<HDProgressHUD> make(CGRect frame);
    // The view's bounds as frame (a zero frame without a view).
    static std::shared_ptr<HDProgressHUD> initWithView(const std::shared_ptr<UIView>& view);
    static std::shared_ptr<HDProgressHUD> initWithWindow(const std::shared_ptr<UIWindow>& window);
    ~HDProgressHUD() override;

    void show(bool animated);
    void hide(bool animated);
    void hideAfterDelay(bool animated, double delay);
    void showWhileExecuting(Selector method, std::shared_ptr<Object> target, std::shared_ptr<Object> object, bool animated);
    void showAnimated(bool animated, Block block, std::shared_ptr<DispatchQueue> queue, Block completion);
    void showAnimated(bool animated, Block block) { showAnimated(animated, std::move(block), DispatchQueue::global(), nullptr); }
    void showAnimated(bool animated, Block block, Block completion)
    {
        showAnimated(animated, std::move(block), DispatchQueue::global(), std::move(completion));
    }
    void showAnimated(bool animated, Block block, std::shared_ptr<DispatchQueue> queue)
    {
        showAnimated(animated, std::move(block), std::move(queue), nullptr);
    }

    // Properties (any thread).
    Block completionBlock() const;
    void setCompletionBlock(Block block);
    int mode() const;
    void setMode(int mode);
    int animationType() const;
    void setAnimationType(int type);
    std::shared_ptr<UIView> customView() const;
    void setCustomView(std::shared_ptr<UIView> view);
    std::shared_ptr<HDProgressHUDDelegate> delegate() const;
    void setDelegate(std::weak_ptr<HDProgressHUDDelegate> delegate);
    std::string labelText() const;
    void setLabelText(std::string text);
    std::string detailsLabelText() const;
    void setDetailsLabelText(std::string text);
    float opacity() const;
    void setOpacity(float opacity);
    std::shared_ptr<UIColor> color() const;
    void setColor(std::shared_ptr<UIColor> color);
    float xOffset() const;
    void setXOffset(float offset);
    float yOffset() const;
    void setYOffset(float offset);
    float margin() const;
    void setMargin(float margin);
    bool dimBackground() const;
    void setDimBackground(bool dim);
    float graceTime() const;
    void setGraceTime(float seconds);
    float minShowTime() const;
    void setMinShowTime(float seconds);
    bool taskInProgress() const;
    void setTaskInProgress(bool inProgress);
    bool removeFromSuperViewOnHide() const;
    void setRemoveFromSuperViewOnHide(bool remove);
    std::shared_ptr<UIFont> labelFont() const;
    void setLabelFont(std::shared_ptr<UIFont> font);
    std::shared_ptr<UIFont> detailsLabelFont() const;
    void setDetailsLabelFont(std::shared_ptr<UIFont> font);
    float progress() const;
    void setProgress(float progress);
    CGSize minSize() const;
    void setMinSize(CGSize size);
    bool isSquare() const;
    void setSquare(bool square);

    // Internal state, readable for tests.
    std::shared_ptr<UIView> indicator() const { return _indicator; }
    const std::shared_ptr<UILabel>& label() const { return _label; }
    const std::shared_ptr<UILabel>& detailsLabel() const { return _detailsLabel; }
    std::shared_ptr<VirtualTimer> graceTimer() const { return _graceTimer; }
    std::shared_ptr<VirtualTimer> minShowTimer() const { return _minShowTimer; }
    // When the HUD last appeared, on the UI clock; 0 when it is not shown.
    double showStarted() const { return _showStarted.value_or(0); }
    CGSize size() const { return _size; }
    bool useAnimation() const { return _useAnimation; }
    CGAffineTransform rotationTransform() const { return _rotationTransform; }
    // A hide has been asked for and has not finished.
    bool isHiding() const { return _hiding; }

    void layoutSubviews() override;
    void drawRect(CGRect rect) override;
    std::optional<CGRect> drawingArea() const override;
    void didMoveToSuperview() override;
    Value valueForKey(const std::string& key) const override;

protected:
    HDProgressHUD() = default;
    void initWithFrame(CGRect frame) override;

private:
    // The rounded box drawn behind the indicator and labels.
    CGRect box() const;
    void propertyChanged(const std::string& key);
    void applyChange(const std::string& key);
    void updateIndicators();
    void handleGraceTimer();
    void handleMinShowTimer();
    void showUsingAnimation(bool animated);
    void hideUsingAnimation(bool animated);
    void done();
    void cleanUp();
    void deviceOrientationDidChange();
    void setTransformForCurrentOrientation(bool animated);
    template <typename T>
    void set(const std::string& key, T& field, T value);
    template <typename T>
    T get(const T& field) const;

    // Under _propertyLock: the properties a task may set from its own thread.
    mutable std::mutex _propertyLock;
    Block _completionBlock;
    int _mode { 0 };
    int _animationType { 0 };
    std::shared_ptr<UIView> _customView;
    std::weak_ptr<HDProgressHUDDelegate> _delegate;
    std::string _labelText;
    std::string _detailsLabelText;
    float _opacity { 0.8f };
    std::shared_ptr<UIColor> _color;
    float _xOffset { 0 };
    float _yOffset { 0 };
    float _margin { 20 };
    bool _dimBackground { false };
    float _graceTime { 0 };
    float _minShowTime { 0 };
    bool _taskInProgress { false };
    bool _removeFromSuperViewOnHide { false };
    std::shared_ptr<UIFont> _labelFont;
    std::shared_ptr<UIFont> _detailsLabelFont;
    float _progress { 0 };
    CGSize _minSize { 0, 0 };
    bool _square { false };

    // Main thread only.
    bool _useAnimation { false };
    Selector _methodForExecution;
    std::shared_ptr<Object> _targetForExecution;
    std::shared_ptr<Object> _objectForExecution;
    std::shared_ptr<UILabel> _label;
    std::shared_ptr<UILabel> _detailsLabel;
    CGAffineTransform _rotationTransform;
    std::shared_ptr<UIView> _indicator;
    std::shared_ptr<VirtualTimer> _graceTimer;
    std::shared_ptr<VirtualTimer> _minShowTimer;
    std::optional<double> _showStarted;
    CGSize _size { 0, 0 };
    bool _hiding { false };
    // Bumped by every show, so the end of an earlier hide animation leaves a new showing alone.
    unsigned _showGeneration { 0 };
    bool _observing { false };
};
