#pragma once
// A damped oscillator that moves from 0 to 1 (mass, stiffness, damping, starting
// at rest): the HUD's springy morphs and pops. Pure, callable from any thread.

struct Spring {
    double stiffness = 300;
    double damping = 20;
    double mass = 1;
};

// How far the spring has travelled from 0 towards 1 after t seconds. Underdamped
// springs overshoot 1 before settling.
double spring_progress(const Spring& s, double t);

// The time after which the spring stays within `tolerance` of its rest (as a
// fraction of the travel): 0.001 is a tenth of a point on a 100-point move.
double spring_settling_duration(const Spring& s, double tolerance = 0.001);
