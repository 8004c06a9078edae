// The estimation core: the log-likelihood against the model's own shares, its
// score and information against central differences in both models, with
// types known, mixed and partly recorded, per-paper and parametric
// qualities; the arrowhead solves against dense ones; the test of
// identification; the maximiser's verdicts; the seeded draws; the market
// readership moments (gradient against central differences, the inversion
// against the tabulated shares, every allocation returned).
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "estimate/arrowhead.h"
#include "estimate/likelihood.h"
#include "estimate/maximize.h"
#include "estimate/readership.h"
#include "estimate/simulate.h"
#include "model/demand.h"
#include "model/market.h"
#include "standin.h"

namespace {

// The first enum sets which household types make_fixture writes down: known records all of them,
// mixed none, and partly leaves out households 0, 3, 6 and so on. The second decides whether x
// carries one quality per paper after the common parameters, or covariate coefficients among the
// common ones.
enum class types { known, mixed, partly };
enum class quality_form { per_paper, parametric };

// Markets of 1, 3 and 4 papers with households drawn from the generator, and
// the problem over them; the vectors own everything the problem points to.
struct fixture {
    // Each market's array is stored by column with n papers to a column, so paper i's price is at
    // i + 3n and its second covariate at i + 5n. The market's pointers lead into these columns,
    // and a later write to the array is therefore seen by the market.
    std::vector<std::vector<double>> paper;  // per market: tau, morning, quality, price, covariates (2)
    std::vector<estimation_market> market;
    std::vector<int32_t> group_set;
    std::vector<int8_t> group_type;
    std::vector<double> group_weight, group_weight2;
    std::vector<int32_t> common_slot;
    std::vector<int64_t> local_start;
    std::vector<double> coefficient{0.4, -0.3};
    // The households behind the groups: mask, type, weight per market.
    std::vector<std::vector<double>> mask, type, weight;
    // Holds raw pointers into the vectors above. Moving a fixture keeps them valid, because a
    // moved vector keeps its buffer. A copy would still point into the original, and a vector that
    // grows must have its pointer set again.
    estimation_problem problem{};
};

constexpr int covariates = 2;
// In the order loglik_from_demand unpacks them: beta_0, alpha, beta_1, beta_2, beta_3, beta_me,
// gamma_same, gamma_diff, gamma_same_me.
const double theta_values[demand_parameter_count] = {-0.6, 1.8, -0.4, -0.3, 1.1, 0.35, 0.9, 0.5, 0.45};

// Builds the data in three steps: papers and households of each market, then the households
// gathered into groups, then the choice of free parameters and the layout of x. Everything comes
// from formulas and counter-based draws, so equal arguments give equal fixtures; the meat test
// relies on this.
fixture make_fixture(bool daypart, types t, quality_form q, const std::vector<int32_t>& sizes = {1, 3, 4},
                     int households = 40, bool one_affiliation = false)
{
    fixture f;
    const int64_t M = static_cast<int64_t>(sizes.size());
    f.paper.resize(static_cast<std::size_t>(M));
    f.market.resize(static_cast<std::size_t>(M));
    f.mask.resize(static_cast<std::size_t>(M));
    f.type.resize(static_cast<std::size_t>(M));
    f.weight.resize(static_cast<std::size_t>(M));
    int64_t groups = 0;
    for (int64_t k = 0; k < M; ++k) {
        const int32_t n = sizes[static_cast<std::size_t>(k)];
        auto& v = f.paper[static_cast<std::size_t>(k)];
        v.assign(static_cast<std::size_t>(n * (4 + covariates)), 0.0);
        for (int32_t i = 0; i < n; ++i) {
            // Affiliations alternate and start differently from market to market: market 0 begins
            // with 0, market 1 with 1. With one_affiliation set no pair of papers differs in tau,
            // which leaves gamma_diff without any data.
            v[i] = one_affiliation ? 1.0 : (i + k) % 2;                 // tau
            v[i + n] = (i % 3 == 0) ? 1.0 : 0.0;                        // morning
            v[i + 2 * n] = 0.3 - 0.15 * i + 0.05 * k;                   // quality
            v[i + 3 * n] = 0.2 + 0.07 * i + 0.03 * k;                   // price
            v[i + 4 * n] = 1.0 + 0.3 * std::cos(2.0 * i + k);               // covariate 1
            v[i + 5 * n] = 0.5 * std::sin(1.0 + i + 2.0 * k);           // covariate 2
        }
        estimation_market& e = f.market[static_cast<std::size_t>(k)];
        e.num_paper = n;
        e.daypart = daypart;
        e.tau = v.data();
        e.morning = v.data() + n;
        e.quality = v.data() + 2 * n;
        e.price = v.data() + 3 * n;
        e.covariates = v.data() + 4 * n;
        e.covariate_stride = n;
        e.rho = 0.35 + 0.1 * k;
        for (int32_t s = 0; s < demand_parameter_count; ++s) e.parameter[s] = theta_values[s];
        // The plain model has no time-of-day terms, so both of their parameters are zeroed and the
        // stored vector describes the same model as plain_market.
        if (!daypart) e.parameter[par_beta_me] = e.parameter[par_gamma_same_me] = 0;
        // Households: sets and types from the generator, weights 1 .. 2.
        auto& mk = f.mask[static_cast<std::size_t>(k)];
        auto& ty = f.type[static_cast<std::size_t>(k)];
        auto& w = f.weight[static_cast<std::size_t>(k)];
        for (int h = 0; h < households; ++h) {
            const double u = counter_uniform(11, static_cast<uint64_t>(k), static_cast<uint64_t>(h), 0);
            // The sets are uniform over the masks 0 to bundle_count(n) - 1 and are not drawn from
            // the model. The uniform is below 1, so the top mask is never exceeded: with 3 papers,
            // u = 0.7 gives floor(5.6) = 5. The last argument, 0, 1 or 2, keeps the draws for set,
            // type and weight apart.
            mk.push_back(std::floor(u * bundle_count(n)));
            const double tt = counter_uniform(11, static_cast<uint64_t>(k), static_cast<uint64_t>(h), 1) < 0.5 ? 1 : 0;
            const bool recorded = t == types::known || (t == types::partly && h % 3 != 0);
            // NAN is how an unrecorded type is passed on; group_households turns it into
            // type_not_recorded.
            ty.push_back(recorded ? tt : NAN);
            w.push_back(1.0 + counter_uniform(11, static_cast<uint64_t>(k), static_cast<uint64_t>(h), 2));
        }
        groups += households;
    }
    // Room for the worst case, in which no two households share a group: 3 markets of 40
    // households get 120 entries.
    f.group_set.resize(static_cast<std::size_t>(groups));
    f.group_type.resize(static_cast<std::size_t>(groups));
    f.group_weight.resize(static_cast<std::size_t>(groups));
    f.group_weight2.resize(static_cast<std::size_t>(groups));
    standin::run([&] {
        int64_t first = 0;
        for (int64_t k = 0; k < M; ++k) {
            estimation_market& e = f.market[static_cast<std::size_t>(k)];
            e.first_group = first;
            e.num_group = group_households(e.num_paper, f.mask[k].data(), f.type[k].data(), f.weight[k].data(),
                                           households, f.group_set.data() + first, f.group_type.data() + first,
                                           f.group_weight.data() + first, f.group_weight2.data() + first);
            // Advances by the room reserved and not by num_group, so market k starts at k *
            // households whatever the grouping found. The entries between one market's last group
            // and the next market's first stay unused.
            first += households;
        }
    });
    if (q == quality_form::parametric) {
        // A slot below demand_parameter_count names a model parameter; demand_parameter_count + j
        // names covariate coefficient j. The order here is the order of the common part of x, and
        // the identification test depends on beta_0 coming before beta_1 and beta_2 before beta_3.
        f.common_slot = {demand_parameter_count, demand_parameter_count + 1, par_beta_0, par_alpha, par_beta_1,
                         par_beta_2, par_beta_3, par_gamma_same, par_gamma_diff};
        if (daypart) {
            f.common_slot.push_back(par_beta_me);
            f.common_slot.push_back(par_gamma_same_me);
        }
    } else {
        // With a free quality for each paper, beta_0, alpha, beta_1 and beta_me are left out:
        // their terms are constant for a paper and equal for both types, so the quality absorbs
        // them. beta_2 and beta_3 act on one type only and stay, as do the pair terms.
        f.common_slot = {par_beta_2, par_beta_3, par_gamma_same, par_gamma_diff};
        if (daypart) f.common_slot.push_back(par_gamma_same_me);
    }
    const int32_t c = static_cast<int32_t>(f.common_slot.size());
    // Market k's qualities occupy local_start[k] up to local_start[k + 1] in x, after the c common
    // parameters. For the plain model per paper, c = 4 and sizes 1, 3, 4 give 4, 5, 8, 12, so x
    // has 12 entries. In the parametric form all entries equal c and the ranges are empty.
    f.local_start.assign(static_cast<std::size_t>(M + 1), c);
    for (int64_t k = 0; k < M; ++k)
        f.local_start[k + 1] = f.local_start[k] + (q == quality_form::per_paper ? sizes[k] : 0);
    estimation_problem& p = f.problem;
    p.num_market = M;
    p.market = f.market.data();
    p.group_set = f.group_set.data();
    p.group_type = f.group_type.data();
    p.group_weight = f.group_weight.data();
    p.group_weight2 = f.group_weight2.data();
    p.num_covariate = q == quality_form::parametric ? covariates : 0;
    p.coefficient = f.coefficient.data();
    p.num_common = c;
    p.common_slot = f.common_slot.data();
    p.local_start = f.local_start.data();
    return f;
}

// A point: each free common parameter near its market value, each quality
// near the market's.
std::vector<double> point_of(const fixture& f)
{
    const estimation_problem& p = f.problem;
    std::vector<double> x(static_cast<std::size_t>(p.local_start[p.num_market]));
    for (int32_t j = 0; j < p.num_common; ++j) {
        const int32_t s = p.common_slot[j];
        // The 0.05 puts x off the parameters stored in the markets, alpha at 1.85 against 1.8 for
        // instance. A likelihood that took a free parameter from the market and not from x would
        // then disagree with the direct computation.
        x[j] = s < demand_parameter_count ? theta_values[s] + 0.05 : f.coefficient[s - demand_parameter_count];
    }
    for (int64_t k = 0; k < p.num_market; ++k)
        for (int64_t i = p.local_start[k]; i < p.local_start[k + 1]; ++i)
            x[i] = p.market[k].quality[i - p.local_start[k]] - 0.1;
    return x;
}

// Totals over the markets in the order of x. The matrices are stored by column, entry (i, j) at i
// + P * j.
struct evaluation {
    double loglik;
    std::vector<double> gradient;
    std::vector<double> info;  // dense P x P
    std::vector<double> meat;  // dense P x P
    std::vector<double> market_loglik;
};

// Every market at x, into dense totals.
evaluation evaluate(const estimation_problem& p, const std::vector<double>& x)
{
    const int64_t M = p.num_market;
    std::vector<int64_t> score_start(M + 1), info_start(M + 1);
    // Fills the offsets at which each market's score and its K x K matrices begin; the last entry
    // of each is the total length, so the layout has to be known before the buffers are sized.
    slot_layout(p, score_start.data(), info_start.data());
    std::vector<double> loglik(M), score(score_start[M]), info(info_start[M]), meat(info_start[M]);
    const market_slots slots{loglik.data(), score.data(), info.data(), meat.data(), score_start.data(),
                             info_start.data()};
    const auto r = standin::run([&] {
        for (int64_t k = 0; k < M; ++k) ASSERT_EQ(market_likelihood(p, k, x.data(), slots), work_status::complete);
    });
    EXPECT_TRUE(r.faults.empty()) << (r.faults.empty() ? "" : r.faults[0]);
    const int64_t P = p.local_start[M];
    const int32_t c = p.num_common;
    evaluation e{0, std::vector<double>(P), std::vector<double>(P * P), std::vector<double>(P * P), loglik};
    for (int64_t k = 0; k < M; ++k) {
        e.loglik += loglik[k];
        const int32_t K = block_size(p, k);
        // Turns an index within a market's block into one in x: the first c are the common
        // parameters, the rest that market's own qualities. With c = 4 and local_start[1] = 5,
        // index 5 of market 1 is entry 5 + (5 - 4) = 6.
        auto at = [&](int32_t i) { return i < c ? int64_t{i} : p.local_start[k] + (i - c); };
        for (int32_t i = 0; i < K; ++i) {
            // Common entries collect a term from each market, while a quality receives terms from
            // its own market alone. Entries between the qualities of two different markets are
            // never touched and stay zero.
            e.gradient[at(i)] += score[score_start[k] + i];
            for (int32_t j = 0; j < K; ++j) {
                e.info[at(i) + P * at(j)] += info[info_start[k] + i + K * j];
                e.meat[at(i) + P * at(j)] += meat[info_start[k] + i + K * j];
            }
        }
    }
    return e;
}

struct likelihood_case {
    const char* name;
    bool daypart;
    types t;
    quality_form q;
};

// The plain model runs all six pairs of type recording and quality form; the time-of-day model
// runs four, with both forms and all three kinds of recording among them.
const likelihood_case likelihood_cases[] = {
    {"plain, types known, per paper", false, types::known, quality_form::per_paper},
    {"plain, types mixed, per paper", false, types::mixed, quality_form::per_paper},
    {"plain, partly recorded, per paper", false, types::partly, quality_form::per_paper},
    {"plain, types known, parametric", false, types::known, quality_form::parametric},
    {"plain, types mixed, parametric", false, types::mixed, quality_form::parametric},
    {"plain, partly recorded, parametric", false, types::partly, quality_form::parametric},
    {"time of day, types known, per paper", true, types::known, quality_form::per_paper},
    {"time of day, types mixed, per paper", true, types::mixed, quality_form::per_paper},
    {"time of day, partly recorded, parametric", true, types::partly, quality_form::parametric},
    {"time of day, types mixed, parametric", true, types::mixed, quality_form::parametric},
};

// The log-likelihood from the model's own reading-set shares
// (compute_demand), household by household.
double loglik_from_demand(const fixture& f, const std::vector<double>& x, bool daypart)
{
    const estimation_problem& p = f.problem;
    double total = 0;
    const auto r = standin::run([&] {
        for (int64_t k = 0; k < p.num_market; ++k) {
            const estimation_market& e = p.market[k];
            const int32_t n = e.num_paper;
            const int32_t B = bundle_count(n);
            std::vector<double> price(e.price, e.price + n), quality(n);
            double v[demand_parameter_count];
            // Starts from the market's stored values and overwrites just the free ones with x, so
            // parameters left out of common_slot keep their stored value. Slots from
            // demand_parameter_count upwards are coefficients and are skipped here; they enter
            // through the quality below.
            for (int32_t s = 0; s < demand_parameter_count; ++s) v[s] = e.parameter[s];
            for (int32_t j = 0; j < p.num_common; ++j)
                if (p.common_slot[j] < demand_parameter_count) v[p.common_slot[j]] = x[j];
            for (int32_t i = 0; i < n; ++i) {
                // A nonempty local range means that x holds this market's qualities. Otherwise
                // each quality is the covariates times the coefficients, taken from x where they
                // are free.
                if (p.local_start[k + 1] > p.local_start[k]) {
                    quality[i] = x[p.local_start[k] + i];
                } else {
                    double b0 = f.coefficient[0], b1 = f.coefficient[1];
                    for (int32_t j = 0; j < p.num_common; ++j) {
                        if (p.common_slot[j] == demand_parameter_count) b0 = x[j];
                        if (p.common_slot[j] == demand_parameter_count + 1) b1 = x[j];
                    }
                    quality[i] = b0 * e.covariates[i] + b1 * e.covariates[i + n];
                }
            }
            std::vector<int32_t> masks(B), index(B);
            std::vector<double> mean(2 * n), utility(2 * B), share(3 * B), paper_share(3 * n);
            ASSERT_EQ(build_bundle_masks(n, masks.data()), work_status::complete);
            // Shares are ordered by the enumeration of sets, households carry masks. This inverts
            // masks[] so that a household's mask leads to its share.
            for (int32_t b = 0; b < B; ++b) index[masks[b]] = b;
            demand_result d{paper_share.data(), share.data(), 0, 0};
            // A generic lambda, so that one body fills either market type; the if constexpr keeps
            // the time-of-day fields out of the plain version, which has to compile without them.
            auto run_model = [&](auto m) {
                m.price = price.data();
                m.tau = e.tau;
                m.quality = quality.data();
                m.rho = e.rho;
                m.num_paper = n;
                m.num_bundle = B;
                m.beta_0 = v[0];
                m.alpha = v[1];
                m.beta_1 = v[2];
                m.beta_2 = v[3];
                m.beta_3 = v[4];
                m.gamma_same = v[6];
                m.gamma_diff = v[7];
                if constexpr (is_daypart<decltype(m)>) {
                    m.morning = e.morning;
                    m.beta_me = v[5];
                    m.gamma_same_me = v[8];
                }
                ASSERT_EQ(compute_demand(m, masks.data(), mean.data(), utility.data(), d), work_status::complete);
            };
            if (daypart)
                run_model(daypart_market{});
            else
                run_model(plain_market{});
            for (std::size_t h = 0; h < f.mask[k].size(); ++h) {
                const int32_t b = index[static_cast<int32_t>(f.mask[k][h])];
                const double t = f.type[k][h];
                // share holds type 0 in its first B entries and type 1 in the next B. A recorded
                // type takes the share given that type, with no factor for the type's own
                // probability; an unrecorded one takes the mixture. With rho = 0.35 and shares 0.2
                // and 0.4 the mixture is 0.65 * 0.2 + 0.35 * 0.4 = 0.27.
                const double s = std::isnan(t) ? (1 - e.rho) * share[b] + e.rho * share[b + B] : share[b + B * static_cast<int>(t)];
                total += f.weight[k][h] * std::log(s);
            }
        }
    });
    EXPECT_TRUE(r.faults.empty());
    return total;
}

// Two routes to one number: evaluate works on groups of households, loglik_from_demand takes the
// log of a share for each household in turn. The tolerance is relative because the total grows
// with the number and weight of the households.
TEST(Likelihood, EqualsTheModelsSharesHouseholdByHousehold)
{
    for (const likelihood_case& c : likelihood_cases) {
        SCOPED_TRACE(c.name);
        const fixture f = make_fixture(c.daypart, c.t, c.q);
        const std::vector<double> x = point_of(f);
        const double direct = loglik_from_demand(f, x, c.daypart);
        EXPECT_NEAR(evaluate(f.problem, x).loglik, direct, 1e-11 * std::fabs(direct));
    }
}

// Differences of the log-likelihood check the score, and differences of the score check the
// information. A mistake in the score would thus show up against the log-likelihood first.
TEST(Likelihood, ScoreAndInformationAreCentralDifferences)
{
    for (const likelihood_case& c : likelihood_cases) {
        SCOPED_TRACE(c.name);
        const fixture f = make_fixture(c.daypart, c.t, c.q);
        const std::vector<double> x = point_of(f);
        const evaluation at = evaluate(f.problem, x);
        const std::size_t P = x.size();
        const double h = 1e-5;
        double largest = 0;
        // The tolerance for the information is set by the largest entry of the matrix. Entries
        // that are zero or tiny would otherwise be held to less than the rounding error of the
        // differences.
        for (double v : at.info) largest = std::max(largest, std::fabs(v));
        for (std::size_t j = 0; j < P; ++j) {
            std::vector<double> up = x, down = x;
            up[j] += h;
            down[j] -= h;
            // One pair of evaluations serves both checks for parameter j: the two log-likelihoods
            // give entry j of the score, the two gradients give the whole column j of the
            // information.
            const evaluation a = evaluate(f.problem, up), b = evaluate(f.problem, down);
            EXPECT_NEAR(at.gradient[j], (a.loglik - b.loglik) / (2 * h), 1e-6 * (1 + std::fabs(at.gradient[j])))
                << "parameter " << j;
            // The information is minus the derivative of the score at this very sample and not an
            // expected value, hence the sign, and it must hold where types are unrecorded too.
            for (std::size_t i = 0; i < P; ++i)
                EXPECT_NEAR(-at.info[i + P * j], (a.gradient[i] - b.gradient[i]) / (2 * h), 1e-6 * largest)
                    << "entry " << i << ", " << j;
        }
    }
}

TEST(Likelihood, MeatAddsEachHouseholdsSquaredScore)
{
    // Each household alone in a market of its own gives its score; the meat of
    // all of them together is the sum of w^2 s s'.
    for (const likelihood_case& c : likelihood_cases) {
        if (c.q == quality_form::per_paper) continue;
        SCOPED_TRACE(c.name);
        fixture f = make_fixture(c.daypart, c.t, c.q, {3}, 12);
        const std::vector<double> x = point_of(f);
        const evaluation all = evaluate(f.problem, x);
        const std::size_t P = x.size();
        std::vector<double> meat(P * P, 0.0);
        for (int h = 0; h < 12; ++h) {
            // Built afresh for each household, since a copy of f would have a problem that still
            // points into f's vectors. Equal arguments reproduce the same 12 households.
            fixture one = make_fixture(c.daypart, c.t, c.q, {3}, 12);
            standin::run([&] {
                // Regroups household h alone over the front of the group arrays. With num_group
                // now 1, the entries behind it are no longer read as part of the market.
                one.market[0].num_group = group_households(3, &one.mask[0][h], &one.type[0][h], &one.weight[0][h], 1,
                                                           one.group_set.data(), one.group_type.data(),
                                                           one.group_weight.data(), one.group_weight2.data());
            });
            const evaluation e = evaluate(one.problem, x);
            // The gradient of a lone household already carries its weight, w s, so the product of
            // two entries is the w^2 s s' wanted.
            for (std::size_t i = 0; i < P; ++i)
                for (std::size_t j = 0; j < P; ++j) meat[i + P * j] += e.gradient[i] * e.gradient[j];
        }
        for (std::size_t e = 0; e < P * P; ++e) EXPECT_NEAR(all.meat[e], meat[e], 1e-9 * (1 + std::fabs(meat[e])));
    }
}

TEST(Likelihood, HouseholdsOfOneSetAndTypeFormOneGroup)
{
    // Households 0 and 2 agree in set and type, and so do 1 and 5. Household 4 reads the same set
    // as 0 and 2 but has no recorded type, so it stays apart: four groups from six households.
    const double mask[] = {3, 1, 3, 0, 3, 1};
    const double type[] = {1, 0, 1, NAN, NAN, 0};
    const double weight[] = {1, 2, 0.5, 1, 4, 1};
    int32_t set[6];
    int8_t t[6];
    double w[6], w2[6];
    int64_t groups = 0;
    standin::run([&] { groups = group_households(2, mask, type, weight, 6, set, t, w, w2); });
    ASSERT_EQ(groups, 4);
    // Sets in the enumeration order: {} 0, {0} 1, {1} 2, {0, 1} 3; mask 1 is paper 1 alone.
    EXPECT_EQ(set[0], 0);
    EXPECT_EQ(t[0], type_not_recorded);
    EXPECT_EQ(set[1], 2);
    EXPECT_EQ(t[1], 0);
    EXPECT_EQ(w[1], 3);
    // The second weight is the sum of the squares, 2^2 + 1^2 = 5, and not the square of the sum,
    // 9. The meat needs it, because it adds up squared scores of single households.
    EXPECT_EQ(w2[1], 5);
    EXPECT_EQ(set[2], 3);
    EXPECT_EQ(t[2], 1);
    EXPECT_EQ(w[2], 1.5);
    EXPECT_EQ(set[3], 3);
    EXPECT_EQ(t[3], type_not_recorded);
    EXPECT_EQ(w2[3], 16);
}

// ---- Arrowhead matrices.

struct arrowhead_fixture {
    // local_start begins at the number of commons and block_start at 0; both have one entry more
    // than there are markets, so each market's range ends where the next begins.
    std::vector<int64_t> local_start, block_start;
    std::vector<double> block, common, dense;
    arrowhead a{};
};

// c commons and blocks of these sizes, positive definite: dense B B' + I.
arrowhead_fixture make_arrowhead(int32_t c, const std::vector<int32_t>& locals)
{
    // For 3 commons and locals 2, 0, 4, 1 the blocks have order 5, 3, 7 and 4. local_start becomes
    // 3, 5, 5, 9, 10 and block_start 0, 25, 34, 83, 99.
    arrowhead_fixture f;
    const int64_t M = static_cast<int64_t>(locals.size());
    f.local_start.push_back(c);
    f.block_start.push_back(0);
    for (int64_t m = 0; m < M; ++m) {
        f.local_start.push_back(f.local_start.back() + locals[m]);
        const int64_t K = c + locals[m];
        f.block_start.push_back(f.block_start.back() + K * K);
    }
    const int64_t P = f.local_start.back();
    f.dense.assign(P * P, 0.0);
    f.block.assign(f.block_start.back(), 0.0);
    f.common.assign(c * c, 0.0);
    for (int64_t m = 0; m < M; ++m) {
        const int32_t K = c + locals[m];
        std::vector<double> g(static_cast<std::size_t>(K * K));
        for (int32_t e = 0; e < K * K; ++e) g[e] = std::sin(1.0 + e + 7.0 * m);
        auto at = [&](int32_t i) { return i < c ? int64_t{i} : f.local_start[m] + (i - c); };
        for (int32_t i = 0; i < K; ++i)
            for (int32_t j = 0; j < K; ++j) {
                // The identity added to g g' keeps the eigenvalues of each block at 1 or above, so
                // a block is positive definite whatever the sines give, and the sum over markets
                // is as well.
                double s = i == j ? 1.0 : 0.0;
                for (int32_t r = 0; r < K; ++r) s += g[i + K * r] * g[j + K * r];
                f.block[f.block_start[m] + i + K * j] = s;
                f.dense[at(i) + P * at(j)] += s;
                // The leading c x c corners are summed over the markets into common, the corner of
                // the whole matrix. Each block also keeps its own share of that corner, so the two
                // must not be added together.
                if (i < c && j < c) f.common[i + c * j] += s;
            }
    }
    f.a = arrowhead{c, M, f.local_start.data(), f.block.data(), f.block_start.data(), f.common.data()};
    return f;
}

// Dense Gaussian elimination with partial pivoting: A x = b.
std::vector<double> dense_solve(std::vector<double> A, std::vector<double> b)
{
    // Both arguments are taken by value because the elimination overwrites them. The matrix is
    // stored by column and must be nonsingular, as the pivots are divided by without a check.
    const std::size_t n = b.size();
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t p = k;
        for (std::size_t i = k + 1; i < n; ++i)
            if (std::fabs(A[i + n * k]) > std::fabs(A[p + n * k])) p = i;
        for (std::size_t j = 0; j < n; ++j) std::swap(A[k + n * j], A[p + n * j]);
        std::swap(b[k], b[p]);
        for (std::size_t i = k + 1; i < n; ++i) {
            // The factor is kept in l before the row is updated, since the first pass, j = k,
            // overwrites the entry it was computed from.
            const double l = A[i + n * k] / A[k + n * k];
            for (std::size_t j = k; j < n; ++j) A[i + n * j] -= l * A[k + n * j];
            b[i] -= l * b[k];
        }
    }
    std::vector<double> x(n);
    // The index is unsigned, so the test and the decrement are joined: the body sees n - 1 down to
    // 0, and the loop ends before a wrapped value is used.
    for (std::size_t i = n; i-- > 0;) {
        double s = b[i];
        for (std::size_t j = i + 1; j < n; ++j) s -= A[i + n * j] * x[j];
        x[i] = s / A[i + n * i];
    }
    return x;
}

