/*
 * Draws the icon from formulas that scale with the edge length, so no image file is needed. The
 * images are made at the first call and kept until the program ends, which keeps the returned
 * reference valid.
 */
#include "NativeClient/browser/ProgramIcon.h"

#include <cmath>

namespace {

// A dark blue rounded tile with a white "V".
CefWindow::IconImage draw(int size) {
    CefWindow::IconImage image;
    image.width = image.height = size;
    // resize fills with zeros, so a pixel that the loop skips stays fully transparent.
    image.rgba.resize(static_cast<size_t>(size) * size * 4);
    const double s = size;
    const double radius = s * 0.18;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            uint8_t* p = &image.rgba[(static_cast<size_t>(y) * size + x) * 4];
            const double cx = x + 0.5, cy = y + 0.5;
            // Rounded corners: outside the quarter circles stays transparent.
            const double dx = cx < radius ? radius - cx : (cx > s - radius ? cx - (s - radius) : 0);
            const double dy = cy < radius ? radius - cy : (cy > s - radius ? cy - (s - radius) : 0);
            // At size 32 the radius is 5.76. The corner pixel has dx = dy = 5.26, and 55.3 exceeds
            // 33.2, so it is skipped.
            if (dx * dx + dy * dy > radius * radius) continue;
            p[0] = 0x1f, p[1] = 0x3f, p[2] = 0x8f, p[3] = 0xff;
            // The two strokes of the V meet at the bottom centre.
            const double top = s * 0.22, bottom = s * 0.80, half = s * 0.30, width = s * 0.09 + 0.6;
            if (cy < top || cy > bottom) continue;
            // t runs from 0 at the top to 1 at the bottom. At size 32 the strokes start 9.6 pixels
            // either side of the centre and close to 0.
            const double t = (cy - top) / (bottom - top);
            const double offset = half * (1 - t);
            if (std::abs(cx - (s / 2 - offset)) <= width || std::abs(cx - (s / 2 + offset)) <= width)
                p[0] = p[1] = p[2] = 0xff;
        }
    }
    return image;
}

}  // namespace

const std::vector<CefWindow::IconImage>& ProgramIcon() {
    static const std::vector<CefWindow::IconImage> images{draw(16), draw(32), draw(48), draw(256)};
    return images;
}
