/*
 * Turns shares, advertising prices and their derivatives into the first-order conditions of each
 * cover-price owner and, on request, their Jacobian. The assembly reads its inputs only through
 * owner_terms, so engines with different second-order data can share it. The other two functions
 * start from an engine workspace: one forwards to its engine, the other calls that one at zero
 * costs and then reads the share derivatives to split the conditions into a constant and a cost
 * matrix.
 */
#include "pricing/owner_conditions.h"

#include "model/host_seam.h"
#include "pricing/engine.h"

void assemble_owner_conditions(const owner_terms& t, const cover_ownership& o, const owner_lists& lists,
                               double* condition, double* jacobian)
{
    const int32_t n = t.num_paper;
    const int32_t nn = n * n;
    const double* S = t.share;
    const double* dS = t.d_share;
    // Papers of one advertising group share a price, so ad_row can send several k to the same
    // derivative row.
    auto row = [&](int32_t k) { return t.ad_row != nullptr ? t.ad_row[k] : k; };
    auto dA = [&](int32_t k, int32_t j) { return t.d_ad_price[j + n * row(k)]; };
    auto margin = [&](int32_t k) {
        return t.price[k] + t.ad_price[k] - (t.cost != nullptr ? t.cost[k] : t.common_cost);
    };
    auto owner_of = [&](int32_t i) { return o.owner != nullptr ? o.owner[i] : 0; };
    // The papers of i's owner: own[0 .. count), or without lists every paper
    // k < count that has i's owner.
    auto papers = [&](int32_t i, const int32_t*& own, int32_t& count) {
        if (lists.start == nullptr) {
            own = nullptr;
            count = n;
            return;
        }
        const int32_t c = owner_of(i);
        own = lists.member + lists.start[c];
        count = lists.start[c + 1] - lists.start[c];
    };
    // Without lists, a runs over all papers and -1 marks one to skip. With owners {0, 0, 1} and i
    // = 1, papers 0 and 1 are kept and 2 gives -1.
    auto paper = [&](const int32_t* own, int32_t a, int32_t i) {
        if (own != nullptr) return own[a];
        return owner_of(a) == owner_of(i) ? a : -1;
    };
    for (int32_t i = 0; i < n && condition != nullptr; ++i) {
        const int32_t* own;
        int32_t count;
        papers(i, own, count);
        double sum = 0;
        for (int32_t a = 0; a < count; ++a) {
            const int32_t k = paper(own, a, i);
            if (k < 0) continue;
            sum += margin(k) * dS[i + n * k] + dA(k, i) * S[k];
        }
        condition[i] = sum + S[i];
    }
    // The second-order arrays are read only below here, so a caller wanting conditions alone can
    // leave them unset.
    if (jacobian == nullptr) return;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t* own;
        int32_t count;
        papers(i, own, count);
        const int32_t o_i = owner_of(i);
        for (int32_t j = 0; j < n; ++j) {
            double total = 0;
            // second already holds the S d2A and m d2S sums over the owner's papers, so this loop
            // adds only the products of first derivatives.
            if (t.second != nullptr) {
                for (int32_t a = 0; a < count; ++a) {
                    const int32_t k = paper(own, a, i);
                    if (k < 0) continue;
                    total += dS[j + n * k] * dA(k, i) + dA(k, j) * dS[i + n * k];
                }
                total = total + t.second[j + n * i];
            } else {
                for (int32_t a = 0; a < count; ++a) {
                    const int32_t k = paper(own, a, i);
                    if (k < 0) continue;
                    // The price index j runs fastest: n = 3, k = 2, i = 1, j = 0 gives 0 + 3 + 18
                    // = 21.
                    const int32_t kij = j + n * i + nn * k;
                    total += dS[j + n * k] * dA(k, i) + S[k] * t.d2_ad_price[j + n * i + nn * row(k)] +
                             dA(k, j) * dS[i + n * k] + margin(k) * t.d2_share[kij];
                }
            }
            // p(j) in the margin of paper j, when j has i's owner; then the
            // response of the S(i) that closes condition i.
            if (owner_of(j) == o_i) total = total + dS[i + n * j];
            jacobian[i + n * j] = total + dS[j + n * i];
        }
    }
}

void owner_conditions(engine_workspace& w, const cover_ownership& o, const double* cost, double* condition,
                      double* jacobian)
{
    w.engine.conditions(w, o, cost, condition, jacobian);
}

void cost_linear_form(engine_workspace& w, const cover_ownership& o, double* zero_cost_condition,
                      double* cost_matrix)
{
    const int32_t n = w.num_paper;
    // Zero costs need a real array, because a null cost in owner_terms means common_cost.
    double* zero = alloc_doubles(n, true);
    owner_conditions(w, o, zero, zero_cost_condition, nullptr);
    host_free(zero);
    const double* dS = w.moments.d_paper_share;
    // Here o.owner is read directly, so it must not be null. With one owner per paper the matrix
    // is diagonal.
    for (int32_t k = 0; k < n; ++k)
        for (int32_t i = 0; i < n; ++i) cost_matrix[i + n * k] = o.owner[k] == o.owner[i] ? dS[i + n * k] : 0.0;
}