TEST(Arrowhead, SolvesAndMultipliesAsTheDenseMatrix)
{
    // The shapes cover the edges of the layout: a market without locals among others that have
    // them, a single market, commons alone, and no commons at all, where the matrix is block
    // diagonal.
    for (const auto& shape : std::vector<std::pair<int32_t, std::vector<int32_t>>>{
             {3, {2, 0, 4, 1}}, {1, {3}}, {4, {0, 0}}, {0, {2, 3}}}) {
        arrowhead_fixture f = make_arrowhead(shape.first, shape.second);
        const int64_t P = arrowhead_size(f.a);
        std::vector<double> rhs(P);
        for (int64_t i = 0; i < P; ++i) rhs[i] = std::cos(0.3 * i);
        const double lambda = 0.7;
        std::vector<double> scale(P), shifted = f.dense;
        for (int64_t i = 0; i < P; ++i) {
            scale[i] = 1 + 0.1 * i;
            // The factorisation gets the shift as lambda and scale, the dense matrix gets it added
            // to its diagonal. The uneven scale tells entries apart: row 3 is raised by 0.7 * 1.3
            // = 0.91.
            shifted[i + P * i] += lambda * scale[i];
        }
        std::vector<double> x(P), y(P);
        standin::run([&] {
            arrowhead_factor fac{};
            allocate_arrowhead_factor(f.a, fac);
            ASSERT_TRUE(factor_arrowhead(f.a, lambda, scale.data(), pivot_tolerance, fac));
            solve_arrowhead(fac, rhs.data(), x.data());
            // Multiplies by the matrix without the shift, which is why y is compared with f.dense
            // below and x with the solution for shifted.
            multiply_arrowhead(f.a, rhs.data(), y.data());
            free_arrowhead_factor(fac);
        });
        const std::vector<double> want = dense_solve(shifted, rhs);
        for (int64_t i = 0; i < P; ++i) {
            EXPECT_NEAR(x[i], want[i], 1e-12 * (1 + std::fabs(want[i])));
            double s = 0;
            for (int64_t j = 0; j < P; ++j) s += f.dense[i + P * j] * rhs[j];
            EXPECT_NEAR(y[i], s, 1e-12 * (1 + std::fabs(s)));
        }
    }
}

