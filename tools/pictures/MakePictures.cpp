// Draws the editor's pictures with cairo into a folder:
//   background.png           the panel, with the labels at the controls' places
//   Z7R2knob.png             the knob strip, kKnobFrames frames of 70 x 70, minimum to maximum
//   HorizontalSwitch-3P.png  the three-position slide switch, 3 frames of 40 x 20
//   ToggleSwitch.png         the toggle, 2 frames of 56 x 56 (lever up, lever down)
//   donate.png               the donation button, 2 looks of 110 x 30 (normal, pressed)
// Frames are stacked top to bottom. The panel's labels stand at the places the model text gives
// its controls. Usage: MakePictures <folder> <model.xml>

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pugixml.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kPanelWidth = 500;
constexpr int kPanelHeight = 350;
constexpr int kKnobSize = 70;
constexpr int kKnobFrames = 128;
constexpr int kToggleSize = 56;
constexpr int kSlideWidth = 40;
constexpr int kSlideHeight = 20;
constexpr int kSlidePositions = 3;
constexpr int kDonateWidth = 110;
constexpr int kDonateLookHeight = 30;

// Knob travel: 270 degrees, from 7:30 to 4:30 on a clock face.
constexpr double kKnobStart = -225.0 * kPi / 180.0;
constexpr double kKnobSweep = 270.0 * kPi / 180.0;

struct Rgb {
    double r, g, b;
};
const Rgb kCream{0.93, 0.89, 0.80};
const Rgb kAmber{1.00, 0.66, 0.22};
const Rgb kDimLabel{0.62, 0.58, 0.52};

// A control's view on the panel (left, top, width, height).
struct Place {
    double x, y, w, h;
    double cx() const { return x + w / 2; }
    double cy() const { return y + h / 2; }
};

// The views of the model's controls, by the controls' names.
struct Layout {
    Place input, gain, vol, bass, treble, oversampling, eqPosition, stereo, cpu;
};

// The layout from the model text's controls (their "UIProperties" X, Y, Width and Height);
// false, with a message, when the file cannot be read or lacks one of the controls.
bool readLayout(const std::string& path, Layout& layout) {
    pugi::xml_document model;
    if (!model.load_file(path.c_str())) {
        std::fprintf(stderr, "MakePictures: cannot read the model %s\n", path.c_str());
        return false;
    }
    const pugi::xml_node controls = model.child("System").child("Controls");
    const struct {
        const char* name;
        Place& place;
    } views[] = {{"Input", layout.input},   {"Gain", layout.gain},
                 {"Vol", layout.vol},       {"Bass", layout.bass},
                 {"Treble", layout.treble}, {"Oversampling", layout.oversampling},
                 {"EQ_Position", layout.eqPosition}, {"Stereo", layout.stereo},
                 {"CPU", layout.cpu}};
    for (const auto& view : views) {
        const pugi::xml_node ui = controls.find_child_by_attribute("Control", "Name", view.name).child("UIProperties");
        if (!ui) {
            std::fprintf(stderr, "MakePictures: the model %s has no control %s with UIProperties\n", path.c_str(),
                         view.name);
            return false;
        }
        view.place = {ui.attribute("X").as_double(), ui.attribute("Y").as_double(), ui.attribute("Width").as_double(),
                      ui.attribute("Height").as_double()};
    }
    return true;
}

// A small fixed pseudo-random sequence, so every build draws the same texture.
struct Noise {
    uint32_t state = 12345u;
    double next() {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / 16777216.0;
    }
};

void setColour(cairo_t* cr, const Rgb& c, double alpha = 1.0) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

struct Stop {
    double offset, r, g, b, a = 1.0;
};

cairo_pattern_t* withStops(cairo_pattern_t* p, std::initializer_list<Stop> stops) {
    for (const Stop& s : stops)
        cairo_pattern_add_color_stop_rgba(p, s.offset, s.r, s.g, s.b, s.a);
    return p;
}

