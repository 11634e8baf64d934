// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The window's layout in twips, 15 to the pixel at 96 dots per inch; Qt scales the pixels on
// screens of higher density. The window places its controls by it, the test of its looks checks
// their places against it, and the desktop tests click by it: tests/harness/desktop.py reads the
// Size and Box lines with a pattern, so each stays on one line as written here,
// `constexpr Box Name{left, top, width, height};`.
namespace Layout {

constexpr int TwipsPerPixel = 15;

struct Size
{
    int width;
    int height;
};

struct Box
{
    int left;
    int top;
    int width;
    int height;
};

struct Spot
{
    int x;
    int y;
};

// A line from one end to the other, both included.
struct Stroke
{
    Spot from;
    Spot to;
};

// The client area, fixed.
constexpr Size Window{4305, 2025};

constexpr Box Lcount{180, 240, 855, 375};
constexpr Box Led{180, 720, 855, 375};
constexpr Box Lmin{1380, 600, 495, 375};
constexpr Box Lsec{2280, 600, 495, 375};
constexpr Box MinScrol{1380, 1080, 495, 255};
constexpr Box SecScrol{2280, 1080, 495, 255};
constexpr Box BtnStart{3240, 120, 975, 375};
constexpr Box BtnStop{3240, 600, 975, 375};
constexpr Box BtnCancel{3240, 1080, 975, 375};
constexpr Box BtnQuit{3240, 1560, 975, 375};

// The captions' top left corners: they take their text's size.
constexpr Spot Label3{1290, 240};
constexpr Spot Label4{2100, 240};

// The four lines that frame the selectors.
constexpr Stroke Line1{{1200, 120}, {1200, 1560}};
constexpr Stroke Line4{{1200, 120}, {3000, 120}};
constexpr Stroke Line3{{3000, 120}, {3000, 1560}};
constexpr Stroke Line2{{3000, 1560}, {1200, 1560}};

// Each place by its control's name, for the tests.
template<typename Place>
struct Named
{
    const char *name;
    Place place;
};

constexpr Named<Box> Boxes[] = {
    {"Lcount", Lcount},       {"Led", Led},           {"Lmin", Lmin},         {"Lsec", Lsec},
    {"MinScrol", MinScrol},   {"SecScrol", SecScrol}, {"BtnStart", BtnStart}, {"BtnStop", BtnStop},
    {"BtnCancel", BtnCancel}, {"BtnQuit", BtnQuit},
};
constexpr Named<Spot> Spots[] = {{"Label3", Label3}, {"Label4", Label4}};
constexpr Named<Stroke> Strokes[]
    = {{"Line1", Line1}, {"Line4", Line4}, {"Line3", Line3}, {"Line2", Line2}};

} // namespace Layout