TEST(Arrowhead, NotPositiveDefiniteIsTold)
{
    arrowhead_fixture f = make_arrowhead(2, {2, 3});
    // f.a points at this vector, so the change reaches the factorisation although f.a was set up
    // earlier. The blocks of the locals remain positive definite; eliminating them can only lower
    // the -5 further, so the failure has to come from the commons.
    f.common[0] = -5;  // a negative pivot among the commons
    bool definite = true;
    standin::run([&] {
        arrowhead_factor fac{};
        allocate_arrowhead_factor(f.a, fac);
        definite = factor_arrowhead(f.a, 0.0, nullptr, pivot_tolerance, fac);
        free_arrowhead_factor(fac);
    });
    EXPECT_FALSE(definite);
}

// ---- Identification.

std::vector<uint8_t> undetermined(const fixture& f)
{
    // Follows the order the arrowhead needs: each market's slots first, then add_up_markets for
    // the common corner, then the factorisation inside the test. The result has one byte per entry
    // of x, 1 for a parameter the data leave open.
    const estimation_problem& p = f.problem;
    const int64_t M = p.num_market;
    std::vector<int64_t> score_start(M + 1), info_start(M + 1);
    slot_layout(p, score_start.data(), info_start.data());
    std::vector<double> loglik(M), score(score_start[M]), info(info_start[M]), gradient(p.local_start[M]),
        common(p.num_common * p.num_common);
    const std::vector<double> x = point_of(f);
    // The null stands in the place of the meat, which this test does not need.
    const market_slots slots{loglik.data(), score.data(), info.data(), nullptr, score_start.data(), info_start.data()};
    std::vector<uint8_t> dropped(p.local_start[M]);
    standin::run([&] {
        for (int64_t k = 0; k < M; ++k) ASSERT_EQ(market_likelihood(p, k, x.data(), slots), work_status::complete);
        double total;
        add_up_markets(p, slots, &total, gradient.data(), common.data(), nullptr, nullptr);
        // The markets' information slots serve directly as the arrowhead's blocks, with info_start
        // as block_start: both use K x K blocks, commons first.
        const arrowhead a{p.num_common, M, p.local_start, info.data(), info_start.data(), common.data()};
        arrowhead_factor fac{};
        allocate_arrowhead_factor(a, fac);
        (void)undetermined_parameters(a, 1e-10, 1e-12, fac, dropped.data());
        free_arrowhead_factor(fac);
    });
    return dropped;
}