cairo_pattern_t* linear(double x0, double y0, double x1, double y1, std::initializer_list<Stop> stops) {
    return withStops(cairo_pattern_create_linear(x0, y0, x1, y1), stops);
}

cairo_pattern_t* radial(double x0, double y0, double r0, double x1, double y1, double r1,
                        std::initializer_list<Stop> stops) {
    return withStops(cairo_pattern_create_radial(x0, y0, r0, x1, y1, r1), stops);
}

// Fills the current path with pattern and releases the pattern; preserve keeps the path.
void fill(cairo_t* cr, cairo_pattern_t* pattern, bool preserve = false) {
    cairo_set_source(cr, pattern);
    if (preserve)
        cairo_fill_preserve(cr);
    else
        cairo_fill(cr);
    cairo_pattern_destroy(pattern);
}

void roundedRectangle(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

// Text centred on x with its baseline at y.
void label(cairo_t* cr, const std::string& text, double x, double y, double size, const Rgb& c,
           bool bold = true, double spacing = 0.0) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    // Letter by letter when spaced out, so the spacing is exact.
    double total = 0;
    cairo_text_extents_t e;
    for (char ch : text) {
        char s[2] = {ch, 0};
        cairo_text_extents(cr, s, &e);
        total += e.x_advance + spacing;
    }
    total -= spacing;
    double pen = x - total / 2;
    for (char ch : text) {
        char s[2] = {ch, 0};
        cairo_text_extents(cr, s, &e);
        // A dark shadow a pixel below lifts the letters off the panel.
        cairo_move_to(cr, pen, y + 1);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
        cairo_show_text(cr, s);
        cairo_move_to(cr, pen, y);
        setColour(cr, c);
        cairo_show_text(cr, s);
        pen += e.x_advance + spacing;
    }
}

void screw(cairo_t* cr, double cx, double cy, double angle) {
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, 5.5, 0, 2 * kPi);
    fill(cr, radial(cx - 2, cy - 2, 0.5, cx, cy, 6, {{0, 0.85, 0.85, 0.83}, {1, 0.35, 0.35, 0.34}}),
         true);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.7);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 1.6);
    cairo_set_source_rgba(cr, 0.1, 0.1, 0.1, 0.9);
    cairo_move_to(cr, cx - 4 * std::cos(angle), cy - 4 * std::sin(angle));
    cairo_line_to(cr, cx + 4 * std::cos(angle), cy + 4 * std::sin(angle));
    cairo_stroke(cr);
}

// A darker recess with a lit lower edge, holding a group of controls.
void plate(cairo_t* cr, double x, double y, double w, double h) {
    roundedRectangle(cr, x, y, w, h, 8);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.32);
    cairo_fill(cr);
    roundedRectangle(cr, x + 0.5, y + 0.5, w - 1, h - 1, 8);
    cairo_pattern_t* edge = linear(0, y, 0, y + h, {{0, 0, 0, 0, 0.8}, {1, 1, 1, 1, 0.12}});
    cairo_set_source(cr, edge);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_pattern_destroy(edge);
}

// The scale around a knob: a dark track for the lit arc and eleven ticks.
void knobScale(cairo_t* cr, const Place& k) {
    double cx = k.cx(), cy = k.cy();
    cairo_new_path(cr); // an arc would join the end of the text drawn before
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 3);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.75);
    cairo_arc(cr, cx, cy, 29.5, kKnobStart, kKnobStart + kKnobSweep);
    cairo_stroke(cr);
    for (int i = 0; i <= 10; ++i) {
        double a = kKnobStart + kKnobSweep * i / 10.0;
        bool major = i == 0 || i == 5 || i == 10;
        double r0 = 32.0, r1 = major ? 35.0 : 34.0;
        cairo_set_line_width(cr, major ? 1.6 : 1.0);
        setColour(cr, kDimLabel, major ? 1.0 : 0.8);
        cairo_move_to(cr, cx + r0 * std::cos(a), cy + r0 * std::sin(a));
        cairo_line_to(cr, cx + r1 * std::cos(a), cy + r1 * std::sin(a));
        cairo_stroke(cr);
    }
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
}

