#pragma once
// The pictures of the window controls, compiled into tonaria_resources.
// Link tonaria_resources and load them with QPixmap/QImage by PictureResource().

#include <string>

namespace tonaria {

// ":/pictures/<Form>.<Control>.png", e.g. PictureResource("frmMain", "btnPlay").
std::string PictureResource(const std::string& Form, const std::string& Control);

// A button's glyph strip holds GlyphCount square images of GlyphSize pixels side
// by side, in this order.
enum TGlyphState { gsNormal = 0, gsDisabled = 1, gsPressed = 2, gsLatched = 3, gsHot = 4 };
constexpr int GlyphSize = 24;
constexpr int GlyphCount = 5;

} // namespace tonaria