TEST(Identification, NamesWhatTheDataLeaveOpen)
{
    {
        SCOPED_TRACE("every parameter determined");
        const fixture f = make_fixture(false, types::known, quality_form::parametric, {2, 3, 4}, 60);
        for (uint8_t d : undetermined(f)) EXPECT_EQ(d, 0);
    }
    {
        SCOPED_TRACE("one affiliation everywhere: gamma_diff, and beta_1 and beta_3 as beta_0 and beta_2");
        const fixture f = make_fixture(false, types::known, quality_form::parametric, {2, 3, 4}, 60, true);
        const std::vector<uint8_t> d = undetermined(f);
        for (std::size_t j = 0; j < d.size(); ++j) {
            const int32_t s = f.common_slot[j];
            // With tau = 1 for all papers, beta_1 tau equals a constant like beta_0, and beta_3
            // tau h equals beta_2 h. Of each such pair the one later in common_slot is marked and
            // the earlier one kept. gamma_diff is marked on its own, for want of a pair with
            // different affiliations.
            EXPECT_EQ(d[j], s == par_gamma_diff || s == par_beta_1 || s == par_beta_3 ? 1 : 0) << "slot " << s;
        }
    }
    {
        SCOPED_TRACE("per-paper qualities with beta_0 free: beta_0");
        fixture f = make_fixture(false, types::known, quality_form::per_paper, {2, 3}, 60);
        // Adding a constant to all qualities has the same effect as raising beta_0, so the data
        // cannot separate them. The new slot goes last among the commons, and it is the common
        // parameter that must be marked, not a quality.
        f.common_slot.push_back(par_beta_0);
        f.problem.num_common = static_cast<int32_t>(f.common_slot.size());
        // Read again because push_back may have moved the vector's buffer.
        f.problem.common_slot = f.common_slot.data();
        // One more common parameter shifts all local ranges by one: 4, 6, 9 becomes 5, 7, 10, and
        // beta_0 sits at index 4.
        for (auto& s : f.local_start) ++s;
        const std::vector<uint8_t> d = undetermined(f);
        for (std::size_t j = 0; j < d.size(); ++j) EXPECT_EQ(d[j], j == f.common_slot.size() - 1 ? 1 : 0) << j;
    }
}