void background(cairo_t* cr, const Layout& layout) {
    const double w = kPanelWidth, h = kPanelHeight;
    // Dark warm metal, lighter at the top.
    cairo_rectangle(cr, 0, 0, w, h);
    fill(cr, linear(0, 0, 0, h, {{0, 0.20, 0.19, 0.19}, {1, 0.11, 0.10, 0.11}}));
    // Brushed grain: faint horizontal streaks.
    Noise noise;
    for (int y = 0; y < kPanelHeight; ++y) {
        double x = 0;
        while (x < w) {
            double len = 20 + 120 * noise.next();
            double shade = noise.next();
            cairo_set_source_rgba(cr, shade > 0.5 ? 1 : 0, shade > 0.5 ? 1 : 0, shade > 0.5 ? 1 : 0,
                                  0.025 + 0.03 * noise.next());
            cairo_rectangle(cr, x, y, len, 1);
            cairo_fill(cr);
            x += len;
        }
    }
    // Bevelled edge.
    cairo_set_line_width(cr, 2);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.10);
    cairo_move_to(cr, 1, h - 1);
    cairo_line_to(cr, 1, 1);
    cairo_line_to(cr, w - 1, 1);
    cairo_stroke(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
    cairo_move_to(cr, w - 1, 1);
    cairo_line_to(cr, w - 1, h - 1);
    cairo_line_to(cr, 1, h - 1);
    cairo_stroke(cr);
    screw(cr, 9, 9, 0.6);
    screw(cr, w - 9, 9, 2.1);
    screw(cr, 9, h - 9, 1.2);
    screw(cr, w - 9, h - 9, 0.2);

    // Groups: tone stack and preamp on the left, the switches on the right.
    plate(cr, 16, 24, 300, 126);
    plate(cr, 16, 164, 300, 126);
    plate(cr, 328, 24, 156, 126);
    plate(cr, 328, 164, 156, 126);
    label(cr, "TONE STACK", 66, 41, 8, kAmber, true, 1.5);
    label(cr, "PREAMP", 56, 181, 8, kAmber, true, 1.5);

    const Place* knobs[] = {&layout.bass, &layout.treble, &layout.input, &layout.gain, &layout.vol};
    const char* names[] = {"BASS", "TREBLE", "INPUT", "GAIN", "VOLUME"};
    for (int i = 0; i < 5; ++i) {
        knobScale(cr, *knobs[i]);
        label(cr, names[i], knobs[i]->cx(), knobs[i]->y + knobs[i]->h + 14, 10, kCream, true, 1.0);
    }

    // Toggles: what the upper and the lower position do, and the control's name.
    struct Toggle {
        const Place* place;
        const char* name;
        const char* up;
        const char* down;
    } toggles[] = {{&layout.eqPosition, "EQ", "POST", "PRE"},
                   {&layout.cpu, "CPU", "HIGH", "LOW"},
                   {&layout.stereo, "MODE", "STEREO", "MONO"}};
    for (const Toggle& t : toggles) {
        label(cr, t.up, t.place->cx(), t.place->y - 1, 7.5, kDimLabel, true, 0.8);
        label(cr, t.down, t.place->cx(), t.place->y + t.place->h + 7, 7.5, kDimLabel, true, 0.8);
        label(cr, t.name, t.place->cx(), t.place->y + t.place->h + 22, 10, kCream, true, 1.0);
    }

    // The oversampling switch with its three factors beneath.
    const Place& oversampling = layout.oversampling;
    label(cr, "OVERSAMPLING", oversampling.cx(), oversampling.y - 7, 8, kAmber, true, 1.5);
    const char* factors[] = {"1x", "2x", "4x"};
    for (int i = 0; i < kSlidePositions; ++i) {
        double step = oversampling.w / kSlidePositions;
        label(cr, factors[i], oversampling.x + step * (i + 0.5), oversampling.y + oversampling.h + 11,
              7.5, kDimLabel, true);
    }

    // Name plate: the tube pair, then the maker.
    label(cr, "TWIN 12AX7", 406, 110, 15, kCream, true, 1.5);
    label(cr, "TUBE PREAMP", 406, 128, 9, kAmber, true, 3.0);
    label(cr, "VELKOR WORKS", 96, 326, 11, kDimLabel, true, 3.0);
}

