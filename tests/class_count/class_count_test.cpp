// Class counts against the enumeration of reading sets: demand against
// compute_demand, the pricing system against the moment system, in a table of
// markets of 1 to 16 papers that takes in the extremes (utilities over +-50,
// strongly negative and positive pair costs, one affiliation, tiny and
// near-total reach); the Jacobian against central differences of the
// conditions; solved equilibria against the moment system's; at 100 and 200
// papers, against the same polynomials evaluated in long double. Everything
// runs inside stand-in host calls, so leaks, aborts and foreign frees show as
// faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "model/class_count.h"
#include "model/demand.h"
#include "model/market.h"
#include "pricing/class_count_system.h"
#include "pricing/moment_system.h"
#include "pricing/revenue.h"
#include "solve/equilibrium.h"
#include "standin.h"
#include "tests/support/expectations.h"
#include "tests/support/test_markets.h"
#include "brute_force.h"
#include "polynomials.h"

namespace {

using vec = std::vector<double>;
using masks = std::vector<int32_t>;

// One market: model, size and the knobs that reach the extremes.
struct market_case {
    std::string name;
    bool daypart;
    int32_t num_paper;
    double spread = 0.4;        // qualities lie in [-spread, spread]
    double gamma_same = 0.9;
    double gamma_diff = 0.5;
    double gamma_same_me = 0.3;
    int affiliations = 2;       // 2: both; 1: every paper tau 1; 0: every paper tau 0
    double beta_0 = 0.8;        // sets the level of reach
    double rho = 0.4;
};

void PrintTo(const market_case& s, std::ostream* os) { *os << s.name; }

// The market of a case: the patterned market of the test support (both
// affiliations, both times of day), with the case's knobs.
template <class M>
struct test_market {
    market_inputs in;
    M m;
    // Views into the inputs, for the tests that change them.
    std::vector<double>& tau;
    std::vector<double>& morning;
    std::vector<double>& quality;

    explicit test_market(const market_case& c)
        : in(inputs_of<M>(c)), m(market_view<M>(in)), tau(in.tau), morning(in.morning), quality(in.quality)
    {
    }
    test_market(const test_market&) = delete;
    test_market& operator=(const test_market&) = delete;

    template <class Model> static market_inputs inputs_of(const market_case& c)
    {
        market_inputs in = patterned_market<Model>(c.num_paper, c.rho, 0);
        for (int32_t i = 0; i < c.num_paper; ++i) {
            if (c.affiliations != 2) in.tau[sz(i)] = c.affiliations;
            // Spread evenly over the range, in a scrambled order.
            const double u = std::fmod(0.6180339887498949 * (i + 1), 1.0);
            in.quality[sz(i)] = c.spread * (2 * u - 1);
        }
        Model probe = market_record<Model>(in);
        probe.beta_0 = c.beta_0;
        probe.gamma_same = c.gamma_same;
        probe.gamma_diff = c.gamma_diff;
        if constexpr (is_daypart<Model>) probe.gamma_same_me = c.gamma_same_me;
        in.theta = theta_back(probe);
        return in;
    }

