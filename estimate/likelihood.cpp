/*
 * Evaluates each market's log-likelihood, score and information by enumerating its reading sets,
 * and adds the markets up into totals. group_households first condenses households into weighted
 * groups, and slot_layout fixes where each market's results go. evaluate_block then gets the set
 * probabilities under both types, takes the moments of the set features, passes once over the
 * groups and only at the end maps the sums to parameters through the stacked design. Market
 * evaluations share nothing but the read-only problem, so they may run in any order, but
 * add_up_markets needs every slot filled.
 */
#include "estimate/likelihood.h"

#include <algorithm>
#include <cmath>

#include "estimate/design.h"
#include "estimate/reading_sets.h"
#include "model/demand.h"
#include "model/host_seam.h"
#include "model/market.h"

namespace {

// out (K x K, lower triangle then mirrored) += scale * A' C A, C symmetric r x r;
// T is r x K scratch.
void add_congruence(const double* A, const double* C, int32_t r, int32_t K, double scale, double* T, double* out)
{
    // T = C A is formed first, so the cost is r * r * K + r * K * K rather than a quadruple loop.
    // Both triangles of C are read here, so a matrix built by add_outer has to be mirrored before
    // it is passed in.
    for (int32_t j = 0; j < K; ++j)
        for (int32_t a = 0; a < r; ++a) {
            double t = 0;
            for (int32_t b = 0; b < r; ++b) t += C[a + r * b] * A[b + r * j];
            T[a + r * j] = t;
        }
    // Only entries with i >= j are added to, so several terms can accumulate in the same out
    // before one call to mirror completes it. The caller must zero out before the first term.
    for (int32_t j = 0; j < K; ++j)
        for (int32_t i = j; i < K; ++i) {
            double t = 0;
            for (int32_t a = 0; a < r; ++a) t += A[a + r * i] * T[a + r * j];
            out[i + K * j] += scale * t;
        }
}

// Copies the lower triangle onto the upper one; whatever the upper one held is lost.
void mirror(double* S, int32_t K)
{
    for (int32_t j = 0; j < K; ++j)
        for (int32_t i = j + 1; i < K; ++i) S[j + K * i] = S[i + K * j];
}

// Adds w * u u' to the lower triangle of the r x r matrix Q.
void add_outer(double* Q, const double* u, int32_t r, double w)
{
    for (int32_t j = 0; j < r; ++j) {
        const double wj = w * u[j];
        for (int32_t i = j; i < r; ++i) Q[i + r * j] += wj * u[i];
    }
}

template <class M> int32_t feature_count(int32_t n) { return n + pair_feature_count<M>; }

// The terms follow the order in which evaluate_block carves up its block, so an array added or
// resized there has to change here too. B counts as 2^n and dominates for large n: at n = 20 the
// four log-probability and utility columns alone take 4 * 1048576 doubles. The int32 masks are a
// separate allocation, which evaluate_block subtracts again before it sizes the doubles.
template <class M> std::size_t bytes_of(const estimation_problem& p, int64_t k, int64_t K)
{
    const int64_t n = p.market[k].num_paper;
    const int64_t B = int64_t{1} << n;
    const int64_t d = feature_count<M>(static_cast<int32_t>(n));
    const int64_t doubles = 2 * n + 2 * n + 2 * B + 2 * B + 2 * d + 2 * d * d + 2 * d * K + 2 * d + 4 * d * d +
                            4 * d * d + 2 * d * K + 3 * d;
    return static_cast<std::size_t>(doubles) * sizeof(double) + static_cast<std::size_t>(B) * sizeof(int32_t);
}

// Market k's likelihood over a block of K parameters (the commons, then its
// qualities when K exceeds them), its qualities given or from x.
template <class M>
work_status evaluate_block(const estimation_problem& p, int64_t k, const double* x, const double* given_quality,
                           int32_t K, double* loglik_out, double* score, double* info, double* meat_out)
{
    const estimation_market& mk = p.market[k];
    const int32_t n = mk.num_paper;
    const int32_t B = bundle_count(n);
    const int32_t d = feature_count<M>(n);
    const int32_t r = 2 * d;
    const bool with_meat = meat_out != nullptr;

    int32_t* mask = alloc_int32s(B);
    double* block = alloc_doubles(static_cast<int>((bytes_of<M>(p, k, K) - sizeof(int32_t) * B) / sizeof(double)));
    double* price = block;
    double* quality = price + n;
    double* mean_utility = quality + n;
    double* bundle_utility = mean_utility + 2 * n;
    double* log_p = bundle_utility + 2 * B;
    double* mean = log_p + 2 * B;       // 2d: E_h z
    double* cov = mean + 2 * d;         // 2 d x d: Cov_h z (lower triangles)
    double* A = cov + 2 * d * d;        // [A(0); A(1)] as one r x K matrix
    double* S1 = A + 2 * d * K;         // 2d: weighted sums of z by posterior type
    double* Qd = S1 + 2 * d;            // r x r
    double* Qm = Qd + 4 * d * d;        // r x r
    double* T = Qm + 4 * d * d;         // r x K scratch
    double* z = T + 2 * d * K;          // d
    double* u = z + d;                  // r

    // The record keeps pointers to price and quality inside block, so block must stay allocated as
    // long as m is in use.
    const M m = record_at<M>(p, k, x, price, quality, given_quality);
    // The masks must exist before the probabilities, which are computed from them; the short
    // circuit keeps that order. An interruption returns before any output is written, so the
    // caller's slots keep their former contents.
    if (build_bundle_masks(n, mask) == work_status::interrupted ||
        set_log_probabilities(m, mask, mean_utility, bundle_utility, log_p) == work_status::interrupted) {
        host_free(block);
        host_free(mask);
        return work_status::interrupted;
    }

    // Moments of z under each type: the means, then the centred second moments.
    for (int32_t e = 0; e < 2 * d; ++e) mean[e] = 0;
    for (int32_t e = 0; e < 2 * d * d; ++e) cov[e] = 0;
    for (int32_t b = 0; b < B; ++b) {
        set_features(m, mask[b], z);
        const double q0 = std::exp(log_p[b]), q1 = std::exp(log_p[b + B]);
        for (int32_t a = 0; a < d; ++a) {
            mean[a] += q0 * z[a];
            mean[a + d] += q1 * z[a];
        }
    }
    // The second pass needs the finished means. Centring each z before squaring avoids the
    // cancellation of E zz' - E z E z', and recomputing the features spares a B x d table.
    for (int32_t b = 0; b < B; ++b) {
        set_features(m, mask[b], z);
        for (int h = 0; h < 2; ++h) {
            for (int32_t a = 0; a < d; ++a) u[a] = z[a] - mean[a + d * h];
            add_outer(cov + d * d * h, u, d, std::exp(log_p[b + B * h]));
        }
    }

    // The households, group by group.
    double loglik = 0, weight_of[2] = {0, 0};
    // These sums stay zero for a market without groups, which then returns zero log-likelihood,
    // score and information.
    for (int32_t e = 0; e < 2 * d; ++e) S1[e] = 0;
    for (int32_t e = 0; e < r * r; ++e) Qd[e] = Qm[e] = 0;
    const double log_rho = std::log(mk.rho), log_rest = std::log(1 - mk.rho);
    for (int64_t g = mk.first_group; g < mk.first_group + mk.num_group; ++g) {
        const double W = p.group_weight[g];
        // Written as a negation so that a NaN weight is skipped along with zero and negative ones.
        if (!(W > 0)) continue;
        const int32_t b = p.group_set[g];
        const int8_t t = p.group_type[g];
        double post[2];
        if (t != type_not_recorded) {
            loglik += W * log_p[b + B * t];
            post[0] = t == 0 ? 1 : 0;
            post[1] = t == 1 ? 1 : 0;
        } else {
            // The larger term is taken out before exponentiating, since both probabilities may
            // underflow. With l0 = -1000 and l1 = -1001, top is -1000 and l = -1000 + log(1 +
            // exp(-1)), about -999.69; the posteriors are then about 0.73 and 0.27, while
            // exp(-1000) itself would be 0. A rho of 0 or 1 makes one term -inf, which contributes
            // 0 as long as the other is finite.
            const double l1 = log_rho + log_p[b + B], l0 = log_rest + log_p[b];
            const double top = std::max(l0, l1);
            const double l = top + std::log(std::exp(l0 - top) + std::exp(l1 - top));
            loglik += W * l;
            post[0] = std::exp(l0 - l);
            post[1] = std::exp(l1 - l);
        }
        set_features(m, mask[b], z);
        for (int h = 0; h < 2; ++h) {
            // Covariances and means depend on the type but not on the group, so the groups only
            // need to leave their posterior weight and weighted features per type. The d x d work
            // is then done once per type, however many groups there are.
            weight_of[h] += W * post[h];
            for (int32_t a = 0; a < d; ++a) S1[a + d * h] += W * post[h] * z[a];
        }
        // For a recorded type one posterior is 0 and the term would vanish anyway. With
        // complete_information set only the information changes; the log-likelihood and score stay
        // those of the mixture.
        if (t == type_not_recorded && !p.complete_information) {
            // The curvature the mixture gives up: p(0) p(1) (g(1) - g(0)) (g(1) - g(0))'.
            for (int32_t a = 0; a < d; ++a) {
                // Stacked this way, A' u is g(1) - g(0): the upper half carries type 0 with a
                // minus sign, the lower half type 1.
                u[a] = -(z[a] - mean[a]);
                u[a + d] = z[a] - mean[a + d];
            }
            add_outer(Qd, u, r, W * post[0] * post[1]);
        }
        // All households of a group share one score s, so their sum of w^2 s s' is group_weight2
        // times s s'. Weights 2 and 3 give 4 + 9 = 13, not the 25 that the squared group weight
        // would give.
        if (with_meat) {
            for (int32_t a = 0; a < d; ++a) {
                u[a] = post[0] * (z[a] - mean[a]);
                u[a + d] = post[1] * (z[a] - mean[a + d]);
            }
            add_outer(Qm, u, r, p.group_weight2[g]);
        }
    }

    // Into the parameters of the market's block.
    fill_design<M>(p, k, 0, T, d, K);
    // T has room for both d x K designs side by side. They must be copied into A before the first
    // add_congruence, which overwrites T.
    fill_design<M>(p, k, 1, T + d * K, d, K);
    for (int32_t j = 0; j < K; ++j)  // stack A(0) over A(1)
        for (int32_t a = 0; a < d; ++a) {
            A[a + r * j] = T[a + d * j];
            A[a + d + r * j] = T[a + d * (K + j)];
        }
    // The sum over groups of W p(h) (z - E_h z) collapses to S1 - weight_of * mean. If type h has
    // weight 3, a paper's weighted membership is 2 and its mean is 0.5, the entry is 2 - 1.5 =
    // 0.5.
    for (int32_t j = 0; j < K; ++j) {
        double s = 0;
        for (int h = 0; h < 2; ++h)
            for (int32_t a = 0; a < d; ++a)
                s += A[a + d * h + r * j] * (S1[a + d * h] - weight_of[h] * mean[a + d * h]);
        score[j] = s;
    }
    for (int32_t e = 0; e < K * K; ++e) info[e] = 0;
    // Each type's block of the stacked design against its covariance: the
    // r x r matrix with the two d x d covariances on its diagonal.
    for (int32_t j = 0; j < r; ++j)
        for (int32_t i = j + 1; i < r; ++i) Qd[j + r * i] = Qd[i + r * j];
    add_congruence(A, Qd, r, K, -1.0, T, info);
    double* C = Qd;  // reused once Qd has been applied
    for (int32_t e = 0; e < r * r; ++e) C[e] = 0;
    // The blocks between the two types stay zero: the types meet only in the mixture term already
    // subtracted.
    for (int h = 0; h < 2; ++h)
        for (int32_t j = 0; j < d; ++j)
            for (int32_t i = j; i < d; ++i) C[(i + d * h) + r * (j + d * h)] = weight_of[h] * cov[i + d * j + d * d * h];
    for (int32_t j = 0; j < r; ++j)
        for (int32_t i = j + 1; i < r; ++i) C[j + r * i] = C[i + r * j];
    add_congruence(A, C, r, K, 1.0, T, info);
    mirror(info, K);
    if (with_meat) {
        for (int32_t j = 0; j < r; ++j)
            for (int32_t i = j + 1; i < r; ++i) Qm[j + r * i] = Qm[i + r * j];
        double* meat = meat_out;
        for (int32_t e = 0; e < K * K; ++e) meat[e] = 0;
        add_congruence(A, Qm, r, K, 1.0, T, meat);
        mirror(meat, K);
    }
    *loglik_out = loglik;
    host_free(block);
    host_free(mask);
    return work_status::complete;
}

template <class M>
work_status evaluate_market(const estimation_problem& p, int64_t k, const double* x, const market_slots& slots)
{
    // The null test comes before the offset is added: an offset null pointer would no longer
    // compare equal to null and would switch the meat on.
    return evaluate_block<M>(p, k, x, nullptr, block_size(p, k), slots.loglik + k, slots.score + slots.score_start[k],
                             slots.info + slots.info_start[k],
                             slots.meat != nullptr ? slots.meat + slots.info_start[k] : nullptr);
}

}  // namespace