// ---- The maximiser.

struct oracle_store {
    // Backs a likelihood_oracle with memory. There are two full sets of buffers, so the values at
    // one point survive while another point is evaluated into the other set. The commons, gradient
    // and blocks are reached through o->state, which points into these vectors.
    const estimation_problem* p;
    likelihood_oracle* o;
    std::vector<int64_t> score_start, info_start;
    std::vector<double> loglik[2], score[2], info[2], gradient[2], common[2];
};

work_status evaluate_store(void* context, const double* x, int buffer)
{
    // The context is the store that maximize put into the oracle; the buffer number picks the set
    // of arrays to overwrite.
    oracle_store& s = *static_cast<oracle_store*>(context);
    const market_slots slots{s.loglik[buffer].data(), s.score[buffer].data(), s.info[buffer].data(), nullptr,
                             s.score_start.data(), s.info_start.data()};
    for (int64_t k = 0; k < s.p->num_market; ++k)
        if (market_likelihood(*s.p, k, x, slots) == work_status::interrupted) return work_status::interrupted;
    // The gradient and common corner land in the arrays that state[buffer] already points to, so
    // only the total has to be written into the state itself. It must come after all markets,
    // whose slots it sums.
    add_up_markets(*s.p, slots, &s.o->state[buffer].loglik, s.gradient[buffer].data(), s.common[buffer].data(),
                   nullptr, nullptr);
    return work_status::complete;
}