// One knob frame for value v in 0 ... 1, centred in a kKnobSize square.
void knobFrame(cairo_t* cr, double top, double v) {
    double cx = kKnobSize / 2.0, cy = top + kKnobSize / 2.0;
    double angle = kKnobStart + kKnobSweep * v;
    // Lit arc from the minimum to the value.
    if (v > 0) {
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_width(cr, 2.2);
        setColour(cr, kAmber, 0.95);
        cairo_arc(cr, cx, cy, 29.5, kKnobStart, angle);
        cairo_stroke(cr);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    }
    // Shadow below the knob.
    cairo_arc(cr, cx + 1.5, cy + 3, 29, 0, 2 * kPi);
    fill(cr, radial(cx + 1.5, cy + 3, 20, cx + 1.5, cy + 3, 29, {{0, 0, 0, 0, 0.7}, {1, 0, 0, 0, 0}}));
    // Fluted skirt: dark with a light top edge.
    cairo_arc(cr, cx, cy, 26, 0, 2 * kPi);
    fill(cr, linear(cx - 20, cy - 26, cx + 20, cy + 26,
                    {{0, 0.42, 0.41, 0.40}, {0.5, 0.16, 0.16, 0.16}, {1, 0.06, 0.06, 0.06}}));
    // Grip ridges turn with the knob.
    cairo_set_line_width(cr, 1.2);
    for (int i = 0; i < 24; ++i) {
        double a = angle + i * 2 * kPi / 24;
        double light = 0.5 + 0.5 * std::cos(a + kPi * 0.75);
        cairo_set_source_rgba(cr, light, light, light, 0.18);
        cairo_move_to(cr, cx + 22 * std::cos(a), cy + 22 * std::sin(a));
        cairo_line_to(cr, cx + 25.5 * std::cos(a), cy + 25.5 * std::sin(a));
        cairo_stroke(cr);
    }
    // Cap: brushed black with a soft highlight.
    cairo_arc(cr, cx, cy, 20, 0, 2 * kPi);
    fill(cr, radial(cx - 6, cy - 8, 2, cx, cy, 21,
                    {{0, 0.36, 0.35, 0.34}, {0.7, 0.12, 0.12, 0.12}, {1, 0.05, 0.05, 0.05}}),
         true);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.8);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_arc(cr, cx, cy, 19, kPi, 1.5 * kPi);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.14);
    cairo_stroke(cr);
    // Pointer.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 3);
    setColour(cr, kCream);
    cairo_move_to(cr, cx + 7 * std::cos(angle), cy + 7 * std::sin(angle));
    cairo_line_to(cr, cx + 17 * std::cos(angle), cy + 17 * std::sin(angle));
    cairo_stroke(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
}