void slot_layout(const estimation_problem& p, int64_t* score_start, int64_t* info_start)
{
    // Blocks of 3 and 5 parameters give score_start 0, 3, 8 and info_start 0, 9, 34; the last
    // entries are the total lengths to allocate.
    score_start[0] = info_start[0] = 0;
    for (int64_t k = 0; k < p.num_market; ++k) {
        const int64_t K = block_size(p, k);
        score_start[k + 1] = score_start[k] + K;
        info_start[k + 1] = info_start[k] + K * K;
    }
}

std::size_t market_likelihood_bytes(const estimation_problem& p, int64_t m)
{
    return p.market[m].daypart ? bytes_of<daypart_market>(p, m, block_size(p, m))
                               : bytes_of<plain_market>(p, m, block_size(p, m));
}

std::size_t market_likelihood_block_bytes(const estimation_problem& p, int64_t m, int32_t K)
{
    return p.market[m].daypart ? bytes_of<daypart_market>(p, m, K) : bytes_of<plain_market>(p, m, K);
}

// K must be num_common or num_common + n. A larger K would put the design's unit entries for
// qualities on the rows of the pair counts.
work_status market_likelihood_block(const estimation_problem& p, int64_t m, const double* x, const double* quality,
                                    int32_t K, double* loglik, double* score, double* info, double* meat)
{
    return p.market[m].daypart ? evaluate_block<daypart_market>(p, m, x, quality, K, loglik, score, info, meat)
                               : evaluate_block<plain_market>(p, m, x, quality, K, loglik, score, info, meat);
}