    // theta from a record's parameters, in the host's order.
    template <class Model> static std::vector<double> theta_back(const Model& r)
    {
        market_parameters p;
        p.beta_0 = r.beta_0;
        p.alpha = r.alpha;
        p.beta_1 = r.beta_1;
        p.beta_2 = r.beta_2;
        p.beta_3 = r.beta_3;
        p.gamma_same = r.gamma_same;
        p.gamma_diff = r.gamma_diff;
        p.a_h = r.a_h;
        p.a_l = r.a_l;
        p.MC = r.MC;
        if constexpr (is_daypart<Model>) {
            p.beta_me = r.beta_me;
            p.gamma_same_me = r.gamma_same_me;
        }
        return theta_of<Model>(p);
    }
};

// What both methods report about demand.
struct demand_values {
    vec S;          // 3n
    vec empty;      // 3
    vec exclusive;  // 3n: s({i}, t) at i + n*t
    vec reach;      // 3
    vec affiliation_reach;  // 4: [a][h] at h + 2*a
    double total_readership = 0;
};

// The enumeration (inside a host call), with reach summed over the non-empty sets.
template <class M>
demand_values enumerated_demand(const M& m, const masks& bundle_mask)
{
    const int32_t n = m.num_paper, B = m.num_bundle;
    vec u(2 * sz(n)), v(2 * sz(B)), s(3 * sz(B)), S(3 * sz(n));
    demand_result d{S.data(), s.data(), 0, 0};
    EXPECT_EQ(compute_demand(m, bundle_mask.data(), u.data(), v.data(), d), work_status::complete);
    demand_values out;
    out.S = S;
    out.total_readership = d.total_readership;
    out.affiliation_reach.assign(4, 0.0);
    for (int32_t t = 0; t < 3; ++t) {
        out.empty.push_back(s[sz(B * t)]);
        double r = 0;
        for (int32_t b = 1; b < B; ++b) r += s[sz(b + B * t)];
        out.reach.push_back(r);
    }
    out.exclusive.resize(3 * sz(n));
    for (int32_t t = 0; t < 3; ++t)
        for (int32_t i = 0; i < n; ++i) out.exclusive[sz(i + n * t)] = s[sz(i + 1 + B * t)];
    for (int32_t b = 1; b < B; ++b) {
        double c[2] = {0, 0};
        for (int32_t j = 0; j < n; ++j) c[m.tau[j] != 0.0 ? 1 : 0] += membership(bundle_mask[sz(b)], n, j);
        for (int a = 0; a < 2; ++a)
            if (c[a] > 0)
                for (int h = 0; h < 2; ++h) out.affiliation_reach[sz(h + 2 * a)] += s[sz(b + B * h)];
    }
    return out;
}

template <class M>
demand_values class_count_values(const M& m, class_count_workspace& w, demand_result& d)
{
    const int32_t n = m.num_paper;
    class_count_demand(m, w, d);
    demand_values out;
    out.S.assign(d.paper_share, d.paper_share + 3 * n);
    for (int32_t t = 0; t < 3; ++t) {
        out.empty.push_back(d.bundle_share[(n + 1) * t]);
        for (int32_t i = 0; i < n; ++i) out.exclusive.push_back(d.bundle_share[i + 1 + (n + 1) * t]);
    }
    out.reach = {w.reach[0], w.reach[1], d.reach};
    out.affiliation_reach = {w.affiliation_reach[0][0], w.affiliation_reach[0][1], w.affiliation_reach[1][0],
                             w.affiliation_reach[1][1]};
    out.total_readership = d.total_readership;
    return out;
}

// Arrays of a pricing system: entries relative to their own size, entries
// below 1% of the array's largest absolutely (to tol times 1% of it: the
// conditions near their roots and the cross responses are differences of terms
// of the array's size), and an array that is zero to the reference's rounding
// (dA of a one-paper market) to tol times zero_floor.
void expect_close_array(const std::string& what, const vec& got, const vec& want, double tol,
                        double zero_floor = 1e-20)
{
    if (std::getenv("CC_DIAG")) {
        const double scale = largest_magnitude(want);
        double err = 0;
        for (std::size_t e = 0; e < want.size(); ++e)
            err = std::max(err, std::abs(got[e] - want[e]) / std::max({std::abs(want[e]), 1e-2 * scale, zero_floor}));
        std::printf("DIAG %-16s %.2e\n", what.c_str(), err);
        return;
    }
    expect_close(what, got, want, tol, std::max(1e-2 * largest_magnitude(want), zero_floor));
}

masks bundle_masks_for(int32_t n)
{
    masks x(sz(bundle_count(n)), 0);
    expect_clean(standin::run([&] { EXPECT_EQ(build_bundle_masks(n, x.data()), work_status::complete); }));
    return x;
}

// ---------------------------------------------------------------------------
// The table of markets.

// Both models, n = 1 .. 16, ordinary parameters.
std::vector<market_case> ordinary_markets()
{
    std::vector<market_case> t;
    for (bool daypart : {false, true})
        for (int32_t n = 1; n <= 16; ++n)
            t.push_back({std::string(daypart ? "daypart" : "plain") + "_n" + std::to_string(n), daypart, n});
    return t;
}

// The extremes, both models, at the given sizes.
std::vector<market_case> extreme_markets(std::vector<int32_t> sizes)
{
    std::vector<market_case> t;
    for (bool daypart : {false, true}) {
        const std::string model = daypart ? "daypart" : "plain";
        for (int32_t n : sizes) {
            const std::string size = "_n" + std::to_string(n);
            market_case s{model + "_wide_utilities" + size, daypart, n};
            s.spread = 50;
            t.push_back(s);
            s = {model + "_wide_utilities_complements" + size, daypart, n};
            s.spread = 50;
            s.gamma_same = -3;
            s.gamma_diff = -2;
            s.gamma_same_me = -1;
            t.push_back(s);
            s = {model + "_complements" + size, daypart, n};
            s.gamma_same = -2.5;
            s.gamma_diff = -1.5;
            s.gamma_same_me = -0.5;
            t.push_back(s);
            s = {model + "_costly_pairs" + size, daypart, n};
            s.gamma_same = 12;
            s.gamma_diff = 9;
            s.gamma_same_me = 6;
            t.push_back(s);
            s = {model + "_one_affiliation" + size, daypart, n};
            s.affiliations = 1;
            t.push_back(s);
            s = {model + "_only_affiliation_zero" + size, daypart, n};
            s.affiliations = 0;
            s.gamma_same = -1;
            t.push_back(s);
            s = {model + "_tiny_reach" + size, daypart, n};
            s.beta_0 = -30;
            t.push_back(s);
            s = {model + "_near_total_reach" + size, daypart, n};
            s.beta_0 = 12;
            s.gamma_same = 0.2;
            s.gamma_diff = 0.1;
            s.gamma_same_me = 0.05;
            t.push_back(s);
            s = {model + "_one_type" + size, daypart, n};
            s.rho = 1;
            t.push_back(s);
        }
    }
    return t;
}

std::vector<market_case> joined(std::vector<market_case> a, const std::vector<market_case>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string case_name(const testing::TestParamInfo<market_case>& info) { return info.param.name; }

// ---------------------------------------------------------------------------
// Demand.

template <class M>
void check_demand(const market_case& c)
{
    test_market<M> t(c);
    const masks x = bundle_masks_for(c.num_paper);
    const int32_t n = c.num_paper;
    expect_clean(standin::run([&] {
        const demand_values want = enumerated_demand(t.m, x);
        class_count_workspace w{};
        allocate_class_count_workspace(t.m, w);
        vec S(3 * sz(n)), s(3 * sz(n + 1));
        demand_result d{S.data(), s.data(), 0, 0};
        const demand_values got = class_count_values(t.m, w, d);
        free_class_count_workspace(w);
        // Every share is a sum of positive terms in both methods: relative
        // agreement down to the smallest normal numbers.
        const double tol = 1e-12, floor = 1e-290;
        expect_close("paper_share", got.S, want.S, tol, floor);
        expect_close("empty_share", got.empty, want.empty, tol, floor);
        expect_close("exclusive_share", got.exclusive, want.exclusive, tol, floor);
        expect_close("reach", got.reach, want.reach, tol, floor);
        expect_close("affiliation_reach", got.affiliation_reach, want.affiliation_reach, tol, floor);
        expect_close("total_readership", {got.total_readership}, {want.total_readership}, tol, floor);
    }));
}

class ClassCountDemand : public testing::TestWithParam<market_case> {};

TEST_P(ClassCountDemand, EqualsTheEnumeration)
{
    if (GetParam().daypart)
        check_demand<daypart_market>(GetParam());
    else
        check_demand<plain_market>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Markets, ClassCountDemand,
                         testing::ValuesIn(joined(ordinary_markets(), extreme_markets({9, 16}))), case_name);

// ---------------------------------------------------------------------------
// The pricing system, all four regimes.

struct system_values {
    vec F, J, dS, dA;
};

// Every double of [p, p + count) set to NaN: a read of an array that an
// evaluation did not write then shows in its results.
void poison(double* p, int32_t count) { std::fill(p, p + count, NAN); }

// Demand, advertising prices and the moment system at the market's prices
// (inside a host call); with_jacobian false gives the conditions alone, from a
// workspace whose second-order arrays hold NaN.
template <class M>
system_values moment_values(M m, const masks& bundle_mask, int32_t price_collusion, int32_t ad_collusion,
                            bool with_jacobian = true)
{
    const int32_t n = m.num_paper, B = m.num_bundle;
    m.flag_ad_collusion = ad_collusion;
    vec u(2 * sz(n)), v(2 * sz(B)), s(3 * sz(B)), S(3 * sz(n)), A(sz(n));
    demand_result d{S.data(), s.data(), 0, 0};
    EXPECT_EQ(compute_demand(m, bundle_mask.data(), u.data(), v.data(), d), work_status::complete);
    compute_ad_price(m, d, A.data());
    moment_workspace w{};
    allocate_moment_workspace(m, bundle_mask.data(), v.data(), w);  // the moments share the utilities' storage, as in the driver
    for (double* a : {w.d2_paper_share, w.d2_ad_price}) poison(a, n * n * n);
    for (double* a : {w.d2_empty_share, w.d2_total_readership}) poison(a, n * n);
    system_values out{vec(sz(n)), vec(sz(n * n)), {}, {}};
    EXPECT_EQ(moment_pricing_system(m, d, A.data(), price_collusion, w, out.F.data(),
                                    with_jacobian ? out.J.data() : nullptr, with_jacobian),
              work_status::complete);
    out.dS.assign(w.d_paper_share, w.d_paper_share + n * n);
    out.dA.assign(w.d_ad_price, w.d_ad_price + n * n);
    free_moment_workspace(w);
    return out;
}

// The same by class counts; the record passed to compute_ad_price holds n + 1
// sets. Conditions alone from a system whose every array holds NaN beforehand.
template <class M>
system_values class_count_system_values(M m, int32_t price_collusion, int32_t ad_collusion,
                                        bool with_jacobian = true)
{
    const int32_t n = m.num_paper;
    m.flag_ad_collusion = ad_collusion;
    m.num_bundle = n + 1;
    vec s(3 * sz(n + 1)), S(3 * sz(n)), A(sz(n));
    demand_result d{S.data(), s.data(), 0, 0};
    class_count_system w{};
    allocate_class_count_system(m, w);
    class_count_demand(m, w.counts, d);
    compute_ad_price(m, d, A.data());
    if (!with_jacobian) {
        int32_t size[4];
        class_sizes(m, size);
        const std::size_t bytes = class_count_system_bytes(n, class_total<M>, size) -
                                  class_count_workspace_bytes(n, class_total<M>, size);
        poison(w.block, static_cast<int32_t>(bytes / sizeof(double)));
    }
    system_values out{vec(sz(n)), vec(sz(n * n)), {}, {}};
    class_count_pricing_system(m, d, A.data(), price_collusion, w, out.F.data(),
                               with_jacobian ? out.J.data() : nullptr, with_jacobian);
    out.dS.assign(w.d_paper_share, w.d_paper_share + n * n);
    out.dA.assign(w.d_ad_price, w.d_ad_price + n * n);
    free_class_count_system(w);
    return out;
}

// Runs f(price_collusion, ad_collusion) in each of the four regimes, traced.
template <class F>
void in_every_regime(const F& f)
{
    for (int32_t pc : {0, 1}) {
        for (int32_t ac : {0, 1}) {
            SCOPED_TRACE(std::string(pc ? "joint prices" : "competitive prices") +
                         (ac ? ", one advertising price" : ", advertising prices per paper"));
            f(pc, ac);
        }
    }
}

template <class M>
void check_system(const market_case& c)
{
    test_market<M> t(c);
    const masks x = bundle_masks_for(c.num_paper);
    in_every_regime([&](int32_t pc, int32_t ac) {
        expect_clean(standin::run([&] {
            const system_values want = moment_values(t.m, x, pc, ac);
            const system_values got = class_count_system_values(t.m, pc, ac);
            // The moment system's own rounding (its covariances M2 - S S over
            // 2^n sets, its quotients) reaches 2e-11 here, as the comparison
            // with the binary128 reference below shows; one paper's dA, exactly
            // 0, it leaves at about 1e-16.
            const double tol = 1e-10;
            expect_close_array("d_paper_share", got.dS, want.dS, tol);
            expect_close_array("d_ad_price", got.dA, want.dA, tol, 1e-5);
            expect_close_array("price_foc", got.F, want.F, tol);
            expect_close_array("price_jacobian", got.J, want.J, tol);
        }));
    });
}

class ClassCountSystem : public testing::TestWithParam<market_case> {};

TEST_P(ClassCountSystem, EqualsTheMomentSystem)
{
    if (GetParam().daypart)
        check_system<daypart_market>(GetParam());
    else
        check_system<plain_market>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Markets, ClassCountSystem, testing::ValuesIn(ordinary_markets()), case_name);

// Same doubles, bit for bit.
void expect_same_bits(const char* what, const vec& got, const vec& want)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t k = 0; k < got.size(); ++k)
        EXPECT_EQ(std::memcmp(&got[k], &want[k], sizeof(double)), 0)
            << what << "[" << k << "]: " << got[k] << " against " << want[k];
}