// Runs maximize_likelihood on a fixture, starting from x and leaving the final point in x. The
// store and the oracle refer to each other, so both live here until the run is over.
maximize_result maximize(const fixture& f, std::vector<double>& x, int32_t iterations)
{
    const estimation_problem& p = f.problem;
    const int64_t M = p.num_market;
    likelihood_oracle o{};
    oracle_store s;
    s.p = &p;
    s.o = &o;
    s.score_start.resize(M + 1);
    s.info_start.resize(M + 1);
    slot_layout(p, s.score_start.data(), s.info_start.data());
    o.context = &s;
    o.evaluate = evaluate_store;
    const int64_t P = p.local_start[M];
    // The vectors get their final size before their addresses go into the state; resizing them
    // afterwards would leave the oracle with stale pointers.
    for (int b = 0; b < 2; ++b) {
        s.loglik[b].resize(M);
        s.score[b].resize(s.score_start[M]);
        s.info[b].resize(s.info_start[M]);
        s.gradient[b].resize(P);
        s.common[b].resize(p.num_common * p.num_common);
        o.state[b].gradient = s.gradient[b].data();
        o.state[b].info = arrowhead{p.num_common, M, p.local_start, s.info[b].data(), s.info_start.data(),
                                    s.common[b].data()};
    }
    // Infinite bounds on both sides leave all parameters unconstrained.
    std::vector<double> lower(P, -INFINITY), upper(P, INFINITY), work(maximize_work_doubles(P));
    const maximize_options opt{iterations, 1e-8, lower.data(), upper.data()};
    maximize_result r{};
    const auto run = standin::run([&] {
        arrowhead_factor fac{};
        allocate_arrowhead_factor(o.state[0].info, fac);
        ASSERT_EQ(maximize_likelihood(o, x.data(), opt, fac, work.data(), r), work_status::complete);
        free_arrowhead_factor(fac);
    });
    EXPECT_TRUE(run.faults.empty());
    return r;
}

TEST(Maximize, VerdictsComeFromThePoint)
{
    {
        SCOPED_TRACE("a concave likelihood: a verified maximum with a vanishing gradient");
        // With recorded types and parametric qualities the log-share of a set is linear in the
        // parameters minus a log-sum of exponentials, hence concave. The gradient is computed
        // again at the returned x, so the verdict is checked apart from what the maximiser
        // reports.
        const fixture f = make_fixture(true, types::known, quality_form::parametric, {2, 3, 4}, 80);
        std::vector<double> x = point_of(f);
        const maximize_result r = maximize(f, x, 100);
        EXPECT_EQ(r.exit_flag, exit_verified);
        EXPECT_LE(r.newton_norm, 1e-8);
        const evaluation e = evaluate(f.problem, x);
        for (double g : e.gradient) EXPECT_NEAR(g, 0, 1e-6);
    }
    {
        SCOPED_TRACE("no step allowed: the iteration limit");
        const fixture f = make_fixture(false, types::mixed, quality_form::per_paper, {2, 3}, 80);
        std::vector<double> x = point_of(f);
        EXPECT_EQ(maximize(f, x, 0).exit_flag, exit_limit);
    }
    {
        SCOPED_TRACE("a flat direction kept: not a verified maximum");
        // The affiliation data of the identification test, with nothing dropped. The likelihood is
        // constant along some directions, so even where the gradient vanishes the information is
        // singular and the point cannot be called verified.
        const fixture f = make_fixture(false, types::known, quality_form::parametric, {2, 3, 4}, 80, true);
        std::vector<double> x = point_of(f);
        EXPECT_EQ(maximize(f, x, 100).exit_flag, exit_not_maximum);
    }
}