work_status market_likelihood(const estimation_problem& p, int64_t m, const double* x, const market_slots& slots)
{
    return p.market[m].daypart ? evaluate_market<daypart_market>(p, m, x, slots)
                               : evaluate_market<plain_market>(p, m, x, slots);
}

namespace {

template <class M>
work_status probabilities_of(const estimation_problem& p, int64_t k, const double* x, double* probability)
{
    const int32_t n = p.market[k].num_paper;
    const int32_t B = bundle_count(n);
    int32_t* mask = alloc_int32s(B);
    // Holds prices and qualities (n each), mean utilities (2n) and bundle utilities (2B), in that
    // order.
    double* block = alloc_doubles(4 * n + 2 * B);
    const M m = record_at<M>(p, k, x, block, block + n);
    work_status s = build_bundle_masks(n, mask);
    // The log probabilities go straight into the caller's array and are exponentiated in place.
    // After an interruption that last step is skipped, so the array must not be read as
    // probabilities.
    if (s == work_status::complete) s = set_log_probabilities(m, mask, block + 2 * n, block + 4 * n, probability);
    if (s == work_status::complete)
        for (int32_t b = 0; b < 2 * B; ++b) probability[b] = std::exp(probability[b]);
    host_free(block);
    host_free(mask);
    return s;
}

}  // namespace

