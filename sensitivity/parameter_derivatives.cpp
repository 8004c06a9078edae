#include "sensitivity/parameter_derivatives.h"

#include <cmath>
#include <cstring>

#include "model/demand.h"
#include "model/host_seam.h"
#include "model/market.h"

namespace {

// One household type, or the mix, at the prices: the blocks every result is
// made of, and their derivatives in the D columns (column r of a block of V
// values at v + V*r).
struct blocks {
    double* S;   // n: readership S(i)
    double* P;   // n^2: dS(i)/dp(j) at j + n*i
    double* e;   // n: the share reading paper i alone
    double* Z;   // n: dz/dp(i), z the share reading no paper
    double* E;   // n^2: de(k)/dp(i) at i + n*k
    double* dS;  // n x D
    double* dP;  // n^2 x D
    double* de;  // n x D
    double* dZ;  // n x D
    double* dE;  // n^2 x D
    double* dz;  // D
    double* dcs; // D: consumer surplus
    double z;
    double cs;
};

std::size_t block_doubles(int32_t n, int32_t D)
{
    const std::size_t nn = static_cast<std::size_t>(n), d = static_cast<std::size_t>(D);
    return (3 * nn + 2 * nn * nn) * (1 + d) + 2 * d;
}

void carve_blocks(int32_t n, int32_t D, double* p, blocks& b)
{
    const int32_t nn = n * n;
    double** slot[] = {&b.S, &b.e, &b.Z};
    for (double** s : slot) {
        *s = p;
        p += n;
    }
    b.P = p;
    p += nn;
    b.E = p;
    p += nn;
    b.dS = p;
    p += n * D;
    b.de = p;
    p += n * D;
    b.dZ = p;
    p += n * D;
    b.dP = p;
    p += nn * D;
    b.dE = p;
    p += nn * D;
    b.dz = p;
    p += D;
    b.dcs = p;
}

// The accumulators of one type's expectations over reading sets, in the
// utility directions (the demand parameters and the qualities, Du of them).
struct sums {
    double* S;    // n: E[x_i]
    double* M2;   // n^2: E[x_i x_j]
    double* g;    // Du: E[g]
    double* g1;   // n x Du: E[x_i g] at i + n*r
    double* g2;   // n^2 x Du: E[x_i x_j g] at (j + n*i) + n^2 r
    double* one;  // n x Du: g at the set of paper i alone
    double* at;   // Du: g of the current set
    int32_t* member;
};

std::size_t sum_doubles(int32_t n, int32_t Du)
{
    const std::size_t nn = static_cast<std::size_t>(n), d = static_cast<std::size_t>(Du);
    return nn + nn * nn + d + 2 * nn * d + nn * nn * d + d;
}

// Advertising sold in groups of some papers (a joint operating agreement):
// per type, each group's exclusive reach E(g) (the share reading papers of g
// and none outside it) and its responses, from the expectations over the
// reading sets that lie within one group.
struct group_sums {
    double* E;    // ng: E[e_g]
    double* Ex;   // n x ng: E[e_g x_i] at i + n*g
    double* Ea;   // ng x Du: E[e_g a_r] at g + ng*r
    double* Exa;  // (n x ng) x Du: E[e_g x_i a_r] at (i + n*g) + n*ng*r
};

struct group_blocks {
    double* E;    // ng
    double* PG;   // n x ng: dE(g)/dp(i) at i + n*g
    double* dE;   // ng x D
    double* dPG;  // (n x ng) x D
};

std::size_t group_doubles(int32_t n, int32_t ng, int32_t columns)
{
    const std::size_t a = static_cast<std::size_t>(ng), b = static_cast<std::size_t>(n) * a;
    return (a + b) * (1 + static_cast<std::size_t>(columns));
}

void carve_group_sums(int32_t n, int32_t ng, int32_t Du, double* p, group_sums& s)
{
    s.E = p;
    s.Ex = s.E + ng;
    s.Ea = s.Ex + static_cast<std::size_t>(n) * ng;
    s.Exa = s.Ea + static_cast<std::size_t>(ng) * Du;
}

void carve_group_blocks(int32_t n, int32_t ng, int32_t D, double* p, group_blocks& b)
{
    b.E = p;
    b.PG = b.E + ng;
    b.dE = b.PG + static_cast<std::size_t>(n) * ng;
    b.dPG = b.dE + static_cast<std::size_t>(ng) * D;
}

// The groups, when advertising is sold in groups of some papers.
struct group_view {
    int32_t ng;
    const int32_t* group;  // n dense ids
    group_sums sums;
    group_blocks type[3];  // type 0, type 1, the mix
};

// The utility directions of a reading set of type h: x_r(b, h) for the nine
// demand parameters (alpha: its utility part, -sum of the set's prices), then
// one per paper's quality.
template <class M>
int32_t directions(const M& m, const double* price, int32_t mask, int32_t h, int32_t* member, double* g)
{
    const int32_t n = m.num_paper;
    int32_t k = 0;
    double k1 = 0, km = 0, spend = 0;
    for (int32_t i = 0; i < n; ++i) {
        g[demand_parameter_count + i] = 0;
        if ((mask & paper_bit(n, i)) == 0) continue;
        member[k++] = i;
        k1 += m.tau[i];
        if constexpr (is_daypart<M>) km += m.morning[i];
        spend += price[i];
        g[demand_parameter_count + i] = 1;
    }
    const double kk = k, k0 = kk - k1, ke = kk - km;
    g[0] = kk;
    g[1] = -spend;
    g[2] = k1;
    g[3] = h * kk;
    g[4] = h * k1;
    g[5] = km;
    g[6] = -(k0 * (k0 - 1) * 0.5 + k1 * (k1 - 1) * 0.5);
    g[7] = -k0 * k1;
    g[8] = is_daypart<M> ? -(km * (km - 1) * 0.5 + ke * (ke - 1) * 0.5) : 0.0;
    return k;
}

// One type's blocks and their derivatives from its reading-set shares.
template <class M>
work_status type_blocks(const M& m, const response_workspace& w, int32_t h, double surplus, sums& a, blocks& b,
                        group_view* gv)
{
    const int32_t n = m.num_paper, B = w.num_bundle, nn = n * n;
    const int32_t Du = demand_parameter_count + n, D = derivative_columns(n);
    const double alpha = m.alpha;
    const double* s = w.demand.bundle_share + static_cast<std::size_t>(B) * h;
    std::memset(a.S, 0, sizeof(double) * static_cast<std::size_t>(sum_doubles(n, Du) - Du));
    const int32_t ng = gv != nullptr ? gv->ng : 0;
    const std::size_t nng = static_cast<std::size_t>(n) * ng;
    if (gv != nullptr) std::memset(gv->sums.E, 0, sizeof(double) * group_doubles(n, ng, Du));
    const work_status status = in_chunks(B, [&](int32_t begin, int32_t end) {
        for (int32_t bundle = begin; bundle < end; ++bundle) {
            const double sb = s[bundle];
            const int32_t k = directions(m, w.price, w.bundle_mask[bundle], h, a.member, a.at);
            for (int32_t r = 0; r < Du; ++r) a.g[r] += sb * a.at[r];
            for (int32_t x = 0; x < k; ++x) {
                const int32_t i = a.member[x];
                a.S[i] += sb;
                for (int32_t r = 0; r < Du; ++r) a.g1[i + n * r] += sb * a.at[r];
                for (int32_t y = 0; y < k; ++y) {
                    const int32_t j = a.member[y];
                    a.M2[j + n * i] += sb;
                    double* row = a.g2 + (j + n * i);
                    for (int32_t r = 0; r < Du; ++r) row[static_cast<std::size_t>(nn) * r] += sb * a.at[r];
                }
            }
            if (gv == nullptr || k == 0) continue;
            // A set within one group counts towards that group's exclusive reach.
            const int32_t gg = gv->group[a.member[0]];
            bool within = true;
            for (int32_t x = 1; x < k && within; ++x) within = gv->group[a.member[x]] == gg;
            if (!within) continue;
            const group_sums& q = gv->sums;
            q.E[gg] += sb;
            for (int32_t r = 0; r < Du; ++r) q.Ea[gg + static_cast<std::size_t>(ng) * r] += sb * a.at[r];
            for (int32_t x = 0; x < k; ++x) {
                const std::size_t at = static_cast<std::size_t>(a.member[x]) + static_cast<std::size_t>(n) * gg;
                q.Ex[at] += sb;
                for (int32_t r = 0; r < Du; ++r) q.Exa[at + nng * r] += sb * a.at[r];
            }
        }
    });
    if (status == work_status::interrupted) return status;
    for (int32_t i = 0; i < n; ++i) {
        directions(m, w.price, paper_bit(n, i), h, a.member, a.at);
        for (int32_t r = 0; r < Du; ++r) a.one[i + n * r] = a.at[r];
    }

    b.z = s[0];
    b.cs = surplus;
    for (int32_t i = 0; i < n; ++i) {
        b.S[i] = a.S[i];
        b.e[i] = s[i + 1];  // set i + 1 is paper i alone
        b.Z[i] = alpha * b.z * a.S[i];
        for (int32_t j = 0; j < n; ++j) {
            b.P[j + n * i] = -alpha * (a.M2[j + n * i] - a.S[i] * a.S[j]);
            b.E[j + n * i] = -alpha * b.e[i] * ((i == j ? 1.0 : 0.0) - a.S[j]);
        }
    }
    group_blocks* gb = gv != nullptr ? &gv->type[h] : nullptr;
    if (gb != nullptr)
        for (int32_t g = 0; g < ng; ++g) {
            gb->E[g] = gv->sums.E[g];
            for (int32_t i = 0; i < n; ++i)
                gb->PG[i + n * g] = -alpha * (gv->sums.Ex[i + n * g] - gv->sums.E[g] * a.S[i]);
        }
    for (int32_t r = 0; r < D; ++r) {
        const bool utility = r < Du;
        // Price columns: -alpha times the quality column (all below are
        // utility-only); cost columns: 0.
        const int32_t source = utility ? r : r >= price_column(n, 0) ? quality_column(r - price_column(n, 0)) : -1;
        const double scale = utility ? 1.0 : source >= 0 ? -alpha : 0.0;
        const bool explicit_alpha = r == 1;
        if (source < 0) {
            for (int32_t i = 0; i < n; ++i) b.dS[i + n * r] = b.de[i + n * r] = b.dZ[i + n * r] = 0;
            for (int32_t v = 0; v < nn; ++v) b.dP[v + nn * r] = b.dE[v + nn * r] = 0;
            b.dz[r] = 0;
            b.dcs[r] = 0;
            if (gb != nullptr) {
                for (int32_t g = 0; g < ng; ++g) gb->dE[g + ng * r] = 0;
                for (std::size_t v = 0; v < nng; ++v) gb->dPG[v + nng * r] = 0;
            }
            continue;
        }
        const double Eg = a.g[source];
        const double* g1 = a.g1 + n * source;
        const double* g2 = a.g2 + static_cast<std::size_t>(nn) * source;
        const double dz = -b.z * Eg;
        b.dz[r] = scale * dz;
        b.dcs[r] = scale * (Eg / alpha - (explicit_alpha ? surplus / alpha : 0.0));
        for (int32_t i = 0; i < n; ++i) {
            const double cg = g1[i] - a.S[i] * Eg;
            const double de = b.e[i] * (a.one[i + n * source] - Eg);
            b.dS[i + n * r] = scale * cg;
            b.de[i + n * r] = scale * de;
            b.dZ[i + n * r] = scale * (alpha * (dz * a.S[i] + b.z * cg) + (explicit_alpha ? b.Z[i] / alpha : 0.0));
            for (int32_t j = 0; j < n; ++j) {
                const double cgj = g1[j] - a.S[j] * Eg;
                const double c3 = g2[j + n * i] - a.S[i] * g1[j] - a.S[j] * g1[i] - a.M2[j + n * i] * Eg +
                                  2 * a.S[i] * a.S[j] * Eg;
                const double C = a.M2[j + n * i] - a.S[i] * a.S[j];
                b.dP[(j + n * i) + nn * r] = scale * (-alpha * c3 - (explicit_alpha ? C : 0.0));
                const double dE = -alpha * (de * ((i == j ? 1.0 : 0.0) - a.S[j]) - b.e[i] * cgj) +
                                  (explicit_alpha ? b.E[j + n * i] / alpha : 0.0);
                b.dE[(j + n * i) + nn * r] = scale * dE;
            }
        }
        if (gb == nullptr) continue;
        const group_sums& q = gv->sums;
        for (int32_t g = 0; g < ng; ++g) {
            const double dEg = q.Ea[g + static_cast<std::size_t>(ng) * source] - q.E[g] * Eg;
            gb->dE[g + ng * r] = scale * dEg;
            for (int32_t i = 0; i < n; ++i) {
                const std::size_t at = static_cast<std::size_t>(i) + static_cast<std::size_t>(n) * g;
                const double dEx = q.Exa[at + nng * source] - q.Ex[at] * Eg;
                const double cg = g1[i] - a.S[i] * Eg;
                const double dPG = -alpha * (dEx - dEg * a.S[i] - q.E[g] * cg) +
                                   (explicit_alpha ? gb->PG[at] / alpha : 0.0);
                gb->dPG[at + nng * r] = scale * dPG;
            }
        }
    }
    return work_status::complete;
}

// mix = (1 - rho) t0 + rho t1, every array and derivative.
void mix_blocks(int32_t n, int32_t D, double rho, const blocks& t0, const blocks& t1, blocks& mix)
{
    const std::size_t count = block_doubles(n, D);
    // The arrays of a block are one run of doubles from S (carve_blocks).
    for (std::size_t v = 0; v < count; ++v) mix.S[v] = (1 - rho) * t0.S[v] + rho * t1.S[v];
    mix.z = (1 - rho) * t0.z + rho * t1.z;
    mix.cs = (1 - rho) * t0.cs + rho * t1.cs;
}

// Advertising prices (mixed shares) and their derivatives: A(k), Q(k, i) =
// dA(k)/dp(i) at i + n*k, dA (n x D), dQ (n^2 x D).
struct ads {
    const double* A;
    double* Q;
    double* dA;
    double* dQ;
};

template <class M>
void ad_blocks(const M& m, const blocks& x, int32_t D, ads& ad)
{
    const int32_t n = m.num_paper, nn = n * n;
    const double delta = m.a_h - m.a_l;
    if (m.flag_ad_collusion == 0) {
        for (int32_t k = 0; k < n; ++k) {
            const double S = x.S[k], e = x.e[k];
            for (int32_t i = 0; i < n; ++i) {
                const double N = x.E[i + n * k] * S - e * x.P[i + n * k];
                ad.Q[i + n * k] = delta * N / (S * S);
            }
            for (int32_t r = 0; r < D; ++r) {
                const double dS = x.dS[k + n * r], de = x.de[k + n * r];
                ad.dA[k + n * r] = delta * (de * S - e * dS) / (S * S);
                for (int32_t i = 0; i < n; ++i) {
                    const double N = x.E[i + n * k] * S - e * x.P[i + n * k];
                    const double dN = x.dE[(i + n * k) + nn * r] * S + x.E[i + n * k] * dS -
                                      de * x.P[i + n * k] - e * x.dP[(i + n * k) + nn * r];
                    ad.dQ[(i + n * k) + nn * r] = delta * (dN / (S * S) - 2 * N * dS / (S * S * S));
                }
            }
        }
        return;
    }
    // One joint price: A = a_l + (a_h - a_l) R / T, R the reach, T the total readership.
    const double R = 1 - x.z;
    double T = 0;
    for (int32_t k = 0; k < n; ++k) T += x.S[k];
    for (int32_t i = 0; i < n; ++i) {
        double Ti = 0;
        for (int32_t k = 0; k < n; ++k) Ti += x.P[i + n * k];
        const double Ri = -x.Z[i];
        for (int32_t k = 0; k < n; ++k) ad.Q[i + n * k] = delta * (Ri * T - R * Ti) / (T * T);
    }
    for (int32_t r = 0; r < D; ++r) {
        const double dR = -x.dz[r];
        double dT = 0;
        for (int32_t k = 0; k < n; ++k) dT += x.dS[k + n * r];
        const double dA = delta * (dR * T - R * dT) / (T * T);
        for (int32_t i = 0; i < n; ++i) {
            double Ti = 0, dTi = 0;
            for (int32_t k = 0; k < n; ++k) {
                Ti += x.P[i + n * k];
                dTi += x.dP[(i + n * k) + nn * r];
            }
            const double Ri = -x.Z[i], dRi = -x.dZ[i + n * r];
            const double N = Ri * T - R * Ti;
            const double dN = dRi * T + Ri * dT - dR * Ti - R * dTi;
            const double dQ = delta * (dN / (T * T) - 2 * N * dT / (T * T * T));
            for (int32_t k = 0; k < n; ++k) ad.dQ[(i + n * k) + nn * r] = dQ;
        }
        for (int32_t k = 0; k < n; ++k) ad.dA[k + n * r] = dA;
    }
}

// Advertising prices in groups of some papers, A(k) = a_l + (a_h - a_l)
// E(g) / T(g) for k in g, T(g) the group's total readership, and their
// derivatives, from the mixed blocks and the group blocks. A: n values.
template <class M>
void group_ad_blocks(const M& m, const blocks& x, const group_view& gv, int32_t D, double* A, ads& ad)
{
    const int32_t n = m.num_paper, nn = n * n, ng = gv.ng;
    const std::size_t nng = static_cast<std::size_t>(n) * ng;
    const group_blocks& y = gv.type[2];
    const double delta = m.a_h - m.a_l;
    const int32_t* group = gv.group;
    for (int32_t g = 0; g < ng; ++g) {
        double T = 0;
        for (int32_t j = 0; j < n; ++j)
            if (group[j] == g) T += x.S[j];
        const double E = y.E[g];
        for (int32_t k = 0; k < n; ++k)
            if (group[k] == g) A[k] = m.a_l + delta * E / T;
        for (int32_t i = 0; i < n; ++i) {
            double Ti = 0;
            for (int32_t j = 0; j < n; ++j)
                if (group[j] == g) Ti += x.P[i + n * j];
            const double N = y.PG[i + n * g] * T - E * Ti;
            for (int32_t k = 0; k < n; ++k)
                if (group[k] == g) ad.Q[i + n * k] = delta * N / (T * T);
        }
        for (int32_t r = 0; r < D; ++r) {
            double dT = 0;
            for (int32_t j = 0; j < n; ++j)
                if (group[j] == g) dT += x.dS[j + n * r];
            const double dE = y.dE[g + ng * r];
            const double dA = delta * (dE * T - E * dT) / (T * T);
            for (int32_t i = 0; i < n; ++i) {
                double Ti = 0, dTi = 0;
                for (int32_t j = 0; j < n; ++j) {
                    if (group[j] != g) continue;
                    Ti += x.P[i + n * j];
                    dTi += x.dP[(i + n * j) + nn * r];
                }
                const double PG = y.PG[i + n * g], dPG = y.dPG[i + n * g + nng * r];
                const double N = PG * T - E * Ti;
                const double dN = dPG * T + PG * dT - dE * Ti - E * dTi;
                const double dQ = delta * (dN / (T * T) - 2 * N * dT / (T * T * T));
                for (int32_t k = 0; k < n; ++k)
                    if (group[k] == g) ad.dQ[(i + n * k) + nn * r] = dQ;
            }
            for (int32_t k = 0; k < n; ++k)
                if (group[k] == g) ad.dA[k + n * r] = dA;
        }
    }
}

// The pricing conditions' derivatives dG (n x D): the demand, quality and
// price columns through the blocks, the costs' and prices' own appearances in
// the margins. Also G (n) when not null.
void condition_derivatives(int32_t n, int32_t D, const double* price, const double* cost, const cover_ownership& o,
                           const blocks& x, const ads& ad, double* G, double* dG)
{
    const int32_t nn = n * n;
    for (int32_t i = 0; i < n; ++i) {
        if (G != nullptr) {
            double sum = x.S[i];
            for (int32_t k = 0; k < n; ++k)
                if (o.owner[k] == o.owner[i])
                    sum += (price[k] + ad.A[k] - cost[k]) * x.P[i + n * k] + ad.Q[i + n * k] * x.S[k];
            G[i] = sum;
        }
        for (int32_t r = 0; r < D; ++r) {
            double sum = x.dS[i + n * r];
            for (int32_t k = 0; k < n; ++k) {
                if (o.owner[k] != o.owner[i]) continue;
                const double margin = price[k] + ad.A[k] - cost[k];
                sum += ad.dA[k + n * r] * x.P[i + n * k] + margin * x.dP[(i + n * k) + nn * r] +
                       ad.dQ[(i + n * k) + nn * r] * x.S[k] + ad.Q[i + n * k] * x.dS[k + n * r];
            }
            dG[i + n * r] = sum;
        }
        for (int32_t k = 0; k < n; ++k) {
            if (o.owner[k] != o.owner[i]) continue;
            dG[i + n * cost_column(n, k)] -= x.P[i + n * k];
            dG[i + n * price_column(n, k)] += x.P[i + n * k];
        }
    }
}

// Solves A X = B for the n x n A (column-major, overwritten) and `columns`
// right-hand sides of n values each (X over B), by Gaussian elimination with
// partial pivoting. False when a pivot vanishes against the largest entry.
bool solve_columns(int32_t n, double* A, double* B, int32_t columns)
{
    double largest = 0;
    for (int32_t v = 0; v < n * n; ++v) largest = std::fmax(largest, std::fabs(A[v]));
    if (!(largest > 0) || !std::isfinite(largest)) return false;
    for (int32_t c = 0; c < n; ++c) {
        int32_t pivot = c;
        for (int32_t r = c + 1; r < n; ++r)
            if (std::fabs(A[r + n * c]) > std::fabs(A[pivot + n * c])) pivot = r;
        if (!(std::fabs(A[pivot + n * c]) > 1e-14 * largest)) return false;
        if (pivot != c) {
            for (int32_t j = 0; j < n; ++j) std::swap(A[c + n * j], A[pivot + n * j]);
            for (int32_t j = 0; j < columns; ++j) std::swap(B[c + n * j], B[pivot + n * j]);
        }
        for (int32_t r = c + 1; r < n; ++r) {
            const double f = A[r + n * c] / A[c + n * c];
            if (f == 0) continue;
            for (int32_t j = c; j < n; ++j) A[r + n * j] -= f * A[c + n * j];
            for (int32_t j = 0; j < columns; ++j) B[r + n * j] -= f * B[c + n * j];
        }
    }
    for (int32_t j = 0; j < columns; ++j) {
        double* x = B + n * j;
        for (int32_t r = n - 1; r >= 0; --r) {
            double sum = x[r];
            for (int32_t c = r + 1; c < n; ++c) sum -= A[r + n * c] * x[c];
            x[r] = sum / A[r + n * r];
        }
    }
    return true;
}

// Total derivatives of V values given their partials dX (V x D) and
// dp = the prices' derivatives (n x D, zero in the price columns): the price
// columns of dX carried through dp, then set to 0.
void through_prices(int32_t n, int32_t D, int32_t V, const double* dp, double* dX)
{
    for (int32_t r = 0; r < D; ++r) {
        if (r >= price_column(n, 0)) continue;
        for (int32_t v = 0; v < V; ++v) {
            double sum = dX[v + static_cast<std::size_t>(V) * r];
            for (int32_t j = 0; j < n; ++j) sum += dX[v + static_cast<std::size_t>(V) * price_column(n, j)] * dp[j + n * r];
            dX[v + static_cast<std::size_t>(V) * r] = sum;
        }
    }
    for (int32_t j = 0; j < n; ++j)
        for (int32_t v = 0; v < V; ++v) dX[v + static_cast<std::size_t>(V) * price_column(n, j)] = 0;
}

bool all_read(int32_t n, const double* S)
{
    for (int32_t i = 0; i < n; ++i)
        if (!(S[i] > 0) || !std::isfinite(S[i])) return false;
    return true;
}

}  // namespace