// ---- Draws.

TEST(Draws, AreTheDocumentedSplitMixComposition)
{
    // SplitMix64 from state 0 gives 0xe220a8397b1dcdaf, then 0x6e789e6aa1b965f4.
    EXPECT_EQ(splitmix64_step(0), 0xe220a8397b1dcdafULL);
    // The argument is the state after one step from 0. The function adds the increment before
    // mixing, so this yields the second output of the sequence.
    EXPECT_EQ(splitmix64_step(0x9e3779b97f4a7c15ULL), 0x6e789e6aa1b965f4ULL);
    for (uint64_t seed : {0ULL, 1ULL, 9007199254740992ULL}) {
        // Each counter is xored in between two steps, so its position matters as well as its
        // value: (4, 17, 2) and (17, 4, 2) pass through different states.
        const uint64_t want = splitmix64_step(splitmix64_step(splitmix64_step(splitmix64_step(seed) ^ 4) ^ 17) ^ 2);
        EXPECT_EQ(counter_bits(seed, 4, 17, 2), want);
        // The top 53 bits fit a double exactly and give a value from 0 to 1 - 2^-53. Because 1
        // cannot occur, scaling by a count and rounding down stays within range.
        EXPECT_EQ(counter_uniform(seed, 4, 17, 2), static_cast<double>(want >> 11) * 0x1.0p-53);
    }
}

TEST(Draws, FollowTheModelsProbabilities)
{
    // 3 papers, 200000 households: each set's count within 4.5 standard deviations.
    const int64_t H = 200000;
    std::vector<double> type(H), mask(H), share(3), co(9), reach(1);
    std::vector<double> price{0.3, 0.2, 0.25}, tau{0, 1, 1}, quality{0.4, 0.1, -0.2};
    plain_market m{};
    m.price = price.data();
    m.tau = tau.data();
    m.quality = quality.data();
    m.beta_0 = -0.5;
    m.alpha = 2;
    m.beta_1 = -0.3;
    m.beta_2 = 0.4;
    m.beta_3 = 0.8;
    m.gamma_same = 0.9;
    m.gamma_diff = 0.4;
    m.rho = 0.4;
    m.num_paper = 3;
    m.num_bundle = 8;
    std::vector<double> probability(16);
    standin::run([&] {
        ASSERT_EQ(simulate_market(m, 5, 0, 0.5, simulated_market{H, type.data(), mask.data(), share.data(), co.data(),
                                                                    reach.data()}),
                  work_status::complete);
        std::vector<int32_t> masks(8);
        std::vector<double> mean(6), utility(16), s(24), S(9);
        ASSERT_EQ(build_bundle_masks(3, masks.data()), work_status::complete);
        demand_result d{S.data(), s.data(), 0, 0};
        ASSERT_EQ(compute_demand(m, masks.data(), mean.data(), utility.data(), d), work_status::complete);
        for (int b = 0; b < 8; ++b) {
            // s holds three columns of 8: type 0, type 1 and the mixture from 16 on. It is ordered
            // by the enumeration of sets, the simulated households by mask, hence the translation.
            probability[masks[b]] = s[b + 16];  // the mix, by mask
            probability[8 + masks[b]] = s[b];    // type 0, by mask
        }
        // These are exact model values and not frequencies among the drawn households, which is
        // why they agree to rounding and not to sampling error.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(share[i], S[i + 6], 1e-14);
        EXPECT_NEAR(reach[0], d.reach, 1e-14);
    });
    std::vector<double> count(8, 0.0), type0(8, 0.0);
    int64_t recorded = 0, zeros = 0;
    for (int64_t h = 0; h < H; ++h) {
        count[static_cast<int>(mask[h])] += 1;
        if (!std::isnan(type[h])) {
            ++recorded;
            // NAN fails this comparison anyway, but recorded types are counted apart because they
            // are the base for the share of type 0 checked below.
            if (type[h] == 0) {
                ++zeros;
                type0[static_cast<int>(mask[h])] += 1;
            }
        }
    }
    for (int b = 0; b < 8; ++b) {
        const double p = probability[b];
        // A count is binomial with variance H p (1 - p). For p = 0.1 that allows about 604 around
        // 20000, since 4.5 * sqrt(18000) is about 604.
        EXPECT_NEAR(count[b], H * p, 4.5 * std::sqrt(H * p * (1 - p))) << "set " << b;
        const double q = probability[8 + b];
        // Given the number of recorded type 0 households, the count of each set among them is
        // binomial with that type's own share, so zeros takes the place of H.
        EXPECT_NEAR(type0[b], zeros * q, 4.5 * std::sqrt(zeros * q * (1 - q))) << "set " << b << " of type 0";
    }
    EXPECT_NEAR(static_cast<double>(recorded), 0.5 * H, 4.5 * std::sqrt(0.25 * H));
    // The share of type 0 is 1 - rho = 0.6, with variance 0.6 * 0.4 = 0.24 per recorded household.
    EXPECT_NEAR(static_cast<double>(zeros), 0.6 * recorded, 4.5 * std::sqrt(0.24 * recorded));
}

}  // namespace