work_status market_set_probabilities(const estimation_problem& p, int64_t m, const double* x, double* probability)
{
    return p.market[m].daypart ? probabilities_of<daypart_market>(p, m, x, probability)
                               : probabilities_of<plain_market>(p, m, x, probability);
}

int64_t group_households(int32_t num_paper, const double* mask, const double* type, const double* weight,
                         int64_t count, int32_t* group_set, int8_t* group_type, double* group_weight,
                         double* group_weight2)
{
    // The enumeration index of every mask.
    const int32_t B = bundle_count(num_paper);
    int32_t* masks = alloc_int32s(B);
    int32_t* index_of = alloc_int32s(B);
    (void)build_bundle_masks(num_paper, masks);
    // Inverts the enumeration, so that a household's mask leads directly to the position its set
    // has in the probability arrays.
    for (int32_t b = 0; b < B; ++b) index_of[masks[b]] = b;
    // Households sorted by (set, type, row): equal keys keep their rows' order,
    // so that each group's weights add up in the order of the data.
    int64_t* key = static_cast<int64_t*>(host_malloc(sizeof(int64_t) * static_cast<std::size_t>(count > 0 ? count : 1)));
    fail_alloc_check(key);
    for (int64_t h = 0; h < count; ++h) {
        const int64_t set = index_of[static_cast<int32_t>(mask[h])];
        const int64_t t = std::isnan(type[h]) ? 2 : static_cast<int64_t>(type[h]);
        // The high part sorts by set, then type, and the low 32 bits carry the row. Set 5 with a
        // NaN type gives 5 * 3 + 2 = 17, which is decoded below as 17 / 3 = 5 and 17 % 3 = 2, not
        // recorded. With at most 2^20 sets the key stays below 2^54.
        key[h] = ((set * 3 + t) << 32) | h;  // h < 2^32 households in one market
    }
    std::sort(key, key + count);
    int64_t groups = 0;
    for (int64_t a = 0; a < count;) {
        const int64_t head = key[a] >> 32;
        double W = 0, W2 = 0;
        int64_t e = a;
        // The run ends where the high part changes; e then starts the next group, so every row
        // falls into exactly one group.
        for (; e < count && (key[e] >> 32) == head; ++e) {
            const double w = weight[key[e] & 0xFFFFFFFF];
            W += w;
            W2 += w * w;
        }
        group_set[groups] = static_cast<int32_t>(head / 3);
        group_type[groups] = head % 3 == 2 ? type_not_recorded : static_cast<int8_t>(head % 3);
        group_weight[groups] = W;
        group_weight2[groups] = W2;
        ++groups;
        a = e;
    }
    host_free(key);
    host_free(index_of);
    host_free(masks);
    return groups;
}

