// The numeric tables of estimation_mex calls, shared by its tests and the fuzz
// seeds: P papers over markets whose last one is of the time-of-day model.
#pragma once
#include <cmath>
#include <cstddef>
#include <vector>

#include "standin.h"

// A row per paper: tau, morning, quality, price, then the covariates.
inline standin::matrix estimation_paper_table(int P, int covariates)
{
    std::vector<double> v(static_cast<std::size_t>(P * (4 + covariates)));
    for (int i = 0; i < P; ++i) {
        v[i] = i % 2;                          // tau
        v[i + P] = i % 3 == 0 ? 1 : 0;         // morning
        v[i + 2 * P] = 0.4 - 0.1 * (i % 4);    // quality
        v[i + 3 * P] = 0.25 + 0.02 * i;        // price
        for (int c = 0; c < covariates; ++c) v[i + (4 + c) * P] = std::cos(1.0 + i + 3.0 * c);
    }
    return standin::real(static_cast<std::size_t>(P), static_cast<std::size_t>(4 + covariates), v);
}

// A row per market: model, rho, the nine demand parameters [, free quality,
// households].
inline standin::matrix estimation_market_table(int M, bool estimation, double free_quality, double households)
{
    const int cols = estimation ? 13 : 11;
    const double theta[9] = {-0.8, 2.0, -0.5, -0.2, 1.2, 0.3, 1.0, 0.5, 0.4};
    std::vector<double> v(static_cast<std::size_t>(M * cols));
    for (int k = 0; k < M; ++k) {
        v[k] = k == M - 1 ? 1 : 0;
        v[k + M] = 0.3 + 0.1 * k;
        for (int s = 0; s < 9; ++s) v[k + M * (2 + s)] = (k < M - 1 && (s == 5 || s == 8)) ? 0 : theta[s];
        if (estimation) {
            v[k + M * 11] = free_quality;
            v[k + M * 12] = households;
        }
    }
    return standin::real(static_cast<std::size_t>(M), static_cast<std::size_t>(cols), v);
}

// Free: the two coefficients, then beta_0 .. gamma_same_me (parametric), or
// beta_2, beta_3 and the gammas with per-paper qualities.
inline standin::matrix estimation_parameter_table(bool per_paper)
{
    const int S = per_paper ? 9 : 11;
    const int all[11] = {9, 10, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    const int* slots = per_paper ? all + 2 : all;
    std::vector<double> v(static_cast<std::size_t>(S * 5));
    for (int r = 0; r < S; ++r) {
        const int s = slots[r];
        v[r] = s;
        v[r + S] = per_paper ? (s >= 3 && s != 5 && s < 9 ? 1 : 0) : 1;
        v[r + 2 * S] = s >= 9 ? 0.1 : 0;
        v[r + 3 * S] = s == 1 ? 0 : -INFINITY;
        v[r + 4 * S] = INFINITY;
    }
    return standin::real(static_cast<std::size_t>(S), 5, v);
}
