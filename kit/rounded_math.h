// sin, cos and acos rounded correctly to double, so that the textures get
// the same bits whatever C library a platform has: glibc, the Windows C
// runtime and musl (WebAssembly) each round these three a little
// differently, and a last-bit difference can reach a stored float. The
// plug-ins call these instead of the library's; floor and sqrt are exact in
// every library and stay as they are.
//
// Each value is computed in double-double arithmetic (plain double
// operations only, so every IEEE platform gives the same bits) with a
// known error bound, and rounded once the bound shows which double is
// nearest: first from a fast evaluation (error below 2^-62), else from an
// accurate one (below 2^-98). The accurate stage settles all but a fraction
// of about 2^-45 of arguments; one it cannot settle gets its double-double
// value rounded, still the same on every platform (rounding_stage says so).
//
// Correctly rounded for |x| < 2^20 (sin, cos) and every x in [-1, 1]
// (acos); the plug-ins pass |x| < 8. For larger |x| sin and cos are reduced
// modulo the double nearest 2 pi first: the same on every platform and in
// [-1, 1], but no longer the true sine. NaN and infinities give NaN.
#pragma once

double cr_sin(double x);
double cr_cos(double x);
double cr_acos(double x);

// Each of x[0] .. x[n - 1] (n >= 0) replaced by its cr_sin or cr_cos: the
// same bits as n calls, several arguments at a time in vector lanes.
void cr_sin_run(int n, double *x);
void cr_cos_run(int n, double *x);

// For tests and measurements: which evaluation settled the rounding.
enum class RoundingStage { exact, quick, fast, accurate, undecided };
double cr_sin(double x, RoundingStage &stage);
double cr_cos(double x, RoundingStage &stage);
double cr_acos(double x, RoundingStage &stage);

// For tests of the error bounds: the value (hi + lo, unrounded) that the
// fast or the accurate evaluation gives for a finite x (in [-1, 1] for acos).
struct UnroundedValue {
    double hi, lo;
};
UnroundedValue cr_sin_value(double x, RoundingStage stage);
UnroundedValue cr_cos_value(double x, RoundingStage stage);
UnroundedValue cr_acos_value(double x, RoundingStage stage);