namespace {

// invert asks for qualities solved from the tabulated shares in place of parametric ones;
// households keeps the grouped households in the objective beside the tabulations.
struct readership_case {
    const char* name;
    bool daypart;
    bool invert;
    bool households;
};

const readership_case readership_cases[] = {
    {"plain, parametric, tabulations alone", false, false, false},
    {"plain, inverted, tabulations alone", false, true, false},
    {"plain, inverted, with households", false, true, true},
    {"time of day, parametric, with households", true, false, true},
    {"time of day, inverted, tabulations alone", true, true, false},
};

// Shares, reach and co-readership (n x n) of market k at x, from its
// reading-set probabilities mixed by rho.
void tabulate(const estimation_problem& p, int64_t k, const std::vector<double>& x, std::vector<double>& out)
{
    // The output holds n shares, the reach, then the n x n co-readership by column. With
    // probabilities 0.4 for no paper, 0.3 for paper 0, 0.1 for paper 1 and 0.2 for both, it is
    // 0.5, 0.3, 0.6, 0.5, 0.2, 0.2, 0.3.
    const int32_t n = p.market[k].num_paper, B = bundle_count(n);
    const double rho = p.market[k].rho;
    std::vector<double> prob(2 * B);
    std::vector<int32_t> masks(B);
    standin::run([&] {
        ASSERT_EQ(market_set_probabilities(p, k, x.data(), prob.data()), work_status::complete);
        ASSERT_EQ(build_bundle_masks(n, masks.data()), work_status::complete);
    });
    out.assign(static_cast<std::size_t>(n + 1 + n * n), 0.0);
    for (int32_t b = 0; b < B; ++b) {
        const double q = (1 - rho) * prob[b] + rho * prob[b + B];
        if (masks[b] != 0) out[n] += q;
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j)
                if (membership(masks[b], n, i) * membership(masks[b], n, j) != 0) out[n + 1 + i + n * j] += q;
    }
    // A paper read together with itself is simply read, so the diagonal of the co-readership
    // already holds the shares.
    for (int32_t i = 0; i < n; ++i) out[i] = out[n + 1 + i + n * i];
}

}  // namespace

TEST(Readership, GradientIsCentralDifferencesAndInversionHitsTheShares)
{
    for (const readership_case& c : readership_cases) {
        SCOPED_TRACE(c.name);
        fixture f = make_fixture(c.daypart, types::partly, c.invert ? quality_form::per_paper : quality_form::parametric,
                                 {1, 3, 4, 2}, 30);
        estimation_problem& p = f.problem;
        const int64_t M = p.num_market;
        for (int64_t k = 0; k <= M; ++k) f.local_start[k] = p.num_common;  // inverted: no qualities in x
        // Without groups the household part adds nothing, and the objective rests on the
        // tabulations alone.
        if (!c.households)
            for (auto& e : f.market) e.num_group = 0;
        // The tabulations at the fixture's point, then evaluated elsewhere.
        const std::vector<double> truth = point_of(f);
        // The outer vectors get their full length here and do not grow, so the pointers that rd
        // takes into their elements stay valid.
        std::vector<std::vector<double>> values(static_cast<std::size_t>(M)), weight(static_cast<std::size_t>(M));
        std::vector<readership_market> rd(static_cast<std::size_t>(M));
        for (int64_t k = 0; k < M; ++k) {
            const int32_t n = p.market[k].num_paper;
            tabulate(p, k, truth, values[k]);
            readership_market& r = rd[k];
            r.active = true;
            r.invert = c.invert;
            // One paper has no pair to tabulate. With two papers the reach already follows from
            // the rest, 0.5 + 0.3 - 0.2 = 0.6 in such a market, so it counts as a moment of its
            // own only from three papers on.
            r.use_co = n >= 2;
            r.use_reach = n >= 3;
            r.households = 300;
            r.share = values[k].data();
            r.reach = values[k][n];
            r.co = values[k].data() + n + 1;
            // The number of moments depends on the flags set above, so it can only be asked for
            // now. The weight matrix is then diagonal, 300, 330, 360 and so on, uneven so that
            // moments are not interchangeable.
            const int32_t m = moment_count(r, n);
            weight[k].assign(static_cast<std::size_t>(m * m), 0.0);
            for (int32_t i = 0; i < m; ++i) weight[k][i + m * i] = 300 * (1 + 0.1 * i);
            r.weight = weight[k].data();
        }
        p.readership = rd.data();
        const int32_t P = p.num_common;
        // The objective summed over the markets at x. A null gradient or quality skips that
        // output, which the difference quotients use.
        auto objective = [&](const std::vector<double>& x, std::vector<double>* gradient, std::vector<double>* quality) {
            std::vector<int64_t> score_start(M + 1), info_start(M + 1);
            slot_layout(p, score_start.data(), info_start.data());
            // Four quality places per market, enough for the largest one here; market k's begin at
            // 4k.
            std::vector<double> loglik(M), score(score_start[M]), info(info_start[M]), q(4 * M);
            const market_slots slots{loglik.data(), score.data(), info.data(), nullptr, score_start.data(),
                                     info_start.data()};
            const auto run = standin::run([&] {
                for (int64_t k = 0; k < M; ++k) {
                    readership_out out{};
                    out.quality = q.data() + 4 * k;
                    ASSERT_EQ(market_readership(p, k, x.data(), slots, nullptr, out), work_status::complete);
                }
            });
            EXPECT_TRUE(run.faults.empty()) << (run.faults.empty() ? "" : run.faults[0]);
            double total = 0;
            if (gradient != nullptr) gradient->assign(P, 0.0);
            for (int64_t k = 0; k < M; ++k) {
                total += loglik[k];
                if (gradient != nullptr)
                    for (int32_t j = 0; j < P; ++j) (*gradient)[j] += score[score_start[k] + j];
            }
            if (quality != nullptr) *quality = q;
            return total;
        };
        std::vector<double> x = truth;
        // Moves the parameters by 0.03, 0.06 and 0.09 in turn, away from the point behind the
        // tabulations. At that point the moments would fit exactly and the gradient check would
        // say little.
        for (int32_t j = 0; j < P; ++j) x[j] += 0.03 * (1 + j % 3);
        std::vector<double> g, q;
        const double at = objective(x, &g, &q);
        EXPECT_TRUE(std::isfinite(at));
        const double h = 1e-6;
        for (int32_t j = 0; j < P; ++j) {
            std::vector<double> up = x, down = x;
            up[j] += h;
            down[j] -= h;
            // In the inverted cases each evaluation solves for the qualities again, so the
            // quotient includes their response to the parameter, and the analytic gradient must
            // include it too.
            EXPECT_NEAR(g[j], (objective(up, nullptr, nullptr) - objective(down, nullptr, nullptr)) / (2 * h),
                        1e-6 * (1 + std::fabs(g[j])))
                << "parameter " << j;
        }
        // Parametric qualities are not fitted to the shares, so there is nothing to check for
        // them.
        if (!c.invert) continue;
        // The inverted qualities give each market its tabulated shares.
        p.readership = nullptr;
        for (int64_t k = 0; k < M; ++k) {
            const int32_t n = p.market[k].num_paper;
            // q comes from the evaluation at x itself, as the shifted ones passed null. Writing it
            // into the paper array changes what the market's quality pointer sees, so tabulate now
            // uses the inverted qualities together with the parameters in x.
            for (int32_t i = 0; i < n; ++i) f.paper[k][i + 2 * n] = q[4 * k + i];
            std::vector<double> shares;
            tabulate(p, k, x, shares);
            for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(shares[i], values[k][i], 1e-13) << "market " << k;
        }
    }
}
