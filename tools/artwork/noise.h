// SPDX-License-Identifier: MIT
// Deterministic noise for the paper grain and the photograph's sensor noise: integer hashing of
// the pixel position and a fixed seed, nothing random.
#pragma once
#include <cstdint>

// Uniform value in [0, 1) for a lattice point.
double HashUnit(int32_t x, int32_t y, uint32_t seed);

// Roughly normal value with mean 0 and standard deviation 1 for a lattice point.
double HashGauss(int32_t x, int32_t y, uint32_t seed);

// Smoothly interpolated value noise in about [-1, 1], features about `cell_px` pixels across.
double ValueNoise(double x, double y, double cell_px, uint32_t seed);
