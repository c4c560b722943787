// From curve to ground: the layered earth and its Rayleigh-wave modes.
//
// Everything here is numbers: a model is a plain table of layers and the
// forward model turns it into modal phase velocities. Nothing draws, and
// only readModelCsv touches a file.
#pragma once

#include <string>
#include <vector>

namespace sorvane {

// One horizontal layer, or the half-space below the last interface.
struct Layer {
    double thickness_m = 0.0;  // 0 for the half-space
    double vp_mps = 0.0;       // compressional velocity
    double vs_mps = 0.0;       // shear velocity
    double density_kgm3 = 0.0;
};

// Layers from the surface down; the last one is the half-space.
struct LayeredModel {
    std::vector<Layer> layers;
};

// Phase velocities of the Rayleigh modes: velocity_mps[k][j] is mode k
// (0: fundamental) at frequencies_hz[j], NaN where mode k does not exist
// (below its cut-off frequency).
struct ModalCurves {
    std::vector<double> frequencies_hz;
    std::vector<std::vector<double>> velocity_mps;  // modes rows of frequencies_hz.size()
};

// --- models

// A CSV file with the header "thickness_m,vp_mps,vs_mps,density_kgm3" and one
// layer per row, the half-space last with thickness 0. Throws a one-line
// runtime_error naming the file and the row (the header is row 1) for a row
// checkModel would refuse, a row of another shape, or a file without layers.
LayeredModel readModelCsv(const std::string &path);

// Throws a one-line runtime_error (starting "layer N: ", N from 1) unless
// every value is a finite number, velocities and densities are positive,
// every layer but the last is thicker than 0 m, the last is 0 m thick, and
// vp > vs * sqrt(4/3), i.e. Poisson's ratio lies in (-1, 0.5).
void checkModel(const LayeredModel &model);

// Poisson's ratio of a layer from its two velocities.
double poissonRatio(const Layer &layer);

// --- forward model

// Phase velocity (m/s) of the Rayleigh wave on a homogeneous half-space of
// this material: the root of the Rayleigh equation below vs_mps.
double rayleighVelocity(const Layer &layer);

// The first `modes` (1 to 10000) Rayleigh modes at every frequency (Hz,
// finite and positive): mode k is the (k+1)-th root of the secular function in
// increasing phase velocity, searched between just below the slowest
// layer's Rayleigh velocity and the half-space shear velocity. Throws a
// one-line runtime_error for a model checkModel refuses, a bad frequency, a
// frequency where two roots lie too close to be told apart, or one so high
// that the search would take more than a million samples. Up to
// `threads` threads share the frequencies; the results are the same for
// any count. Each frequency starts from its neighbours' roots, so a value
// may differ from that of the frequency alone by the refinement's tolerance
// (about 1e-12 relative), never in which root it is.
ModalCurves rayleighDispersion(const LayeredModel &model, const std::vector<double> &frequencies_hz,
                               int modes, int threads = 1);

// The Rayleigh secular function at one frequency (Hz) and phase velocity
// (m/s) below the half-space shear velocity: its zeros are the modes. The
// value carries an arbitrary positive scale; only its sign and zeros mean
// anything.
double rayleighSecular(const LayeredModel &model, double frequency_hz, double velocity_mps);

}  // namespace sorvane
