#include "hud/hud_draw.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "util/utf8.h"

namespace {
constexpr double TAU = 6.283185307179586;
// Far more than the widest island can show; keeps a huge message cheap to lay out.
constexpr size_t MAX_DRAWN_CHARS = 240;

double Y(double y) { return PANEL_H - y; }

void set_colour(cairo_t* cr, const Rgb& c, double alpha) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

void quad_to(cairo_t* cr, Point from, Point ctrl, Point to) {
    // A quadratic Bézier as the cubic Cairo draws.
    double c1x = from.x + 2.0 / 3 * (ctrl.x - from.x), c1y = from.y + 2.0 / 3 * (ctrl.y - from.y);
    double c2x = to.x + 2.0 / 3 * (ctrl.x - to.x), c2y = to.y + 2.0 / 3 * (ctrl.y - to.y);
    cairo_curve_to(cr, c1x, Y(c1y), c2x, Y(c2y), to.x, Y(to.y));
}

PangoFontDescription* font_for(const SceneText& t) {
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, "Sans");
    pango_font_description_set_weight(font, t.semibold ? PANGO_WEIGHT_SEMIBOLD : PANGO_WEIGHT_MEDIUM);
    pango_font_description_set_absolute_size(font, std::max(1.0, t.font_size) * PANGO_SCALE);
    return font;
}

void draw_text(cairo_t* cr, const SceneText& t, double opacity) {
    double a = t.alpha * t.opacity * opacity;
    if (a <= 0.001 || t.text.empty() || t.frame.w <= 0) return;
    std::string text = utf8_length(t.text) > MAX_DRAWN_CHARS ? utf8_first(t.text, MAX_DRAWN_CHARS) : t.text;
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = font_for(t);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    // Keep the text off the island's rounded ends; a long message ends in an ellipsis.
    double inset = t.align == SceneText::Align::centre && t.frame.w > 80 ? 20 : 0;
    double width = t.frame.w - 2 * inset;
    pango_layout_set_width(layout, int(width * PANGO_SCALE));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    pango_layout_set_alignment(layout, t.align == SceneText::Align::left    ? PANGO_ALIGN_LEFT
                                       : t.align == SceneText::Align::right ? PANGO_ALIGN_RIGHT
                                                                            : PANGO_ALIGN_CENTER);
    pango_layout_set_text(layout, text.c_str(), -1);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    double line_h = double(logical.height) / PANGO_SCALE;
    // Centre the line on the frame's middle, as the line box does.
    double mid = Y(t.frame.y + t.frame.h / 2);
    cairo_save(cr);
    if (std::fabs(t.scale - 1) > 1e-4) {
        double cx = t.frame.x + t.frame.w / 2;
        cairo_translate(cr, cx, mid);
        cairo_scale(cr, t.scale, t.scale);
        cairo_translate(cr, -cx, -mid);
    }
    cairo_move_to(cr, t.frame.x + inset, mid - line_h / 2);
    set_colour(cr, t.colour, a);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

// The island's width and height as an outline shows them (also mid-morph).
Size outline_size(const Outline& o) { return {o.p[9].x - o.p[3].x, PANEL_H - o.p[6].y}; }

void draw_shadow(cairo_t* cr, const Outline& o) {
    // A soft shadow 7 points below the island: widening fills of low alpha stand
    // in for a blur of radius 16 at a fraction of its cost.
    Size size = outline_size(o);
    cairo_save(cr);
    cairo_translate(cr, (o.p[3].x + o.p[9].x) / 2 - PANEL_W / 2, 7);
    const double spread[] = {16, 11, 6, 2};
    for (double e : spread) {
        add_outline_path(cr, island_outline(size.w + 2 * e, size.h + e));
        cairo_set_source_rgba(cr, 0, 0, 0, 0.55 / 4);
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

void draw_content(cairo_t* cr, const HudScene& s) {
    double op = s.content_opacity;
    if (op <= 0.001) return;
    cairo_save(cr);
    cairo_translate(cr, 0, -s.content_dy);
    // Spinner: an open arc of 72 % of a circle of radius 6.
    if (s.spinner_opacity > 0) {
        cairo_save(cr);
        cairo_translate(cr, s.spinner_centre.x, Y(s.spinner_centre.y));
        cairo_rotate(cr, -s.spinner_rotation);  // y is down here: negate to keep clockwise
        cairo_new_path(cr);
        cairo_arc(cr, 0, 0, 6, 0, 0.72 * TAU);
        cairo_set_line_width(cr, 1.8);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        set_colour(cr, HUD_INK, 0.85 * s.spinner_opacity * op);
        cairo_stroke(cr);
        cairo_restore(cr);
    }
    // Waveform: one path of vertical segments; a zero-height bar is a dot.
    if (s.wave_opacity > 0 && !s.wave.bars.empty()) {
        cairo_new_path(cr);
        for (const Bar& b : s.wave.bars) {
            cairo_move_to(cr, b.x, Y(b.y0));
            cairo_line_to(cr, b.x, Y(b.y1));
        }
        cairo_set_line_width(cr, BAR_W);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        set_colour(cr, s.wave_colour, s.wave.alpha * s.wave_opacity * op);
        cairo_stroke(cr);
    }
    draw_text(cr, s.timer, op);
    draw_text(cr, s.status, op);
    draw_text(cr, s.label, op);
    cairo_restore(cr);
}
}  // namespace

void add_outline_path(cairo_t* cr, const Outline& o) {
    const auto& p = o.p;
    cairo_new_path(cr);
    cairo_move_to(cr, p[0].x, Y(p[0].y));
    cairo_line_to(cr, p[1].x, Y(p[1].y));
    quad_to(cr, p[1], p[2], p[3]);
    cairo_line_to(cr, p[4].x, Y(p[4].y));
    quad_to(cr, p[4], p[5], p[6]);
    cairo_line_to(cr, p[7].x, Y(p[7].y));
    quad_to(cr, p[7], p[8], p[9]);
    cairo_line_to(cr, p[10].x, Y(p[10].y));
    quad_to(cr, p[10], p[11], p[12]);
    cairo_line_to(cr, p[13].x, Y(p[13].y));
    cairo_close_path(cr);
}

void draw_hud(cairo_t* cr, const HudScene& s, const DrawOptions& options) {
    cairo_save(cr);
    if (options.backdrop) {
        cairo_set_source_rgb(cr, options.backdrop_r, options.backdrop_g, options.backdrop_b);
        cairo_paint(cr);
    } else if (options.composited) {
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    }
    bool fade = options.composited && s.panel_alpha < 0.999;
    if (fade) cairo_push_group(cr);
    if (options.composited) draw_shadow(cr, s.outline);
    add_outline_path(cr, s.outline);
    set_colour(cr, HUD_BLACK, 1);
    cairo_fill(cr);
    // Content stays inside the island: the layout keeps it off the rounded
    // corners, so a rectangle (far cheaper than the curved outline) clips it.
    Size size = outline_size(s.outline);
    cairo_save(cr);
    cairo_rectangle(cr, s.outline.p[3].x, 0, size.w, size.h);
    cairo_clip(cr);
    draw_content(cr, s);
    cairo_restore(cr);
    if (fade) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, std::clamp(s.panel_alpha, 0.0, 1.0));
    }
    cairo_restore(cr);
}