// One toggle frame: a chrome bat lever on a hex nut, pointing up or down.
void toggleFrame(cairo_t* cr, double top, bool down) {
    double cx = kToggleSize / 2.0, cy = top + kToggleSize / 2.0;
    // Washer.
    cairo_arc(cr, cx, cy, 15, 0, 2 * kPi);
    fill(cr, linear(cx - 16, cy - 16, cx + 16, cy + 16, {{0, 0.78, 0.78, 0.76}, {1, 0.25, 0.25, 0.25}}),
         true);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.7);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // Hex nut.
    for (int i = 0; i < 6; ++i) {
        double a = kPi / 6 + i * kPi / 3;
        if (i == 0)
            cairo_move_to(cr, cx + 10.5 * std::cos(a), cy + 10.5 * std::sin(a));
        else
            cairo_line_to(cr, cx + 10.5 * std::cos(a), cy + 10.5 * std::sin(a));
    }
    cairo_close_path(cr);
    fill(cr, linear(cx - 10, cy - 10, cx + 10, cy + 10, {{0, 0.92, 0.92, 0.90}, {1, 0.38, 0.38, 0.38}}),
         true);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
    cairo_stroke(cr);
    // Bushing hole.
    cairo_arc(cr, cx, cy, 5.5, 0, 2 * kPi);
    cairo_set_source_rgb(cr, 0.08, 0.08, 0.08);
    cairo_fill(cr);
    // Lever: a tapered chrome rod to a ball tip, with its shadow.
    double dir = down ? 1.0 : -1.0;
    double tipY = cy + dir * 22;
    cairo_move_to(cr, cx - 3.6 + 2, cy + 2);
    cairo_line_to(cr, cx - 2.2 + 3, tipY + 3);
    cairo_line_to(cr, cx + 2.2 + 3, tipY + 3);
    cairo_line_to(cr, cx + 3.6 + 2, cy + 2);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
    cairo_fill(cr);
    cairo_move_to(cr, cx - 3.6, cy);
    cairo_line_to(cr, cx - 2.2, tipY);
    cairo_line_to(cr, cx + 2.2, tipY);
    cairo_line_to(cr, cx + 3.6, cy);
    cairo_close_path(cr);
    fill(cr, linear(cx - 4, 0, cx + 4, 0,
                    {{0, 0.45, 0.45, 0.45}, {0.35, 0.98, 0.98, 0.97}, {1, 0.30, 0.30, 0.30}}));
    cairo_arc(cr, cx, tipY, 4.3, 0, 2 * kPi);
    fill(cr, radial(cx - 1.5, tipY - 1.5, 0.5, cx, tipY, 4.5, {{0, 1, 1, 1}, {1, 0.40, 0.40, 0.40}}));
}

// One slide switch frame with the cap at position i of kSlidePositions.
void slideFrame(cairo_t* cr, double top, int i) {
    roundedRectangle(cr, 2, top + 6, kSlideWidth - 4, kSlideHeight - 12, 3);
    cairo_set_source_rgb(cr, 0.03, 0.03, 0.03);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.15);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    double step = static_cast<double>(kSlideWidth) / kSlidePositions;
    double cx = step * (i + 0.5);
    double capW = 11, capH = 17;
    roundedRectangle(cr, cx - capW / 2 + 1, top + (kSlideHeight - capH) / 2 + 1, capW, capH, 2);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
    cairo_fill(cr);
    roundedRectangle(cr, cx - capW / 2, top + (kSlideHeight - capH) / 2, capW, capH, 2);
    fill(cr, linear(0, top, 0, top + kSlideHeight, {{0, 0.90, 0.90, 0.88}, {1, 0.40, 0.40, 0.40}}));
    cairo_set_line_width(cr, 1);
    for (int g = -1; g <= 1; ++g) {
        double y = top + kSlideHeight / 2.0 + g * 3.5 + 0.5;
        cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
        cairo_move_to(cr, cx - 3.5, y);
        cairo_line_to(cr, cx + 3.5, y);
        cairo_stroke(cr);
    }
    // The chosen factor glows.
    cairo_arc(cr, cx, top + 2.2, 1.2, 0, 2 * kPi);
    setColour(cr, kAmber);
    cairo_fill(cr);
}

void heart(cairo_t* cr, double cx, double cy, double s) {
    cairo_new_path(cr);
    cairo_move_to(cr, cx, cy + s * 0.9);
    cairo_curve_to(cr, cx - s * 1.6, cy - s * 0.1, cx - s * 0.9, cy - s * 1.3, cx, cy - s * 0.4);
    cairo_curve_to(cr, cx + s * 0.9, cy - s * 1.3, cx + s * 1.6, cy - s * 0.1, cx, cy + s * 0.9);
    cairo_close_path(cr);
}

