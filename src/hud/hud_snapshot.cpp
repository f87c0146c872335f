/*
 * Draws one scene at twice the panel size into an ARGB image over an opaque grey, encodes it as
 * PNG into memory and hands the bytes to write_file_atomic. The surface and context are released
 * by unique_ptr deleters, also when a failure throws. The context is destroyed before the surface
 * is flushed and encoded.
 */
#include "hud/hud_snapshot.h"

#include <cairo.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "hud/hud_draw.h"
#include "util/fs_atomic.h"

namespace {
struct SurfaceFree {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// Collects PNG bytes into the std::string passed as closure and reports success for every chunk.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}
}  // namespace

bool hud_snapshots_enabled() {
    const char* v = std::getenv("QUILLORA_HUD_SNAPSHOT");
    // Only the exact value "0" turns snapshots off.
    return !(v && std::string(v) == "0");
}

void write_hud_snapshot(const HudScene& scene, const std::filesystem::path& path) {
    std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(PANEL_W * 2), int(PANEL_H * 2)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("cannot make a snapshot surface");
    {
        // This block ends the context's life before the surface is flushed and read.
        std::unique_ptr<cairo_t, ContextFree> cr(cairo_create(surface.get()));
        cairo_scale(cr.get(), 2, 2);
        DrawOptions options;
        options.composited = true;
        options.backdrop = true;
        // The opaque grey makes the shadow and the transparent area around the island visible in
        // the image.
        options.backdrop_r = 0.55, options.backdrop_g = 0.56, options.backdrop_b = 0.60;
        draw_hud(cr.get(), scene, options);
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
            throw std::runtime_error(std::string("drawing failed: ") + cairo_status_to_string(cairo_status(cr.get())));
    }
    // Pending drawing is flushed before the pixels are encoded.
    cairo_surface_flush(surface.get());
    std::string png;
    cairo_status_t st = cairo_surface_write_to_png_stream(surface.get(), append, &png);
    if (st != CAIRO_STATUS_SUCCESS) throw std::runtime_error(std::string("PNG encoding failed: ") + cairo_status_to_string(st));
    write_file_atomic(path, png);
}
