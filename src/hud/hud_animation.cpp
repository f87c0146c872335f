/*
 * Evaluates animated values at a given time. The Anim factories record a kind, endpoints, start
 * time and duration, and fix end_ in advance so finished() is a single comparison. value() maps
 * the elapsed time through a spring, an eased curve or a repeating eased cycle. ease() solves the
 * cubic-Bézier timing curves numerically.
 */
#include "hud/hud_animation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// A cubic Bézier from (0,0) to (1,1) with control points (x1,y1), (x2,y2): the y for x.
double bezier(double x1, double y1, double x2, double y2, double x) {
    auto coord = [](double a, double b, double t) {
        double u = 1 - t;
        return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
    };
    // Bisection finds the curve parameter t whose x equals the input; 40 halvings narrow it to
    // about 1e-12, and y is then read at that t.
    double lo = 0, hi = 1, t = x;
    for (int i = 0; i < 40; ++i) {
        t = (lo + hi) / 2;
        if (coord(x1, x2, t) < x) lo = t; else hi = t;
    }
    return coord(y1, y2, t);
}
}  // namespace

double ease(Easing e, double x) {
    // Inputs outside 0..1 are clamped, so a late frame still reads the end value.
    x = std::clamp(x, 0.0, 1.0);
    switch (e) {
        case Easing::linear: return x;
        case Easing::ease_in: return bezier(0.42, 0, 1, 1, x);
        case Easing::ease_out: return bezier(0, 0, 0.58, 1, x);
        case Easing::ease_in_out: return bezier(0.42, 0, 0.58, 1, x);
    }
    return x;
}

Anim Anim::still(double value) {
    Anim a;
    a.from_ = a.to_ = value;
    return a;
}

Anim Anim::springy(double from, double to, Spring spring, double start) {
    Anim a;
    a.kind_ = Kind::spring;
    a.from_ = from, a.to_ = to, a.start_ = start, a.spring_ = spring;
    // end_ comes from spring_settling_duration; from then on value() returns to_ exactly.
    a.duration_ = spring_settling_duration(spring);
    a.end_ = start + a.duration_;
    return a;
}

Anim Anim::timed(double from, double to, double duration, Easing easing, double start) {
    Anim a;
    a.kind_ = Kind::timed;
    a.from_ = from, a.to_ = to, a.start_ = start, a.duration_ = std::max(duration, 0.0), a.easing_ = easing;
    a.end_ = start + a.duration_;
    return a;
}

Anim Anim::loop(double from, double to, double period, Easing easing, bool autoreverse, double start) {
    Anim a;
    a.kind_ = Kind::loop;
    // The period has a floor of 1 ms, so value() never divides by zero.
    a.from_ = from, a.to_ = to, a.start_ = start, a.duration_ = std::max(period, 1e-3), a.easing_ = easing;
    a.autoreverse_ = autoreverse;
    a.end_ = std::numeric_limits<double>::infinity();
    return a;
}

double Anim::value(double now) const {
    double t = now - start_;
    switch (kind_) {
        case Kind::still: return to_;
        case Kind::spring:
            if (now >= end_) return to_;
            return from_ + (to_ - from_) * spring_progress(spring_, t);
        case Kind::timed:
            if (now >= end_ || duration_ <= 0) return to_;
            // Before the start time, t is clamped to 0, so a delayed animation holds its from
            // value.
            return from_ + (to_ - from_) * ease(easing_, std::max(t, 0.0) / duration_);
        case Kind::loop: {
            double cycles = std::max(t, 0.0) / duration_;
            double frac = cycles - std::floor(cycles);
            // With autoreverse, odd cycles run backward: at 1.25 periods, frac 0.25 becomes 0.75.
            if (autoreverse_ && (long long)std::floor(cycles) % 2 == 1) frac = 1 - frac;
            return from_ + (to_ - from_) * ease(easing_, frac);
        }
    }
    return to_;
}

bool Anim::finished(double now) const { return kind_ == Kind::still || now >= end_; }