void add_up_markets(const estimation_problem& p, const market_slots& slots, double* loglik, double* gradient,
                    double* common_info, double* common_meat, double* meat_blocks)
{
    const int32_t c = p.num_common;
    const int64_t P = p.local_start[p.num_market];
    double total = 0;
    for (int64_t e = 0; e < P; ++e) gradient[e] = 0;
    for (int32_t e = 0; e < c * c; ++e) common_info[e] = 0;
    if (common_meat != nullptr)
        for (int32_t e = 0; e < c * c; ++e) common_meat[e] = 0;
    for (int64_t k = 0; k < p.num_market; ++k) {
        const int32_t K = block_size(p, k);
        const double* score = slots.score + slots.score_start[k];
        const double* info = slots.info + slots.info_start[k];
        total += slots.loglik[k];
        for (int32_t j = 0; j < c; ++j) gradient[j] += score[j];
        // Assigned, not added, because a market's own qualities appear in no other market's score.
        // The loop is empty when the market has no locals.
        for (int32_t i = c; i < K; ++i) gradient[p.local_start[k] + (i - c)] = score[i];
        // The strides differ: with c = 2 and K = 5, entry (1, 1) is read at 1 + 5 = 6 and added at
        // 1 + 2 = 3.
        for (int32_t j = 0; j < c; ++j)
            for (int32_t i = 0; i < c; ++i) common_info[i + c * j] += info[i + K * j];
        if (common_meat == nullptr) continue;
        // Without the markets' own meat, the outer product of the scores.
        const double* meat = slots.meat != nullptr ? slots.meat + slots.info_start[k] : nullptr;
        // The whole K x K product is stored, not just its common part, so meat_blocks must be as
        // long as slots.info whenever common_meat is requested without slots.meat.
        if (meat == nullptr) {
            double* outer = meat_blocks + slots.info_start[k];
            for (int32_t j = 0; j < K; ++j)
                for (int32_t i = 0; i < K; ++i) outer[i + K * j] = score[i] * score[j];
            meat = outer;
        }
        for (int32_t j = 0; j < c; ++j)
            for (int32_t i = 0; i < c; ++i) common_meat[i + c * j] += meat[i + K * j];
    }
    *loglik = total;
}
