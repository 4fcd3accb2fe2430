// UIDevice: the device's idiom and system version, settable by tests.
#pragma once

#include "Platform/Foundation/Object.h"

#include <memory>
#include <string>

// Unspecified is -1, which counts as true in a condition, so compare with the named values.
enum UIUserInterfaceIdiom { UIUserInterfaceIdiomUnspecified = -1, UIUserInterfaceIdiomPhone = 0, UIUserInterfaceIdiomPad = 1 };
inline const std::string UIDeviceOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";

enum UIDeviceOrientation { UIDeviceOrientationUnknown, UIDeviceOrientationPortrait, UIDeviceOrientationPortraitUpsideDown,
    UIDeviceOrientationLandscapeLeft, UIDeviceOrientationLandscapeRight };

// The constructor is private, so callers reach the device through currentDevice(), and a value set
// by a test is seen by whoever reads that instance afterwards.
class UIDevice final : public Object {
public:
    static std::shared_ptr<UIDevice> currentDevice();

    UIUserInterfaceIdiom userInterfaceIdiom() const { return _idiom; }
    void setUserInterfaceIdiom(UIUserInterfaceIdiom idiom) { _idiom = idiom; }
    const std::string& systemVersion() const { return _systemVersion; }
    void setSystemVersion(std::string version) { _systemVersion = std::move(version); }
    // Follows the idiom: anything but Pad, Unspecified included, reads as an iPhone.
    std::string model() const { return _idiom == UIUserInterfaceIdiomPad ? "iPad" : "iPhone"; }
    std::string systemName() const { return "iPhone OS"; }
    UIDeviceOrientation orientation() const { return _orientation; }
    // Tests turn the device; while notifications are generated a change posts
    // UIDeviceOrientationDidChangeNotification.
    void setOrientation(UIDeviceOrientation orientation);
    // Calls nest: after two begins, it takes two ends to stop the notifications.
    void beginGeneratingDeviceOrientationNotifications() { ++_generating; }
    // Stops at zero, so a surplus end does no harm: at -1, the next begin would only reach 0 and
    // generating would stay off.
    void endGeneratingDeviceOrientationNotifications() { _generating = _generating > 0 ? _generating - 1 : 0; }
    bool isGeneratingDeviceOrientationNotifications() const { return _generating > 0; }
    // Background tasks are available unless a test says the device has none.
    bool isMultitaskingSupported() const { return _multitaskingSupported; }
    void setMultitaskingSupported(bool supported) { _multitaskingSupported = supported; }

private:
    UIDevice() = default;
    UIUserInterfaceIdiom _idiom { UIUserInterfaceIdiomPhone };
    std::string _systemVersion { "7.1" };
    UIDeviceOrientation _orientation { UIDeviceOrientationPortrait };
    // Number of begins not yet matched by an end.
    int _generating { 0 };
    bool _multitaskingSupported { true };
};

// Asks the device on each call, so a changed idiom shows at once.
inline UIUserInterfaceIdiom UI_USER_INTERFACE_IDIOM() { return UIDevice::currentDevice()->userInterfaceIdiom(); }