// The diagonal of an n x n array.
vec diagonal_of(const vec& a, int32_t n)
{
    vec d(sz(n));
    for (int32_t i = 0; i < n; ++i) d[sz(i)] = a[sz(i + n * i)];
    return d;
}

// The conditions alone, as the solvers ask for them between Jacobians, are
// those of the whole evaluation to the last bit, with the first derivatives
// they are made from, in both systems and all four regimes. The class counts'
// competitive conditions with advertising prices per paper form only the
// diagonals of dS and dA, which are all they read.
template <class M>
void check_conditions_alone(const market_case& c)
{
    test_market<M> t(c);
    const masks x = bundle_masks_for(c.num_paper);
    const int32_t n = c.num_paper;
    in_every_regime([&](int32_t pc, int32_t ac) {
        expect_clean(standin::run([&] {
            const system_values moments = moment_values(t.m, x, pc, ac);
            const system_values moment_foc = moment_values(t.m, x, pc, ac, false);
            const system_values counts = class_count_system_values(t.m, pc, ac);
            system_values count_foc = class_count_system_values(t.m, pc, ac, false);
            system_values count_whole = counts;
            if (pc == 0 && ac == 0) {
                for (vec* a : {&count_foc.dS, &count_foc.dA, &count_whole.dS, &count_whole.dA})
                    *a = diagonal_of(*a, n);
            }
            using pair = std::tuple<const char*, const system_values*, const system_values*>;
            for (const auto& [name, got, want] :
                 {pair{"moments", &moment_foc, &moments}, pair{"class counts", &count_foc, &count_whole}}) {
                SCOPED_TRACE(name);
                expect_same_bits("price_foc", got->F, want->F);
                expect_same_bits("d_paper_share", got->dS, want->dS);
                expect_same_bits("d_ad_price", got->dA, want->dA);
            }
        }));
    });
}