int64_t derivative_values(int32_t target, int32_t num_paper)
{
    const int64_t n = num_paper;
    switch (target) {
    case derivative_responses: return 10 * n * n + 12 * n;
    case derivative_costs:
    case derivative_owner_costs:
    case derivative_inversion:
    case derivative_conditions: return n;
    case derivative_surplus: return 3;
    case derivative_equilibrium: return 6 * n;
    default: return 0;
    }
}

std::size_t derivative_bytes(int32_t target, int32_t num_paper)
{
    const int32_t n = num_paper, D = derivative_columns(n), Du = demand_parameter_count + n;
    const std::size_t nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    const std::size_t d = static_cast<std::size_t>(D);
    std::size_t doubles = 3 * block_doubles(n, D) + sum_doubles(n, Du) + (nn + static_cast<std::size_t>(n) * d + nn * d);
    doubles += nn + 2 * static_cast<std::size_t>(n) * d;  // the system of the implicit function, its right sides
    doubles += static_cast<std::size_t>(derivative_values(target, n)) * d;  // partials of the equilibrium's results
    // Advertising in groups of some papers (at most n groups): the sums, three
    // types' group blocks and the prices.
    doubles += group_doubles(n, n, Du) + 3 * group_doubles(n, n, D) + static_cast<std::size_t>(n);
    return doubles * sizeof(double) + static_cast<std::size_t>(n) * sizeof(int32_t);
}

