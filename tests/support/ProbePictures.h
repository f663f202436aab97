#ifndef VKR_TESTS_SUPPORT_PROBEPICTURES_H
#define VKR_TESTS_SUPPORT_PROBEPICTURES_H

// A temporary picture folder for the GUI kit's tests: strips of solid-colour frames, so one
// pixel of a rendered window names the frame a view shows, and a reader for rendered PNGs.

#include <cairo.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ScratchFolder.h"

namespace vkr::test {

// Opaque colours as 0xRRGGBB.
using Colour = uint32_t;

// A scratch folder for probe pictures.
class ProbeFolder : public ScratchFolder {
public:
    // A width-wide strip of frames frameHeight high, one solid colour each, top to bottom.
    void strip(const std::string& name, int width, int frameHeight,
               const std::vector<Colour>& colours) const {
        int height = frameHeight * static_cast<int>(colours.size());
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_t* cr = cairo_create(s);
        for (size_t i = 0; i < colours.size(); ++i) {
            cairo_set_source_rgb(cr, ((colours[i] >> 16) & 0xff) / 255.0,
                                 ((colours[i] >> 8) & 0xff) / 255.0, (colours[i] & 0xff) / 255.0);
            cairo_rectangle(cr, 0, frameHeight * static_cast<double>(i), width, frameHeight);
            cairo_fill(cr);
        }
        cairo_destroy(cr);
        cairo_status_t status = cairo_surface_write_to_png(s, file(name).c_str());
        cairo_surface_destroy(s);
        if (status != CAIRO_STATUS_SUCCESS)
            throw std::runtime_error("cannot write probe picture " + name);
    }

    void bytes(const std::string& name, const std::string& content) const {
        std::ofstream out(file(name), std::ios::binary);
        out << content;
    }
};

// The pixels of a PNG file as 0xAARRGGBB (premultiplied, as cairo holds them).
class PngPixels {
public:
    explicit PngPixels(const std::string& path) {
        surface = cairo_image_surface_create_from_png(path.c_str());
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
            throw std::runtime_error("cannot read " + path);
        cairo_surface_flush(surface);
    }
    ~PngPixels() { cairo_surface_destroy(surface); }
    PngPixels(const PngPixels&) = delete;
    PngPixels& operator=(const PngPixels&) = delete;

    int width() const { return cairo_image_surface_get_width(surface); }
    int height() const { return cairo_image_surface_get_height(surface); }
    uint32_t at(int x, int y) const {
        const unsigned char* data = cairo_image_surface_get_data(surface);
        int stride = cairo_image_surface_get_stride(surface);
        return *reinterpret_cast<const uint32_t*>(data + y * stride + 4 * x);
    }
    // The colour at x, y when the pixel is opaque, else 0xff000000 | colour marks it.
    Colour colourAt(int x, int y) const {
        uint32_t p = at(x, y);
        return (p >> 24) == 0xff ? (p & 0xffffff) : (0x1000000 | (p & 0xffffff));
    }

private:
    cairo_surface_t* surface;
};

} // namespace vkr::test

#endif