class ConditionsAlone : public testing::TestWithParam<market_case> {};

TEST_P(ConditionsAlone, AreTheWholeEvaluationsToTheBit)
{
    if (GetParam().daypart)
        check_conditions_alone<daypart_market>(GetParam());
    else
        check_conditions_alone<plain_market>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Markets, ConditionsAlone, testing::ValuesIn(joined(ordinary_markets(), extreme_markets({9, 16}))),
                         case_name);

template <class F> vec to_double(const std::vector<F>& v)
{
    vec out;
    for (const F& x : v) out.push_back(static_cast<double>(x));
    return out;
}

template <class F, class M>
void check_against_brute_force(const market_case& c)
{
    test_market<M> t(c);
    const brute::moments<F> sums = brute::collect<F>(t.m);
    in_every_regime([&](int32_t pc, int32_t ac) {
        const brute::values<F> want = brute::pricing_system(t.m, sums, pc, ac);
        expect_clean(standin::run([&] {
            const system_values got = class_count_system_values(t.m, pc, ac);
            const double tol = 1e-12;
            expect_close_array("d_paper_share", got.dS, to_double(want.dS), tol);
            expect_close_array("d_ad_price", got.dA, to_double(want.dA), tol);
            expect_close_array("price_foc", got.F, to_double(want.F_), tol);
            expect_close_array("price_jacobian", got.J, to_double(want.J), tol);
        }));
    });
}