template <class M>
derivative_outcome parameter_derivatives(const M& m, int32_t target, const double* price, const double* cost,
                                         const cover_ownership& o, double* out)
{
    return parameter_derivatives(m, target, price, cost, o, ad_groups{0, nullptr}, out);
}

template <class M>
derivative_outcome parameter_derivatives(const M& m, int32_t target, const double* price, const double* cost,
                                         const cover_ownership& o, const ad_groups& groups, double* out)
{
    derivative_outcome outcome{work_status::complete, derivative_done};
    const int32_t n = m.num_paper, D = derivative_columns(n), Du = demand_parameter_count + n, nn = n * n;
    const int64_t V = derivative_values(target, n);
    response_workspace w{};
    // Over the reading sets: the derivatives below read each set's share.
    if (allocate_response_workspace(m, w, {0, nullptr}, true) != work_status::complete ||
        evaluate_responses(m, price, w) != work_status::complete) {
        free_response_workspace(w);
        return {work_status::interrupted, 0};
    }
    double surplus[3];
    if (consumer_surplus(w, m.alpha, m.rho, surplus) != work_status::complete) {
        free_response_workspace(w);
        return {work_status::interrupted, 0};
    }
    double* store = alloc_doubles(static_cast<int>(derivative_bytes(target, n) / sizeof(double)));
    double* p = store;
    blocks t[3];
    for (blocks& b : t) {
        carve_blocks(n, D, p, b);
        p += block_doubles(n, D);
    }
    sums a{};
    a.S = p;
    a.M2 = a.S + n;
    a.g = a.M2 + nn;
    a.g1 = a.g + Du;
    a.g2 = a.g1 + n * Du;
    a.one = a.g2 + static_cast<std::size_t>(nn) * Du;
    a.at = a.one + n * Du;
    p = a.at + Du;
    a.member = alloc_int32s(n);
    ads ad{w.ad_price, p, p + nn, p + nn + n * D};
    p += nn + n * D + static_cast<std::size_t>(nn) * D;
    double* system = p;        // n x n
    double* right = p + nn;    // n x D
    double* extra = right + n * D;  // n x D
    double* partial = extra + n * D;  // V x D

    // Groups of some papers: their own sums and blocks, and the prices they set.
    const bool by_groups = groups.ad_group != nullptr && partial_groups(n, groups);
    group_view gv{};
    double* group_price = nullptr;
    double* group_store = nullptr;
    if (by_groups) {
        gv.ng = groups.num_group;
        gv.group = groups.ad_group;
        const std::size_t sum_size = group_doubles(n, gv.ng, Du), block_size = group_doubles(n, gv.ng, D);
        group_store = alloc_doubles(static_cast<int>(sum_size + 3 * block_size + static_cast<std::size_t>(n)));
        carve_group_sums(n, gv.ng, Du, group_store, gv.sums);
        for (int32_t tt = 0; tt < 3; ++tt)
            carve_group_blocks(n, gv.ng, D, group_store + sum_size + block_size * tt, gv.type[tt]);
        group_price = group_store + sum_size + 3 * block_size;
    }

    work_status work = work_status::complete;
    for (int32_t h = 0; h < 2 && work == work_status::complete; ++h)
        work = type_blocks(m, w, h, surplus[h], a, t[h], by_groups ? &gv : nullptr);
    if (work == work_status::interrupted) {
        host_free(a.member);
        host_free(store);
        if (group_store != nullptr) host_free(group_store);
        free_response_workspace(w);
        return {work_status::interrupted, 0};
    }
    mix_blocks(n, D, m.rho, t[0], t[1], t[2]);
    const blocks& x = t[2];
    if (by_groups) {
        const std::size_t count = group_doubles(n, gv.ng, D);
        for (std::size_t v = 0; v < count; ++v)
            gv.type[2].E[v] = (1 - m.rho) * gv.type[0].E[v] + m.rho * gv.type[1].E[v];
        group_ad_blocks(m, x, gv, D, group_price, ad);
        ad.A = group_price;
    } else {
        ad_blocks(m, x, D, ad);
    }
    const bool read = all_read(n, x.S) && all_read(n, t[0].S) && all_read(n, t[1].S);

    auto at = [&](int64_t v, int32_t r) -> double& { return out[v + V * r]; };
    switch (target) {
    case derivative_responses: {
        if (!read) {
            outcome.status = derivative_unread;
            break;
        }
        const int64_t o_S = n, o_dS = 4 * n, o_el = o_dS + 3 * nn, o_dv = o_el + 3 * nn, o_lost = o_dv + 3 * nn,
                      o_none = o_lost + 3 * n, o_dA = o_none + 3 * n, o_markup = o_dA + nn, o_margin = o_markup + n;
        for (int32_t r = 0; r < D; ++r) {
            for (int32_t i = 0; i < n; ++i) at(i, r) = ad.dA[i + n * r];
            for (int32_t tt = 0; tt < 3; ++tt) {
                const blocks& b = t[tt];
                for (int32_t i = 0; i < n; ++i) {
                    at(o_S + i + n * tt, r) = b.dS[i + n * r];
                    const double own = b.P[i + n * i], d_own = b.dP[(i + n * i) + nn * r];
                    double total = 0, d_total = 0;
                    for (int32_t j = 0; j < n; ++j) {
                        const double P = b.P[j + n * i], dP = b.dP[(j + n * i) + nn * r];
                        const int64_t v = i + n * (j + static_cast<int64_t>(n) * tt);
                        at(o_dS + v, r) = dP;
                        double el = price[j] * (dP * b.S[i] - P * b.dS[i + n * r]) / (b.S[i] * b.S[i]);
                        if (r == price_column(n, j)) el += P / b.S[i];
                        at(o_el + v, r) = el;
                        // D(i, j) = -dS(j)/dp(i) / dS(i)/dp(i)
                        const double Pji = b.P[i + n * j], dPji = b.dP[(i + n * j) + nn * r];
                        at(o_dv + v, r) = j == i ? 0.0 : -(dPji * own - Pji * d_own) / (own * own);
                        total += Pji;
                        d_total += dPji;
                    }
                    at(o_lost + i + n * tt, r) = (d_total * own - total * d_own) / (own * own);
                    at(o_none + i + n * tt, r) = -(b.dZ[i + n * r] * own - b.Z[i] * d_own) / (own * own);
                }
            }
            for (int32_t i = 0; i < n; ++i)
                for (int32_t j = 0; j < n; ++j) at(o_dA + i + n * j, r) = ad.dQ[(j + n * i) + nn * r];
            for (int32_t i = 0; i < n; ++i) {
                const double own = (r == price_column(n, i) ? 1.0 : 0.0) - (r == cost_column(n, i) ? 1.0 : 0.0);
                at(o_markup + i, r) = own;
                at(o_margin + i, r) = own + ad.dA[i + n * r];
            }
        }
        break;
    }
    case derivative_surplus:
        for (int32_t r = 0; r < D; ++r)
            for (int32_t tt = 0; tt < 3; ++tt) at(tt, r) = t[tt].dcs[r];
        break;
    case derivative_conditions:
        condition_derivatives(n, D, price, cost, o, x, ad, nullptr, out);
        break;
    case derivative_costs: {
        if (!all_read(n, x.S)) {
            outcome.status = derivative_unread;
            break;
        }
        condition_derivatives(n, D, price, cost, o, x, ad, nullptr, right);
        // dG + dG/dc dc = 0 with dG/dc = -K: dc = K^-1 dG; the given costs are the result, not an input.
        for (int32_t k = 0; k < n; ++k)
            for (int32_t i = 0; i < n; ++i) system[i + n * k] = o.owner[k] == o.owner[i] ? x.P[i + n * k] : 0.0;
        for (int32_t k = 0; k < n; ++k)
            for (int32_t i = 0; i < n; ++i) right[i + n * cost_column(n, k)] = 0;
        if (!solve_columns(n, system, right, D)) {
            outcome.status = derivative_singular;
            break;
        }
        std::memcpy(out, right, sizeof(double) * static_cast<std::size_t>(n * D));
        break;
    }
    case derivative_owner_costs: {
        if (!all_read(n, x.S)) {
            outcome.status = derivative_unread;
            break;
        }
        // One cost per owner, the least-squares solution of its papers' scaled
        // conditions F = G/S = g - A c: the normal equations A'F = 0 give
        // A'A dc = dA' F + A' dF. A(i, o) is nonzero only for o = owner(i), so
        // A'A is diagonal: a(i) = sum over k of i's owner of dS(k)/dp(i) / S(i).
        double* G = extra;           // n
        double* den = extra + n;     // num_owner: the diagonal of A'A
        double* num = partial;       // num_owner x D: A'(dA' F + A' dF)
        condition_derivatives(n, D, price, cost, o, x, ad, G, right);
        for (int32_t v = 0; v < o.num_owner; ++v) den[v] = 0;
        for (int32_t v = 0; v < o.num_owner * D; ++v) num[v] = 0;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t own = o.owner[i];
            double ai = 0;
            for (int32_t k = 0; k < n; ++k)
                if (o.owner[k] == own) ai += x.P[i + n * k];
            ai /= x.S[i];
            const double F = G[i] / x.S[i];
            den[own] += ai * ai;
            for (int32_t r = 0; r < D; ++r) {
                if (r >= cost_column(n, 0) && r < price_column(n, 0)) continue;  // the costs are the result
                const double dS = x.dS[i + n * r];
                double dK = 0;
                for (int32_t k = 0; k < n; ++k)
                    if (o.owner[k] == own) dK += x.dP[(i + n * k) + nn * r];
                const double da = dK / x.S[i] - ai * dS / x.S[i];
                const double dF = right[i + n * r] / x.S[i] - G[i] * dS / (x.S[i] * x.S[i]);
                num[own + o.num_owner * r] += da * F + ai * dF;
            }
        }
        double largest = 0;
        for (int32_t c = 0; c < o.num_owner; ++c) largest = std::fmax(largest, den[c]);
        bool solvable = largest > 0 && std::isfinite(largest);
        for (int32_t c = 0; c < o.num_owner && solvable; ++c) solvable = den[c] > 1e-28 * largest;
        if (!solvable) {
            outcome.status = derivative_singular;
            break;
        }
        for (int32_t r = 0; r < D; ++r)
            for (int32_t k = 0; k < n; ++k) out[k + n * r] = num[o.owner[k] + o.num_owner * r] / den[o.owner[k]];
        break;
    }
    case derivative_inversion: {
        if (!all_read(n, x.S)) {
            outcome.status = derivative_unread;
            break;
        }
        // dS + (dS/dq) dq = 0 for the mixed readership; the qualities are the result.
        for (int32_t j = 0; j < n; ++j)
            for (int32_t i = 0; i < n; ++i) system[i + n * j] = x.dS[i + n * quality_column(j)];
        for (int32_t r = 0; r < D; ++r)
            for (int32_t i = 0; i < n; ++i)
                right[i + n * r] = r >= quality_column(0) && r < cost_column(n, 0) ? 0.0 : -x.dS[i + n * r];
        if (!solve_columns(n, system, right, D)) {
            outcome.status = derivative_singular;
            break;
        }
        std::memcpy(out, right, sizeof(double) * static_cast<std::size_t>(n * D));
        break;
    }
    case derivative_equilibrium: {
        if (!all_read(n, x.S)) {
            outcome.status = derivative_unread;
            break;
        }
        condition_derivatives(n, D, price, cost, o, x, ad, nullptr, right);
        // J = dG/dp, the price columns; dp* = -J^-1 dG in the others.
        for (int32_t j = 0; j < n; ++j)
            for (int32_t i = 0; i < n; ++i) system[i + n * j] = right[i + n * price_column(n, j)];
        for (int32_t r = 0; r < D; ++r)
            for (int32_t i = 0; i < n; ++i) right[i + n * r] = r >= price_column(n, 0) ? 0.0 : -right[i + n * r];
        if (!solve_columns(n, system, right, D)) {
            outcome.status = derivative_singular;
            break;
        }
        // Partials of the results at fixed prices, then through the prices.
        const int32_t V6 = 6 * n;
        for (int32_t r = 0; r < D; ++r) {
            double* col = partial + static_cast<std::size_t>(V6) * r;
            for (int32_t i = 0; i < n; ++i) {
                col[i] = r == price_column(n, i) ? 1.0 : 0.0;
                col[n + i] = ad.dA[i + n * r];
                for (int32_t tt = 0; tt < 3; ++tt) col[2 * n + i + n * tt] = t[tt].dS[i + n * r];
                const double d_margin = col[i] + ad.dA[i + n * r] - (r == cost_column(n, i) ? 1.0 : 0.0);
                col[5 * n + i] = d_margin * x.S[i] + (price[i] + ad.A[i] - cost[i]) * x.dS[i + n * r];
            }
        }
        through_prices(n, D, V6, right, partial);
        std::memcpy(out, partial, sizeof(double) * static_cast<std::size_t>(V6) * D);
        break;
    }
    default: break;
    }
    host_free(a.member);
    host_free(store);
    if (group_store != nullptr) host_free(group_store);
    free_response_workspace(w);
    return outcome;
}

#define INSTANTIATE(M)                                                                                      \
    template derivative_outcome parameter_derivatives<M>(const M&, int32_t, const double*, const double*, \
                                                         const cover_ownership&, double*);                 \
    template derivative_outcome parameter_derivatives<M>(const M&, int32_t, const double*, const double*, \
                                                         const cover_ownership&, const ad_groups&, double*);
NEWSPAPER_FOR_EACH_MODEL(INSTANTIATE)
