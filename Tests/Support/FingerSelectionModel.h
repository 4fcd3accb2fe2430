// Seeded finger programs over a list or grid, checked against a plain model of which item is
// highlighted and which are selected. Fingers go down on items one or two at a time, lift one or
// two at a time, or are all cancelled by the window; the model follows the first finger that went
// down while none was followed: it highlights its item, and lifting it selects that item (toggles
// it with multiple selection). Other fingers change nothing. After every step the view's sets and
// its cells' looks must agree with the model, and at rest every highlight has ended.
#pragma once

#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIKitGeometry.h"
#include "Platform/UIKit/UIWindow.h"

#include <functional>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace finger_selection {

// What the program needs of the view under test; items are numbered 0..items-1.
struct Surface {
    size_t items { 0 };
    bool multiple { false };
    // The window point at the centre of an item.
    std::function<CGPoint(size_t)> point;
    std::function<std::set<size_t>()> selected;
    std::function<std::set<size_t>()> highlighted;
    // The looks of an item's cell. With `otherSelectedLooksOffWhileTracking`, a followed finger
    // takes the selected look from the selected items it is not on (single selection) until it
    // lifts or is cancelled; with `highlightLookKeptWhenSelected`, an item that is selected when
    // its highlight ends may keep the highlighted look.
    std::function<bool(size_t)> highlightedLook;
    std::function<bool(size_t)> selectedLook;
    bool otherSelectedLooksOffWhileTracking { false };
    bool highlightLookKeptWhenSelected { false };
    // How many highlights and unhighlights the delegate heard so far.
    std::function<std::pair<int, int>()> highlightCalls;
};

struct Model {
    std::optional<size_t> trackedFinger;
    size_t trackedItem { 0 };
    std::set<size_t> selected;
};

struct Finger {
    size_t id;
    size_t item;
    std::shared_ptr<UITouch> touch;
};

// Runs one program; answers the faults found (empty when the view agreed with the model).
inline std::string run(UITestDriver& driver, const Surface& surface, unsigned seed, int steps = 28)
{
    std::mt19937 random(seed);
    auto pick = [&](size_t n) { return size_t(std::uniform_int_distribution<size_t>(0, n - 1)(random)); };
    Model model;
    std::vector<Finger> fingers;
    size_t nextId = 0;
    std::ostringstream log;
    std::string faults;

    auto check = [&](const std::string& when) {
        std::ostringstream out;
        std::set<size_t> wantHighlighted;
        if (model.trackedFinger)
            wantHighlighted.insert(model.trackedItem);
        if (surface.highlighted() != wantHighlighted)
            out << "highlighted set differs; ";
        if (surface.selected() != model.selected)
            out << "selected set differs; ";
        for (size_t i = 0; i < surface.items; ++i) {
            bool selected = model.selected.count(i) > 0;
            bool highlighted = wantHighlighted.count(i) > 0;
            bool highlightLook = surface.highlightedLook(i);
            if (highlightLook != highlighted && !(surface.highlightLookKeptWhenSelected && highlightLook && selected))
                out << "item " << i << " highlighted look " << highlightLook << "; ";
            bool wantSelectedLook = selected;
            if (surface.otherSelectedLooksOffWhileTracking && !surface.multiple && model.trackedFinger
                && i != model.trackedItem)
                wantSelectedLook = false;
            if (surface.selectedLook(i) != wantSelectedLook)
                out << "item " << i << " selected look " << surface.selectedLook(i) << "; ";
        }
        if (!model.trackedFinger) {
            auto [highlights, unhighlights] = surface.highlightCalls();
            if (highlights != unhighlights)
                out << highlights << " highlights but " << unhighlights << " unhighlights; ";
        }
        if (!out.str().empty() && faults.empty())
            faults = "seed " + std::to_string(seed) + " after " + when + ": " + out.str() + "\nsteps:\n" + log.str();
    };

    auto down = [&](size_t count) {
        std::vector<CGPoint> points;
        std::vector<size_t> items;
        for (size_t k = 0; k < count; ++k) {
            items.push_back(pick(surface.items));
            CGPoint p = surface.point(items.back());
            p.x += CGFloat(int(pick(9)) - 4);
            p.y += CGFloat(int(pick(9)) - 4);
            points.push_back(p);
        }
        std::vector<std::shared_ptr<UITouch>> touches;
        driver.sendTouches(points, UITouchPhaseBegan, touches);
        for (size_t k = 0; k < count; ++k) {
            fingers.push_back({ nextId++, items[k], touches[k] });
            if (!model.trackedFinger) {
                model.trackedFinger = fingers.back().id;
                model.trackedItem = items[k];
            }
            log << "  finger " << fingers.back().id << " down on " << items[k] << "\n";
        }
    };
    auto lift = [&](size_t count) {
        std::vector<std::shared_ptr<UITouch>> touches;
        std::vector<CGPoint> points;
        for (size_t k = 0; k < count && !fingers.empty(); ++k) {
            size_t at = pick(fingers.size());
            Finger finger = fingers[at];
            fingers.erase(fingers.begin() + long(at));
            touches.push_back(finger.touch);
            points.push_back(finger.touch->locationInView(nullptr));
            log << "  finger " << finger.id << " lifts\n";
            if (model.trackedFinger == finger.id) {
                model.trackedFinger.reset();
                if (surface.multiple && model.selected.count(finger.item))
                    model.selected.erase(finger.item);
                else {
                    if (!surface.multiple)
                        model.selected.clear();
                    model.selected.insert(finger.item);
                }
            }
        }
        if (!touches.empty())
            driver.sendTouches(points, UITouchPhaseEnded, touches);
    };
    auto cancel = [&] {
        log << "  the window cancels every finger\n";
        driver.window()->cancelTouchesUnderWay();
        fingers.clear();
        model.trackedFinger.reset();
    };

    for (int step = 0; step < steps; ++step) {
        size_t kind = pick(10);
        if (kind < 4 && fingers.size() < 3)
            down(1);
        else if (kind < 5 && fingers.size() < 2)
            down(2);
        else if (kind < 8 && !fingers.empty())
            lift(1);
        else if (kind < 9 && fingers.size() >= 2)
            lift(2);
        else if (kind < 10 && !fingers.empty())
            cancel();
        else
            continue;
        check("step " + std::to_string(step));
    }
    while (!fingers.empty())
        lift(1);
    check("the last lift");
    driver.settle();
    return faults;
}

} // namespace finger_selection