// binary128 where the market is small enough for it, long double above.
template <class M> void check_against_brute_force(const market_case& c)
{
    if (c.num_paper <= 12)
        check_against_brute_force<brute::wide, M>(c);
    else
        check_against_brute_force<long double, M>(c);
}

class BruteForce : public testing::TestWithParam<market_case> {};

TEST_P(BruteForce, ClassCountsAgree)
{
    if (GetParam().daypart)
        check_against_brute_force<daypart_market>(GetParam());
    else
        check_against_brute_force<plain_market>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Ordinary, BruteForce, testing::ValuesIn(ordinary_markets()), case_name);
INSTANTIATE_TEST_SUITE_P(Extremes, BruteForce, testing::ValuesIn(extreme_markets({9, 12})), case_name);

// ---------------------------------------------------------------------------
// The Jacobian against central differences of the conditions, class counts
// only, beyond the enumeration's sizes too.

template <class M>
void check_central_differences(const market_case& c)
{
    test_market<M> t(c);
    const int32_t n = c.num_paper;
    in_every_regime([&](int32_t pc, int32_t ac) {
        expect_clean(standin::run([&] {
            const system_values at = class_count_system_values(t.m, pc, ac);
            const double step = 1e-6;
            vec fd(sz(n * n));
            for (int32_t j = 0; j < n; ++j) {
                const double p = t.m.price[j];
                t.m.price[j] = p + step;
                const system_values up = class_count_system_values(t.m, pc, ac);
                t.m.price[j] = p - step;
                const system_values down = class_count_system_values(t.m, pc, ac);
                t.m.price[j] = p;
                for (int32_t i = 0; i < n; ++i) fd[sz(i + n * j)] = (up.F[sz(i)] - down.F[sz(i)]) / (2 * step);
            }
            // The rounding of F over a step of 2e-6 limits the differences to a few
            // 1e-10 of the Jacobian's size; a missing term would be far larger.
            expect_close("central differences of price_foc", at.J, fd, 1e-8, largest_magnitude(at.J));
        }));
    });
}

class CentralDifferences : public testing::TestWithParam<market_case> {};

TEST_P(CentralDifferences, JacobianIsTheDerivativeOfTheConditions)
{
    if (GetParam().daypart)
        check_central_differences<daypart_market>(GetParam());
    else
        check_central_differences<plain_market>(GetParam());
}

std::vector<market_case> difference_markets()
{
    std::vector<market_case> t;
    for (bool daypart : {false, true}) {
        const std::string model = daypart ? "daypart" : "plain";
        for (int32_t n : {1, 2, 3, 5, 8, 30}) t.push_back({model + "_n" + std::to_string(n), daypart, n});
        market_case s{model + "_strong_pairs_n40", daypart, 40};  // most of the time-of-day grid negligible
        s.gamma_same = 3;
        s.gamma_diff = 2;
        s.gamma_same_me = 1;
        t.push_back(s);
        s = {model + "_complements_n6", daypart, 6};
        s.gamma_same = -0.8;
        s.gamma_diff = -0.4;
        t.push_back(s);
        s = {model + "_one_affiliation_n7", daypart, 7};
        s.affiliations = 1;
        t.push_back(s);
        s = {model + "_one_type_n5", daypart, 5};
        s.rho = 0;
        t.push_back(s);
    }
    return t;
}

INSTANTIATE_TEST_SUITE_P(Markets, CentralDifferences, testing::ValuesIn(difference_markets()), case_name);

// ---------------------------------------------------------------------------
// Solved equilibria: class counts and the moment system lead the solver to the
// same prices, on every path of the driver.

struct solved {
    vec price, profit, ad_price, share;
    double exit_flag = -1;
};

template <class M>
solved solve_with(const M& m, const vec& pbar, const solve_options& options, pricing_method method)
{
    const std::size_t rows = is_daypart<M> || options.flag_fulloutput == 1 ? sz(m.num_paper) : 2;
    solved s{vec(rows), vec(rows), vec(rows), vec(3 * rows)};
    const equilibrium_outputs out{s.price.data(), s.profit.data(), s.ad_price.data(), s.share.data(), &s.exit_flag};
    expect_clean(standin::run([&] {
        (void)compute_equilibrium(m, pbar.data(), static_cast<int32_t>(pbar.size()), options, NAN, out, method);
    }));
    return s;
}

