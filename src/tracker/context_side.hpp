// The side of the square context region around a box, and the conversions to integers that
// the crop arithmetic relies on.
#pragma once

namespace siamtrack::tracker {

// Side in frame pixels of the square context region around a box of width w and height h
// (context amount 0.5): sqrtf((w + p) * (h + p)) with p = (w + h) * 0.5, rounded half away
// from zero. The sum w + h is taken in double and rounded to float, p in float, w + p and
// h + p in double rounded to float, the rest in float.
int contextSideOf(double w, double h);

// Side of the search region: contextSide * instanceSize / exemplarSize in float (the product
// first), rounded half away from zero.
int searchSideOf(int contextSide, int exemplarSize, int instanceSize);

// Truncates toward zero to int. NaN gives 0 and values beyond the int range saturate, so that
// no value, however it came about, makes the conversion undefined.
int truncToInt(float v);
int truncToInt(double v);

}  // namespace siamtrack::tracker
