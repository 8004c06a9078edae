// The market record of an estimation at a parameter vector, and the design
// A(h) that maps a reading set's features to the parameters of a market's
// block: shared by the likelihood and the readership moments.
#pragma once
#include <cstdint>

#include "estimate/likelihood.h"
#include "model/demand.h"
#include "model/market.h"

// The record of market k at x: prices and qualities go into the caller's arrays.
template <class M>
inline M record_at(const estimation_problem& p, int64_t k, const double* x, double* price, double* quality,
            const double* given_quality = nullptr)
{
    const estimation_market& mk = p.market[k];
    const int32_t n = mk.num_paper;
    double v[demand_parameter_count];
    for (int32_t s = 0; s < demand_parameter_count; ++s) v[s] = mk.parameter[s];
    for (int32_t j = 0; j < p.num_common; ++j)
        if (p.common_slot[j] < demand_parameter_count) v[p.common_slot[j]] = x[j];
    const int32_t local = local_count(p, k);
    if (given_quality != nullptr) {
        for (int32_t i = 0; i < n; ++i) quality[i] = given_quality[i];
    } else if (local > 0) {
        for (int32_t i = 0; i < n; ++i) quality[i] = x[p.local_start[k] + i];
    } else if (p.num_covariate > 0) {
        for (int32_t i = 0; i < n; ++i) quality[i] = 0;
        for (int32_t c = 0; c < p.num_covariate; ++c) {
            double value = p.coefficient[c];
            for (int32_t j = 0; j < p.num_common; ++j)
                if (p.common_slot[j] == demand_parameter_count + c) value = x[j];
            for (int32_t i = 0; i < n; ++i) quality[i] += mk.covariates[i + mk.covariate_stride * c] * value;
        }
    } else {
        for (int32_t i = 0; i < n; ++i) quality[i] = mk.quality[i];
    }
    for (int32_t i = 0; i < n; ++i) price[i] = mk.price[i];
    M m{};
    m.price = price;
    m.tau = mk.tau;
    if constexpr (is_daypart<M>) {
        m.morning = mk.morning;
        m.beta_me = v[par_beta_me];
        m.gamma_same_me = v[par_gamma_same_me];
    }
    m.beta_0 = v[par_beta_0];
    m.alpha = v[par_alpha];
    m.beta_1 = v[par_beta_1];
    m.beta_2 = v[par_beta_2];
    m.beta_3 = v[par_beta_3];
    m.gamma_same = v[par_gamma_same];
    m.gamma_diff = v[par_gamma_diff];
    m.rho = mk.rho;
    m.num_paper = n;
    m.num_bundle = bundle_count(n);
    m.quality = quality;
    return m;
}

// A(h): d x K, column j the derivative of the utility features' weights with
// respect to parameter j of the market's block.
template <class M>
inline void fill_design(const estimation_problem& p, int64_t k, int h, double* A, int32_t d, int32_t K)
{
    const estimation_market& mk = p.market[k];
    const int32_t n = mk.num_paper;
    const double hh = h;
    for (int32_t e = 0; e < d * K; ++e) A[e] = 0;
    for (int32_t j = 0; j < p.num_common; ++j) {
        double* a = A + d * j;
        const int32_t s = p.common_slot[j];
        for (int32_t i = 0; i < n; ++i) {
            switch (s) {
            case par_beta_0: a[i] = 1; break;
            case par_alpha: a[i] = -mk.price[i]; break;
            case par_beta_1: a[i] = mk.tau[i]; break;
            case par_beta_2: a[i] = hh; break;
            case par_beta_3: a[i] = mk.tau[i] * hh; break;
            case par_beta_me: a[i] = is_daypart<M> ? mk.morning[i] : 0.0; break;
            case par_gamma_same:
            case par_gamma_diff:
            case par_gamma_same_me: break;
            default: a[i] = mk.covariates[i + mk.covariate_stride * (s - demand_parameter_count)];
            }
        }
        if (s == par_gamma_same) a[n] = -1;
        if (s == par_gamma_diff) a[n + 1] = -1;
        if constexpr (is_daypart<M>)
            if (s == par_gamma_same_me) a[n + 2] = -1;
    }
    for (int32_t i = 0; i < K - p.num_common; ++i) A[i + d * (p.num_common + i)] = 1;
}