void expect_same_solution(const solved& got, const solved& want, double tol)
{
    EXPECT_EQ(got.exit_flag, want.exit_flag);
    expect_close("price", got.price, want.price, tol, 1e-3);
    expect_close("profit", got.profit, want.profit, tol, 1e-3);
    expect_close("ad_price", got.ad_price, want.ad_price, tol, 1e-3);
    expect_close("paper_share", got.share, want.share, tol, 1e-3);
}

struct solve_case {
    market_case market;
    solve_options options;
    vec pbar;
    int32_t ad_collusion;
};

void PrintTo(const solve_case& c, std::ostream* os) { *os << c.market.name; }

template <class M>
void check_solve(const solve_case& c)
{
    test_market<M> t(c.market);
    t.m.flag_ad_collusion = c.ad_collusion;
    if (c.market.name.find("homogeneous") != std::string::npos)
        for (int32_t i = 0; i < c.market.num_paper; ++i) t.quality[sz(i)] = t.tau[sz(i)] * 0.3;
    const solved moments = solve_with(t.m, c.pbar, c.options, pricing_method::moments);
    const solved counts = solve_with(t.m, c.pbar, c.options, pricing_method::class_count);
    ASSERT_EQ(moments.exit_flag, 1);
    expect_same_solution(counts, moments, c.options.flag_exogenous == 1 ? 1e-12 : 1e-9);
}

class SolvedEquilibrium : public testing::TestWithParam<solve_case> {};

TEST_P(SolvedEquilibrium, ClassCountsFindTheMomentSystemsPrices)
{
    if (GetParam().market.daypart)
        check_solve<daypart_market>(GetParam());
    else
        check_solve<plain_market>(GetParam());
}

solve_case make_solve_case(const std::string& name, bool daypart, int32_t n, solve_options options, vec pbar,
                           int32_t ad_collusion)
{
    solve_case c;
    c.market.name = name;
    c.market.daypart = daypart;
    c.market.num_paper = n;
    c.options = options;
    c.pbar = std::move(pbar);
    c.ad_collusion = ad_collusion;
    return c;
}

std::vector<solve_case> solve_cases()
{
    std::vector<solve_case> t;
    for (bool daypart : {false, true}) {
        const std::string model = daypart ? "daypart" : "plain";
        for (int32_t n : {1, 3, 6, 9})
            for (int32_t pc : {0, 1})
                for (int32_t ac : {0, 1}) {
                    const std::string name = model + "_n" + std::to_string(n) + (pc ? "_joint" : "_competitive") +
                                             (ac ? "_joint_ads" : "_paper_ads");
                    t.push_back(make_solve_case(name, daypart, n, {0, pc, 1, 0}, {0.5}, ac));
                }
        t.push_back(make_solve_case(model + "_exogenous_n7", daypart, 7, {1, 0, 1, 0},
                                    {0.3, 0.5, 0.7, 0.2, 0.9, 0.4, 0.6}, 0));
    }
    // One price per affiliation (plain model): the two-price path.
    for (int32_t pc : {0, 1})
        t.push_back(make_solve_case(std::string("plain_homogeneous_two_prices") + (pc ? "_joint" : "_competitive"),
                                    false, 8, {0, pc, 0, 1}, {0.5}, 1 - pc));
    return t;
}

INSTANTIATE_TEST_SUITE_P(Markets, SolvedEquilibrium, testing::ValuesIn(solve_cases()),
                         [](const testing::TestParamInfo<solve_case>& info) { return info.param.market.name; });

// ---------------------------------------------------------------------------
// Large markets, against the same polynomials in long double.

