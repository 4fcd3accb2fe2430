// UITestDriver: drives the headless UI kit as a person would use the phone: find a view, tap,
// long press, swipe, drag with or without speed, type into the first responder, tap an alert's
// button, let time pass on the virtual clock, pump the main queue until something holds, and
// write screenshots. Tests and the run command both use it.
//
// Making a driver switches the animation clock to virtual time, sizes the screen and makes a key
// window; destroying it hides the windows, resets the application, the keyboard and the clock.
// Main thread only; one driver at a time.
#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/UIKit/UITouch.h"
#include "Platform/UIKit/UIView.h"
#include "Platform/UIKit/UIWindow.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class UIViewController;
class UIScrollView;
class UIImage;
class UIImagePickerController;
struct UIImagePickerMediaInfo;
class UIAccessibilityElement;

enum class UISwipeDirection { Left, Right, Up, Down };

// Marks the driver form that works in the application's own window.
struct UITestDriverAttachToApplication { };

class UITestDriver {
public:
    explicit UITestDriver(CGSize screenSize = { 320, 568 });
    // The same set-up without a window of the driver's own: it works in the application's key
    // window (launch the application after making the driver, so the launch sees the virtual
    // clock and the screen size).
    explicit UITestDriver(UITestDriverAttachToApplication, CGSize screenSize = { 320, 568 });
    ~UITestDriver();
    UITestDriver(const UITestDriver&) = delete;
    UITestDriver& operator=(const UITestDriver&) = delete;

    // The driver's own window, or the application's key window when attached.
    std::shared_ptr<UIWindow> window() const;
    // Puts the controller at the window's root and lets the transition settle.
    void setRootViewController(const std::shared_ptr<UIViewController>& controller);

    // Finding views in the window (or under `root`), front-most first; hidden subtrees skipped.
    std::vector<std::shared_ptr<UIView>> allViews(const std::shared_ptr<UIView>& root = nullptr) const;
    template <typename T>
    std::shared_ptr<T> find(const std::function<bool(T&)>& predicate = nullptr,
        const std::shared_ptr<UIView>& root = nullptr) const
    {
        for (auto& view : allViews(root))
            if (auto typed = std::dynamic_pointer_cast<T>(view); typed && (!predicate || predicate(*typed)))
                return typed;
        return nullptr;
    }
    template <typename T>
    std::vector<std::shared_ptr<T>> findAll(const std::shared_ptr<UIView>& root = nullptr) const
    {
        std::vector<std::shared_ptr<T>> result;
        for (auto& view : allViews(root))
            if (auto typed = std::dynamic_pointer_cast<T>(view))
                result.push_back(typed);
        return result;
    }
    // A label, button or text input showing exactly this text (placeholders count).
    std::shared_ptr<UIView> viewWithText(const std::string& text) const;
    std::shared_ptr<UIView> viewWithAccessibilityLabel(const std::string& label) const;
    // An element with this label inside a view that is an accessibility container.
    std::shared_ptr<UIAccessibilityElement> accessibilityElementWithLabel(const std::string& label) const;
    // The text a view shows (label text, button title, field text), empty for others.
    static std::string textOf(const UIView& view);

    // Touches, at window points or at a view's centre. Each returns false when nothing took the
    // touch (no view under it, or interaction ignored). A touch at a point is sent at once, and
    // dropped during a slide (the application ignores touches from the start of an animated
    // push, pop, present or dismiss to its end); touching a view first lets a slide under way
    // end, as a person waits for the button to come to rest (waitForInteraction).
    bool tapAt(CGPoint windowPoint, long tapCount = 1);
    bool tap(const std::shared_ptr<UIView>& view);
    bool tapText(const std::string& text);
    bool longPress(const std::shared_ptr<UIView>& view, double seconds = 0.6);
    bool swipe(const std::shared_ptr<UIView>& view, UISwipeDirection direction, CGFloat distance = 120);
    // Drags from one window point to another in steps of 1/60 s. With decelerate the finger
    // leaves at speed and the clock then runs until the content stops; without, it rests first.
    bool drag(CGPoint from, CGPoint to, bool decelerate = false, int steps = 12);
    // Several fingers at once: each moves from its start point to its end point in steps of
    // 1/60 s, rests and lifts.
    bool dragTouches(const std::vector<CGPoint>& from, const std::vector<CGPoint>& to, int steps = 12);
    // Two fingers on either side of `center` (window points), horizontally `fromDistance` apart,
    // move to `toDistance` apart (a pinch out when larger).
    bool pinch(CGPoint center, CGFloat fromDistance, CGFloat toDistance, int steps = 12);
    // Two fingers `radius` from `center` on opposite sides turn from one angle to another
    // (radians, clockwise on screen for increasing angles).
    bool rotate(CGPoint center, CGFloat radius, CGFloat fromAngle, CGFloat toAngle, int steps = 12);
    // Drags a scroll view's content down until it is `distance` past its top (pull to refresh),
    // then lifts the finger at rest.
    bool pullDown(const std::shared_ptr<UIScrollView>& scrollView, CGFloat distance);
    // Drags the scroll view's content by dy points at a time (positive: towards later content)
    // until the predicate holds or `maxDrags` drags were made.
    bool dragUntil(const std::shared_ptr<UIScrollView>& scrollView, CGFloat dy,
        const std::function<bool()>& predicate, int maxDrags = 200);

