#pragma once
// A value animated over time: a spring, a timed curve, or an endless loop. The
// HUD keeps these for its opacity, drops, pops, spinner and fade, and reads them
// at frame time. Pure, callable from any thread.
#include "hud/spring.h"

enum class Easing { linear, ease_in, ease_out, ease_in_out };

// The timing curves of the standard cubic Béziers, x in 0..1.
double ease(Easing e, double x);

class Anim {
public:
    Anim() = default;
    // A value that stays put.
    static Anim still(double value);
    static Anim springy(double from, double to, Spring spring, double start);
    static Anim timed(double from, double to, double duration, Easing easing, double start);
    // Repeats every `period` seconds forever; with `autoreverse` it goes back and forth.
    static Anim loop(double from, double to, double period, Easing easing, bool autoreverse, double start);

    double value(double now) const;
    // The last value it comes to rest at (the loop's start value for loops).
    double target() const { return to_; }
    bool finished(double now) const;
    // When the animation has settled (infinity for loops).
    double end() const { return end_; }

private:
    enum class Kind { still, spring, timed, loop } kind_ = Kind::still;
    double from_ = 0, to_ = 0, start_ = 0, duration_ = 0, end_ = 0;
    Spring spring_;
    Easing easing_ = Easing::linear;
    bool autoreverse_ = false;
};