// One look of the donation button: raised, or pressed in.
void donateLook(cairo_t* cr, double top, bool pressed) {
    double x = 1, y = top + 1, w = kDonateWidth - 2, h = kDonateLookHeight - 2;
    double shift = pressed ? 1 : 0;
    roundedRectangle(cr, x, y, w, h, 6);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
    cairo_fill(cr);
    roundedRectangle(cr, x + 1, y + 1, w - 2, h - 2, 5);
    if (pressed)
        fill(cr, linear(0, y, 0, y + h, {{0, 0.55, 0.33, 0.08}, {1, 0.78, 0.50, 0.16}}));
    else
        fill(cr, linear(0, y, 0, y + h, {{0, 1.00, 0.78, 0.38}, {1, 0.78, 0.48, 0.12}}));
    if (!pressed) {
        roundedRectangle(cr, x + 1.5, y + 1.5, w - 3, h - 3, 4.5);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.35);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    }
    heart(cr, x + 20 + shift, y + h / 2 + 0.5 + shift, 5.5);
    cairo_set_source_rgb(cr, 0.55, 0.05, 0.05);
    cairo_fill(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 12);
    cairo_text_extents_t e;
    cairo_text_extents(cr, "DONATE", &e);
    double tx = x + 32 + (w - 38 - e.x_advance) / 2 + shift;
    double ty = y + h / 2 + e.height / 2 + shift;
    cairo_move_to(cr, tx, ty + 1);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.3);
    cairo_show_text(cr, "DONATE");
    cairo_move_to(cr, tx, ty);
    cairo_set_source_rgb(cr, 0.18, 0.10, 0.03);
    cairo_show_text(cr, "DONATE");
}

bool write(const std::string& folder, const char* name, int w, int h,
           const std::function<void(cairo_t*, int, int)>& paint) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    paint(cr, w, h);
    cairo_destroy(cr);
    std::string path = folder + "/" + name;
    bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    if (!ok)
        std::fprintf(stderr, "MakePictures: cannot write %s\n", path.c_str());
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: MakePictures <folder> <model.xml>\n");
        return 2;
    }
    std::string folder = argv[1];
    Layout layout;
    if (!readLayout(argv[2], layout))
        return 1;
    bool ok = true;
    ok &= write(folder, "background.png", kPanelWidth, kPanelHeight,
                [&layout](cairo_t* cr, int, int) { background(cr, layout); });
    ok &= write(folder, "Z7R2knob.png", kKnobSize, kKnobSize * kKnobFrames, [](cairo_t* cr, int, int) {
        for (int i = 0; i < kKnobFrames; ++i)
            knobFrame(cr, i * kKnobSize, static_cast<double>(i) / (kKnobFrames - 1));
    });
    ok &= write(folder, "HorizontalSwitch-3P.png", kSlideWidth, kSlideHeight * kSlidePositions,
                [](cairo_t* cr, int, int) {
                    for (int i = 0; i < kSlidePositions; ++i)
                        slideFrame(cr, i * kSlideHeight, i);
                });
    ok &= write(folder, "ToggleSwitch.png", kToggleSize, kToggleSize * 2, [](cairo_t* cr, int, int) {
        toggleFrame(cr, 0, false);
        toggleFrame(cr, kToggleSize, true);
    });
    ok &= write(folder, "donate.png", kDonateWidth, kDonateLookHeight * 2, [](cairo_t* cr, int, int) {
        donateLook(cr, 0, false);
        donateLook(cr, kDonateLookHeight, true);
    });
    // Font caches released, so the generator also runs clean under LeakSanitizer.
    cairo_debug_reset_static_data();
    FcFini();
    return ok ? 0 : 1;
}
