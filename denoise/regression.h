// Collaborative first-order regression of one half's colour on the features
// (after Bitterli et al. 2016, "Nonlinearly weighted first-order regression
// for denoising Monte Carlo renderings"): around every centre pixel a weighted
// least-squares fit of the colour on [1, features, x, y], its weights
// non-local means weights of the other half's colour (colour alone: features
// in the weights hurt a first-order fit, by the paper's analysis), so that
// they do not follow this half's noise; every pixel then takes the weighted
// mean of the fits of the centres whose window holds it, each evaluated at
// its own features. Internal to vitrea_denoise.
#pragma once

#include "planes.h"

namespace vitrea_denoise {

// The window's radius and the patch radius of the weights. There is a fit
// at every second pixel of every second row (a quarter of the work), and
// each pixel is still covered by about 56 of them. 3x3 patches: on the
// chapel's renders with features they leave 8-10 % less error than 7x7
// (which average the guide's noise but also its detail: carved lines, the
// congregation's edges), the estimate then 0.9 of the measured error; a
// single pixel's weight follows the guide's own noise, and the estimate fell
// to 0.65.
const int REGRESSION_RADIUS = 7;
const int REGRESSION_PATCH = 1;

// The radius of the unweighted fits (regressLocally).
const int LOCAL_RADIUS = 3;

// The two bandwidths' results: `wide` with weights exp(-d / 16), `narrow`
// with exp(-2 d) (d the patch distance, nlmeans.h). `color` is the
// half filtered, `guide` and `guideVariance` the other half and its
// variance, `features` the half's own filtered features (FEATURE_CHANNELS planes).
void regressHalf(const Planes& color, const Planes& guide, const Planes& guideVariance, const Planes& features,
                 int threads, Planes* wide, Planes* narrow);

// `color` regressed on its own `features` the same way, but over windows of
// LOCAL_RADIUS with every pixel alike: no guide, one result. Over 7x7 pixels
// a first-order fit on the features follows the shading that the features
// explain with little noise left, where the guide's weights, which follow
// the guide's noise too, would cut the samples.
void regressLocally(const Planes& color, const Planes& features, int threads, Planes* out);

}  // namespace vitrea_denoise