    // Typing into the first responder (false when it is no text input).
    bool type(const std::string& text);
    bool paste(const std::string& text);
    bool pressReturn();
    bool deleteBackward(int count = 1);
    // Taps the window away from any text input (an empty spot at the top left).
    bool tapOutside();

    // Alerts and action sheets on screen: tap the button with this title.
    bool tapAlertButton(const std::string& title);
    // The image picker presented last: choose this image, or cancel (false when none is shown).
    bool pickImage(const std::shared_ptr<UIImage>& image);
    // Hands the presented picker any result (a non-image type, an edited image).
    bool pickMedia(const UIImagePickerMediaInfo& info);
    bool cancelImagePicker();

    // Turns the device: when the shown controller allows the orientation, every controller on the
    // way to it gets the will-rotate, will-animate-rotation and did-rotate calls around the status
    // bar and the root view turning (false when refused).
    bool rotateTo(UIInterfaceOrientation orientation, double duration = 0.4);
    // Posts the memory warning and calls didReceiveMemoryWarning on the window's controllers.
    void memoryWarning();

    // Time: moves the virtual clock (running what falls due and the main queue after).
    void advance(double seconds);
    // Lets the clock run, frame by frame and at most `limit` seconds, until the application
    // takes touches again; whether it does.
    bool waitForInteraction(double limit = 2);
    // Runs the main queue, due layout and zero-delay completions until nothing is left.
    void settle();
    // Pumps the main run loop (and the clock in small steps) until the predicate holds.
    bool pumpUntil(const std::function<bool()>& predicate, double timeoutSeconds = 5);

    // Writes a PNG of the window (or a view) as <outputDirectory>/<name>.png; returns the path.
    Result<std::string> screenshot(const std::string& name, const std::shared_ptr<UIView>& view = nullptr);
    // $TARVO_SCREENSHOT_DIR, else "screenshots" under the working directory.
    static std::string outputDirectory();
    // Compares a picture of the window (or a view) at `scale` (0: the screen's) with the PNG at
    // `referencePath`. A pixel differs when a channel is off by more than `tolerance`; the picture
    // matches when sizes agree and at most `maxDifferingFraction` of the pixels differ. Returns
    // an empty string on a match, else what went wrong; on a mismatch the picture is written to
    // the output directory as <reference name>.actual.png. With TARVO_RECORD_REFERENCES=1 in
    // the environment the picture is written as the reference instead.
    std::string compareWithReference(const std::string& referencePath,
        const std::shared_ptr<UIView>& view = nullptr, CGFloat scale = 0, int tolerance = 8,
        double maxDifferingFraction = 0.002);

    // A picture of the window (or a view) as the screen shows it now: every motion at its
    // presentation value (screenshot and compareWithReference draw the model: what comes to rest).
    std::shared_ptr<UIImage> screenImage(const std::shared_ptr<UIView>& view = nullptr) const;
    // Lets `seconds` pass on the clock, frame by frame, then takes screenImage: a picture at a
    // moment within a motion.
    std::shared_ptr<UIImage> screenImageAfter(double seconds, const std::shared_ptr<UIView>& view = nullptr);
    // As compareWithReference, for a picture taken already (screenImage, screenImageAfter).
    std::string compareImageWithReference(const std::shared_ptr<UIImage>& image, const std::string& referencePath,
        int tolerance = 8, double maxDifferingFraction = 0.002) const;

    // The image picker on screen (the last one of the presentation chain), or nullptr.
    std::shared_ptr<UIImagePickerController> presentedPicker() const;

    // Raw fingers, sent at once with no time passing: one phase of `touches` at `points` (window
    // points; a Began phase makes the touches, one per point). For tests that interleave a finger
    // with other work. False when dropped (interaction ignored) or nothing was under the finger.
    bool sendTouches(const std::vector<CGPoint>& points, UITouchPhase phase,
        std::vector<std::shared_ptr<UITouch>>& touches);

private:
    void step(double seconds);

    std::shared_ptr<UIWindow> _window; // null when attached to the application's window
};
