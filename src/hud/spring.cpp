/*
 * Evaluates the closed-form position of a spring that starts at rest at 0 and heads for 1, picking
 * the underdamped, critically damped or overdamped formula from the damping ratio.
 * spring_settling_duration reuses that position to search backwards from an envelope bound.
 */
#include "hud/spring.h"

#include <algorithm>
#include <cmath>

double spring_progress(const Spring& s, double t) {
    if (t <= 0) return 0;
    // Non-positive mass or stiffness falls back to 1, and negative damping counts as 0. With the
    // defaults (k 300, m 1, c 20), w0 ≈ 17.32 and zeta ≈ 0.577, so the underdamped branch runs.
    double m = s.mass > 0 ? s.mass : 1;
    double k = s.stiffness > 0 ? s.stiffness : 1;
    double w0 = std::sqrt(k / m);
    double zeta = std::max(0.0, s.damping) / (2 * std::sqrt(k * m));
    if (zeta < 1) {
        double wd = w0 * std::sqrt(1 - zeta * zeta);
        return 1 - std::exp(-zeta * w0 * t) * (std::cos(wd * t) + zeta * w0 / wd * std::sin(wd * t));
    }
    // Only an exact ratio of 1 takes this branch.
    if (zeta == 1) return 1 - std::exp(-w0 * t) * (1 + w0 * t);
    double root = std::sqrt(zeta * zeta - 1);
    double r1 = -w0 * (zeta - root), r2 = -w0 * (zeta + root);
    return 1 - (r2 * std::exp(r1 * t) - r1 * std::exp(r2 * t)) / (r2 - r1);
}

double spring_settling_duration(const Spring& s, double tolerance) {
    double m = s.mass > 0 ? s.mass : 1;
    double k = s.stiffness > 0 ? s.stiffness : 1;
    double w0 = std::sqrt(k / m);
    double zeta = std::max(0.0, s.damping) / (2 * std::sqrt(k * m));
    tolerance = std::max(tolerance, 1e-9);
    // An upper bound from the decay envelope, then the last moment the motion is
    // still outside the tolerance, found by stepping back from that bound.
    double bound;
    if (zeta < 1) {
        double amplitude = 1 / std::sqrt(1 - zeta * zeta);
        // With the defaults the amplitude is ≈ 1.225 and zeta·w0 is 10, so the bound is
        // ln(1225)/10 ≈ 0.71 s.
        bound = std::log(amplitude / tolerance) / std::max(zeta * w0, 1e-6);
    } else {
        double slowest = w0 * (zeta - std::sqrt(std::max(0.0, zeta * zeta - 1)));
        // The overdamped motion decays at the slower root's rate; the added 4 widens the bound by
        // a factor of e^4.
        bound = (std::log(1 / tolerance) + 4) / std::max(slowest, 1e-6);
    }
    // The 60 s cap keeps the backward search to at most 60000 steps of 1 ms.
    bound = std::clamp(bound, 0.0, 60.0);
    const double step = 0.001;
    for (double t = bound; t > 0; t -= step)
        if (std::fabs(spring_progress(s, t) - 1) > tolerance) return std::min(bound, t + step);
    return 0;
}