template <class M>
void check_large(const market_case& c, const std::vector<std::pair<int32_t, int32_t>>& pairs)
{
    test_market<M> t(c);
    const int32_t n = c.num_paper;
    const double tol = 1e-12;
    poly::ldvec S[2], N[2], e[2];
    std::vector<long double> cov[2];
    const double weight[2] = {1 - c.rho, c.rho};
    long double empty[2], reach[2];
    for (int32_t h = 0; h < 2; ++h) {
        const poly::type_sums<M> sums(t.m, h);
        poly::paper_shares(sums, S[h], N[h], e[h]);
        int32_t zero[4] = {0, 0, 0, 0};
        empty[h] = std::exp(-poly::cost(t.m, zero)) / sums.Z;
        reach[h] = 0;
        sums.for_grid([&](const int32_t* k, long double g) {
            bool any = false;
            for (int32_t a = 0; a < poly::classes<M>; ++a) any = any || k[a] > 0;
            if (any) reach[h] += g / sums.Z;
        });
        for (const auto& [i, j] : pairs) cov[h].push_back(poly::covariance(sums, i, j));
    }
    expect_clean(standin::run([&] {
        class_count_system w{};
        M m = t.m;
        m.num_bundle = n + 1;
        allocate_class_count_system(m, w);
        vec Sg(3 * sz(n)), s(3 * sz(n + 1)), A(sz(n)), F(sz(n)), J(sz(n * n));
        demand_result d{Sg.data(), s.data(), 0, 0};
        class_count_demand(m, w.counts, d);
        compute_ad_price(m, d, A.data());
        class_count_pricing_system(m, d, A.data(), 0, w, F.data(), J.data());
        vec want_S, want_e, want_F(sz(n));
        for (int32_t h = 0; h < 2; ++h)
            for (int32_t i = 0; i < n; ++i) want_S.push_back(static_cast<double>(S[h][sz(i)]));
        for (int32_t i = 0; i < n; ++i)
            want_S.push_back(static_cast<double>(weight[0] * S[0][sz(i)] + weight[1] * S[1][sz(i)]));
        expect_close("paper_share", Sg, want_S, tol, 1e-290);
        for (int32_t h = 0; h < 2; ++h) {
            vec got_e(w.counts.type_exclusive + n * h, w.counts.type_exclusive + n * (h + 1));
            expect_close("exclusive_share", got_e, to_double(e[h]), tol, 1e-290);
            vec got_N(w.counts.type_absent + n * h, w.counts.type_absent + n * (h + 1));
            expect_close("absent_share", got_N, to_double(N[h]), tol, 1e-290);
            expect_close("empty_share", {w.counts.empty_share[h]}, {static_cast<double>(empty[h])}, tol, 1e-290);
            expect_close("reach", {w.counts.reach[h]}, {static_cast<double>(reach[h])}, tol, 1e-290);
        }
        // Co-readership of a sample of pairs, within and across classes.
        vec got_dS, want_dS;
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            const auto [i, j] = pairs[k];
            got_dS.push_back(w.d_paper_share[j + n * i]);
            want_dS.push_back(static_cast<double>(-m.alpha * (weight[0] * cov[0][k] + weight[1] * cov[1][k])));
        }
        expect_close("d_paper_share", got_dS, want_dS, tol, 1e-3 * largest_magnitude(want_dS));
        // The competitive conditions with per-paper advertising prices.
        const long double delta = static_cast<long double>(m.a_h) - m.a_l;
        for (int32_t i = 0; i < n; ++i) {
            long double Sm = 0, em = 0, dS = 0, de = 0;
            for (int32_t h = 0; h < 2; ++h) {
                Sm += weight[h] * S[h][sz(i)];
                em += weight[h] * e[h][sz(i)];
                dS += weight[h] * (-m.alpha * S[h][sz(i)] * N[h][sz(i)]);
                de += weight[h] * (-m.alpha * e[h][sz(i)] * N[h][sz(i)]);
            }
            const long double dA = delta * (Sm * de - dS * em) / (Sm * Sm);
            const long double margin = m.price[i] + (m.a_l + delta * em / Sm) - m.MC;
            want_F[sz(i)] = static_cast<double>(margin * dS + (1 + dA) * Sm);
        }
        expect_close("price_foc", F, want_F, tol, 1e-2 * largest_magnitude(want_F));
        free_class_count_system(w);
    }));
}

std::vector<std::pair<int32_t, int32_t>> sample_pairs(int32_t n)
{
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (int32_t k = 0; k < 24; ++k) pairs.push_back({(k * 37) % n, (k * 61 + 5) % n});
    pairs.push_back({0, 3});  // same affiliation
    pairs.push_back({0, 1});  // both affiliations
    pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [](const auto& p) { return p.first == p.second; }),
                pairs.end());
    return pairs;
}

TEST(LargeMarkets, PlainHundredPapersAgreeWithLongDouble)
{
    check_large<plain_market>({"plain_n100", false, 100}, sample_pairs(100));
}

TEST(LargeMarkets, PlainTwoHundredPapersAgreeWithLongDouble)
{
    market_case s{"plain_n200", false, 200};
    s.gamma_same = 0.4;  // many papers read at once
    s.gamma_diff = 0.3;
    s.beta_0 = 2;
    check_large<plain_market>(s, sample_pairs(200));
}

TEST(LargeMarkets, DaypartHundredPapersAgreeWithLongDouble)
{
    check_large<daypart_market>({"daypart_n100", true, 100}, sample_pairs(100));
}

// Time of day, where the grid is visited line by line and the lines of
// negligible terms are left out: strong pair costs leave out most of it,
// pair costs across affiliations that attract (most readers read many
// papers of both) leave out others, weak ones keep most lines.
TEST(LargeMarkets, DaypartGridLinesLeftOutOnlyWhereNegligible)
{
    market_case strong{"daypart_strong_pairs_n60", true, 60};
    strong.gamma_same = 3;
    strong.gamma_diff = 2;
    strong.gamma_same_me = 1;
    market_case attracting{"daypart_attracting_pairs_n60", true, 60};
    attracting.gamma_same = 4;
    attracting.gamma_diff = -3;
    attracting.gamma_same_me = 0.5;
    market_case weak{"daypart_weak_pairs_n80", true, 80};
    weak.gamma_same = 0.5;
    weak.gamma_diff = 0.35;
    weak.gamma_same_me = 0.1;
    weak.beta_0 = 0.5;
    for (const market_case& c : {strong, attracting, weak}) {
        SCOPED_TRACE(c.name);
        check_large<daypart_market>(c, sample_pairs(c.num_paper));
    }
}

