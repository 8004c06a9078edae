// The two-price reduction of the plain model: when the papers of each
// affiliation share one quality, the papers of one affiliation are
// interchangeable and one price per affiliation is solved for. The reduced
// conditions are those of the last paper of each affiliation, and the reduced
// Jacobian sums that paper's row over the papers of each affiliation (a common
// price moves every paper of its affiliation at once).
#pragma once
#include <cstdint>

struct two_price_reduction {
    int32_t num_paper;
    const double* tau;   // every value exactly 0 or 1
    int32_t last[2];     // last paper of each affiliation, -1 when it has none
};

inline int32_t affiliation(double tau) { return static_cast<int32_t>(tau); }

inline two_price_reduction make_two_price_reduction(int32_t num_paper, const double* tau)
{
    two_price_reduction r{num_paper, tau, {-1, -1}};
    for (int32_t i = 0; i < num_paper; ++i) r.last[affiliation(tau[i])] = i;
    return r;
}

// Every paper gets the price of its affiliation.
inline void expand_two_prices(const two_price_reduction& r, const double* x, double* price)
{
    for (int32_t i = 0; i < r.num_paper; ++i) price[i] = x[affiliation(r.tau[i])];
}

// F2(a) = F(last paper of a); 0 for an affiliation without papers.
inline void reduce_conditions(const two_price_reduction& r, const double* F, double* F2)
{
    for (int a = 0; a < 2; ++a) F2[a] = r.last[a] < 0 ? 0.0 : F[r.last[a]];
}

// J2(a, b) at a + ldj2*b: the sum of J(last paper of a, j) over the papers j of
// affiliation b, in paper order; a row of zeros for an affiliation without papers.
// J(i, j) sits at i + n*j.
inline void reduce_jacobian(const two_price_reduction& r, const double* J, double* J2, int32_t ldj2)
{
    const int32_t n = r.num_paper;
    for (int a = 0; a < 2; ++a) {
        J2[a] = J2[a + ldj2] = 0;
        const int32_t i = r.last[a];
        if (i < 0) continue;
        for (int32_t j = 0; j < n; ++j) J2[a + ldj2 * affiliation(r.tau[j])] += J[i + n * j];
    }
}

// The same sums for a matrix stored by rows, as dS(i)/dp(j) at j + n*i: the
// reduced matrix D2(a, b) lands at b + 2*a.
inline void reduce_row_major(const two_price_reduction& r, const double* D, double* D2)
{
    const int32_t n = r.num_paper;
    for (int a = 0; a < 2; ++a) {
        D2[2 * a] = D2[2 * a + 1] = 0;
        const int32_t i = r.last[a];
        if (i < 0) continue;
        for (int32_t j = 0; j < n; ++j) D2[2 * a + affiliation(r.tau[j])] += D[j + n * i];
    }
}