// ---------------------------------------------------------------------------
// The workspace: evaluations allocate nothing, a failed allocation ends the call.

TEST(ClassCountWorkspace, EvaluationsAllocateNothing)
{
    test_market<daypart_market> t({"daypart_n9", true, 9});
    daypart_market m = t.m;
    m.num_bundle = 10;
    const auto allocate_only = standin::run([&] {
        class_count_system w{};
        allocate_class_count_system(m, w);
        free_class_count_system(w);
    });
    expect_clean(allocate_only);
    EXPECT_GT(allocate_only.allocations, 0);
    const auto with_evaluations = standin::run([&] {
        class_count_system w{};
        allocate_class_count_system(m, w);
        vec S(27), s(30), A(9), F(9), J(81);
        demand_result d{S.data(), s.data(), 0, 0};
        for (int32_t pc : {0, 1, 0}) {
            for (int32_t ac : {0, 1}) {
                m.flag_ad_collusion = ac;
                class_count_demand(m, w.counts, d);
                compute_ad_price(m, d, A.data());
                class_count_pricing_system(m, d, A.data(), pc, w, F.data(), J.data());
            }
        }
        free_class_count_system(w);
    });
    expect_clean(with_evaluations);
    EXPECT_EQ(with_evaluations.allocations, allocate_only.allocations);
}

// What class_count_workspace_bytes and class_count_system_bytes say is what
// the workspaces take, for classes of every size down to empty ones.
template <class M> void check_workspace_bytes(const char* name, int32_t n, int affiliations = 2)
{
    test_market<M> t({name, is_daypart<M>, n, 0.4, 0.9, 0.5, 0.3, affiliations});
    int32_t size[4];
    class_sizes(t.m, size);
    const auto counts = standin::run([&] {
        class_count_workspace w{};
        allocate_class_count_workspace(t.m, w);
        free_class_count_workspace(w);
    });
    expect_clean(counts);
    EXPECT_EQ(counts.peak_bytes, class_count_workspace_bytes(n, class_total<M>, size)) << name;
    const auto system = standin::run([&] {
        class_count_system w{};
        allocate_class_count_system(t.m, w);
        free_class_count_system(w);
    });
    expect_clean(system);
    EXPECT_EQ(system.peak_bytes, class_count_system_bytes(n, class_total<M>, size)) << name;
}

TEST(ClassCountWorkspace, BytesAreWhatItAllocates)
{
    check_workspace_bytes<plain_market>("plain_n1", 1);
    check_workspace_bytes<plain_market>("plain_n7", 7);
    check_workspace_bytes<plain_market>("plain_n30", 30);
    check_workspace_bytes<plain_market>("plain_n6_one_affiliation", 6, 1);
    check_workspace_bytes<daypart_market>("daypart_n10_one_affiliation", 10, 0);
    check_workspace_bytes<daypart_market>("daypart_n3", 3);
    check_workspace_bytes<daypart_market>("daypart_n9", 9);
    check_workspace_bytes<daypart_market>("daypart_n21", 21);
}

TEST(ClassCountWorkspace, FailedAllocationEndsTheCall)
{
    test_market<plain_market> t({"plain_n5", false, 5});
    auto allocate_and_free = [&] {
        class_count_system w{};
        allocate_class_count_system(t.m, w);
        free_class_count_system(w);
    };
    const long count = standin::run(allocate_and_free).allocations;
    ASSERT_GT(count, 0);
    for (long k = 1; k <= count; ++k) {
        const auto r = standin::run(allocate_and_free, {k});
        EXPECT_TRUE(r.aborted) << "allocation " << k;
        EXPECT_EQ(r.error, "Fail to allocate heap memory for dynamic array.") << "allocation " << k;
        EXPECT_TRUE(r.faults.empty()) << "allocation " << k;
    }
}

TEST(ClassCounts, ApplyOnlyToAffiliationsAndTimesOfDayOfExactlyZeroOrOne)
{
    test_market<daypart_market> t({"daypart_n4", true, 4});
    EXPECT_TRUE(class_counts_apply(t.m));
    t.morning[2] = 0.5;
    EXPECT_FALSE(class_counts_apply(t.m));
    t.morning[2] = 1;
    t.tau[1] = 1.0000000000000002;
    EXPECT_FALSE(class_counts_apply(t.m));
    test_market<plain_market> p({"plain_n3", false, 3});
    EXPECT_TRUE(class_counts_apply(p.m));
    p.tau[0] = NAN;
    EXPECT_FALSE(class_counts_apply(p.m));
}

}  // namespace
