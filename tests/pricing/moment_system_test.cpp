// The moment-based pricing system against the direct derivative pipeline,
// against central differences, and its moment identities against brute-force
// sums over reading sets. Everything runs inside stand-in host calls, so leaks,
// aborts and foreign frees show as faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model/demand.h"
#include "model/market.h"
#include "pricing/conditions.h"
#include "tests/support/reference_pricing.h"
#include "pricing/derivatives.h"
#include "pricing/moment_system.h"
#include "gateway/host_limits.h"
#include "pricing/revenue.h"
#include "standin.h"
#include "tests/support/expectations.h"
#include "tests/support/test_markets.h"

namespace {

using vec = std::vector<double>;

std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
}

// One market of a case table: model variant, size, household mix and regimes.
// The papers' data and the parameters follow from these alone.
struct market_case {
    bool daypart;
    int32_t num_paper;
    double rho;
    int32_t price_collusion;
    int32_t ad_collusion;
    bool weighted = false;  // tau and morning moved into (0, 1): 0.2 + 0.6 x
};

std::string case_name(const market_case& c)
{
    return std::string(c.daypart ? "daypart" : "plain") + "_n" + std::to_string(c.num_paper) + "_rho" +
           std::to_string(static_cast<int>(std::lround(c.rho * 100))) + (c.price_collusion ? "_joint" : "_competitive") +
           (c.ad_collusion ? "_jointad" : "_paperad") + (c.weighted ? "_weighted" : "");
}

market_inputs weighted_if(market_inputs in, bool weighted)
{
    if (weighted) {
        for (double& t : in.tau) t = 0.2 + 0.6 * t;
        for (double& t : in.morning) t = 0.2 + 0.6 * t;
    }
    return in;
}

// A market record with the arrays it points into: both affiliations, both times
// of day, heterogeneous qualities and prices between 0.5 and 1.5.
template <class M>
struct test_market {
    market_inputs inputs;
    M m;

    explicit test_market(const market_case& c)
        : inputs(weighted_if(patterned_market<M>(c.num_paper, c.rho, c.ad_collusion), c.weighted)),
          m(market_view<M>(inputs))
    {
    }
    test_market(const test_market&) = delete;
    test_market& operator=(const test_market&) = delete;
};

// Demand and advertising prices of one market, in arrays the test owns.
struct demand_state {
    int32_t n, B;
    std::vector<int32_t> masks;
    vec x, u, v, s, S, A;  // x: the membership matrix, x(i, b) at i + n*b
    demand_result d{};

    demand_state(int32_t num_paper, const std::vector<int32_t>& bundle_masks)
        : n(num_paper), B(bundle_count(num_paper)), masks(bundle_masks), x(sz(n) * sz(B)), u(2 * sz(n)),
          v(2 * sz(B)), s(3 * sz(B)), S(3 * sz(n)), A(sz(n))
    {
        for (int32_t b = 0; b < B; ++b)
            for (int32_t i = 0; i < n; ++i) x[sz(i + n * b)] = membership(masks[sz(b)], n, i);
        d.paper_share = S.data();
        d.bundle_share = s.data();
    }
    double member(int32_t i, int32_t b) const { return x[sz(i + n * b)]; }
};

// Inside a host call: demand and advertising prices at the market's prices.
template <class M>
void evaluate_demand(const M& m, demand_state& st)
{
    EXPECT_EQ(compute_demand(m, st.masks.data(), st.u.data(), st.v.data(), st.d), work_status::complete);
    compute_ad_price(m, st.d, st.A.data());
}

std::vector<int32_t> bundle_masks_for(int32_t n)
{
    std::vector<int32_t> masks(sz(bundle_count(n)));
    expect_clean(standin::run([&] { EXPECT_EQ(build_bundle_masks(n, masks.data()), work_status::complete); }));
    return masks;
}

// Conditions, Jacobian and the arrays behind them, as one system computed them.
struct system_values {
    vec F, J, dS, dA, d2S, d2A;
};

// The moment system at the current prices (inside a host call).
template <class M>
void moment_values(const M& m, int32_t price_collusion, demand_state& st, system_values& out)
{
    const int32_t n = st.n;
    evaluate_demand(m, st);
    // The moments share the utilities' storage, as in the equilibrium driver.
    moment_workspace w{};
    allocate_moment_workspace(m, st.masks.data(), st.v.data(), w);
    out.F.assign(sz(n), 0);
    out.J.assign(sz(n * n), 0);
    EXPECT_EQ(moment_pricing_system(m, st.d, st.A.data(), price_collusion, w, out.F.data(), out.J.data()),
              work_status::complete);
    out.dS.assign(w.d_paper_share, w.d_paper_share + n * n);
    out.dA.assign(w.d_ad_price, w.d_ad_price + n * n);
    out.d2S.assign(w.d2_paper_share, w.d2_paper_share + n * n * n);
    out.d2A.assign(w.d2_ad_price, w.d2_ad_price + n * n * n);
    free_moment_workspace(w);
}

// The direct pipeline at the current prices (inside a host call); with_jacobian
// false gives the conditions alone, the second-order arrays left at NaN.
template <class M>
void reference_values(const M& m, int32_t price_collusion, demand_state& st, system_values& out,
                      bool with_jacobian = true)
{
    const int32_t n = st.n, B = st.B;
    evaluate_demand(m, st);
    vec dS(3 * sz(n * n)), ds(3 * sz(n * B)), dA(sz(n * n)), d2S(sz(n * n * n), NAN), d2s(sz(n * n * B), NAN),
        d2A(sz(n * n * n), NAN);
    first_derivatives first{dS.data(), ds.data(), dA.data()};
    second_derivatives second{d2S.data(), d2s.data(), d2A.data()};
    out.F.assign(sz(n), 0);
    out.J.assign(sz(n * n), 0);
    double* J = with_jacobian ? out.J.data() : nullptr;
    if (price_collusion == 1)
        joint_pricing_system(m, st.masks.data(), st.d, st.A.data(), first, second, out.F.data(), J, with_jacobian);
    else
        competitive_pricing_system(m, st.masks.data(), st.d, st.A.data(), first, second, out.F.data(), J,
                                   with_jacobian);
    out.dS.assign(dS.begin() + 2 * n * n, dS.end());
    out.dA = dA;
    out.d2S = d2S;
    out.d2A = d2A;
}

// Runs check on the market of case c in one host call, which must end cleanly.
template <class M>
void run_case(const market_case& c, void (*check)(const market_case&, const M&, demand_state&))
{
    test_market<M> t(c);
    demand_state st(c.num_paper, bundle_masks_for(c.num_paper));
    expect_clean(standin::run([&] { check(c, t.m, st); }));
}

template <template <class> class Check>
void run_case_in_variant(const market_case& c)
{
    if (c.daypart)
        run_case<daypart_market>(c, Check<daypart_market>::run);
    else
        run_case<plain_market>(c, Check<plain_market>::run);
}

std::vector<market_case> case_table(std::vector<int32_t> sizes, std::vector<double> rhos, bool weighted = false)
{
    std::vector<market_case> cases;
    for (bool daypart : {false, true})
        for (int32_t n : sizes)
            for (double rho : rhos)
                for (int32_t price_collusion : {0, 1})
                    for (int32_t ad_collusion : {0, 1})
                        cases.push_back({daypart, n, rho, price_collusion, ad_collusion, weighted});
    return cases;
}

std::vector<int32_t> sizes_up_to(int32_t max_paper)
{
    std::vector<int32_t> sizes;
    for (int32_t n = 1; n <= max_paper; ++n) sizes.push_back(n);
    return sizes;
}

std::string param_name(const testing::TestParamInfo<market_case>& info) { return case_name(info.param); }

// ---------------------------------------------------------------------------
// Agreement with the direct pipeline: n = 1 .. 8, both variants, all regimes,
// and n = 13, past the block size of the moment transform.

template <class M>
struct against_reference {
    static void run(const market_case& c, const M& m, demand_state& st)
    {
        system_values fast, reference;
        moment_values(m, c.price_collusion, st, fast);
        reference_values(m, c.price_collusion, st, reference);
        // Entries below 1e-3 are compared to an absolute 1e-13: the true values
        // of some (dA with one paper, say) are zero up to rounding.
        expect_close("price_foc", fast.F, reference.F, 1e-10, 1e-3);
        expect_close("price_jacobian", fast.J, reference.J, 1e-10, 1e-3);
        expect_close("d_paper_share", fast.dS, reference.dS, 1e-10, 1e-3);
        expect_close("d_ad_price", fast.dA, reference.dA, 1e-10, 1e-3);
        expect_close("d2_paper_share", fast.d2S, reference.d2S, 1e-10, 1e-3);
        expect_close("d2_ad_price", fast.d2A, reference.d2A, 1e-10, 1e-3);
        // The pipeline's conditions alone are its whole evaluation's, to the bit.
        system_values alone;
        reference_values(m, c.price_collusion, st, alone, false);
        for (int32_t i = 0; i < c.num_paper; ++i)
            EXPECT_EQ(std::memcmp(&alone.F[sz(i)], &reference.F[sz(i)], sizeof(double)), 0)
                << "price_foc[" << i << "]: " << alone.F[sz(i)] << " against " << reference.F[sz(i)];
    }
};

class AgainstReference : public testing::TestWithParam<market_case> {};

TEST_P(AgainstReference, ConditionsAndJacobianAgree) { run_case_in_variant<against_reference>(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Markets, AgainstReference, testing::ValuesIn(case_table(sizes_up_to(8), {0.4})), param_name);
INSTANTIATE_TEST_SUITE_P(PastOneBlock, AgainstReference, testing::ValuesIn(case_table({13}, {0.4})), param_name);
// Markets of weights: from 12 papers their moments come by the halves of the
// masks (rows of the first papers, columns of the rest); 12 and 13 papers
// split evenly and not.
INSTANTIATE_TEST_SUITE_P(Weighted, AgainstReference, testing::ValuesIn(case_table({5, 12, 13}, {0.4}, true)),
                         param_name);

// The moments by halves against the transform over every bit (share_moments,
// which the ownership system still takes): the same derivatives within 1e-12
// of the largest of each array, on weighted markets of 12 to 18 papers; and
// on several threads (from 2^18 sets) the same bits as on one.
template <class M>
void expect_halves_agree(const market_case& c)
{
    test_market<M> t(c);
    demand_state st(c.num_paper, bundle_masks_for(c.num_paper));
    const int32_t n = c.num_paper;
    auto run_on = [&](const char* threads, bool whole_transform) {
        setenv("NEWSPAPER_THREADS", threads, 1);
        system_values v;
        expect_clean(standin::run([&] {
            evaluate_demand(t.m, st);
            vec f(2 * sz(st.B));
            moment_workspace w{};
            allocate_moment_workspace(t.m, st.masks.data(), f.data(), w);
            vec F(sz(n)), J(sz(n * n));
            if (whole_transform) {
                EXPECT_EQ(scatter_bundle_shares(st.d, w), work_status::complete);
                EXPECT_EQ(share_moments(t.m, st.d, w), work_status::complete);
            } else {
                EXPECT_EQ(moment_pricing_system(t.m, st.d, st.A.data(), c.price_collusion, w, F.data(), J.data()),
                          work_status::complete);
            }
            v.F = F;
            v.J = J;
            v.dS.assign(w.d_paper_share, w.d_paper_share + n * n);
            v.d2S.assign(w.d2_paper_share, w.d2_paper_share + n * n * n);
            free_moment_workspace(w);
        }));
        unsetenv("NEWSPAPER_THREADS");
        return v;
    };
    const system_values halves = run_on("1", false), whole = run_on("1", true);
    auto largest = [](const vec& x) {
        double m = 0;
        for (double y : x) m = std::max(m, std::abs(y));
        return m;
    };
    expect_close("d_paper_share", halves.dS, whole.dS, 1e-12, largest(whole.dS));
    expect_close("d2_paper_share", halves.d2S, whole.d2S, 1e-12, largest(whole.d2S));
    if (st.B < (1 << 18)) return;
    for (const char* threads : {"2", "3", "8"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        const system_values more = run_on(threads, false);
        EXPECT_EQ(std::memcmp(more.F.data(), halves.F.data(), sz(n) * sizeof(double)), 0) << "price_foc";
        EXPECT_EQ(std::memcmp(more.J.data(), halves.J.data(), sz(n * n) * sizeof(double)), 0) << "price_jacobian";
        EXPECT_EQ(std::memcmp(more.d2S.data(), halves.d2S.data(), sz(n * n * n) * sizeof(double)), 0) << "d2S";
    }
}

TEST(MomentsByHalves, AgreeWithTheWholeTransformAndAnyThreadCount)
{
    for (const market_case c : {market_case{false, 12, 0.4, 0, 0, true}, market_case{true, 15, 0.3, 1, 1, true},
                                market_case{false, 18, 0.6, 0, 1, true}, market_case{true, 18, 0.45, 1, 0, true}}) {
        SCOPED_TRACE(case_name(c));
        if (c.daypart)
            expect_halves_agree<daypart_market>(c);
        else
            expect_halves_agree<plain_market>(c);
    }
}

// ---------------------------------------------------------------------------
// Central differences of the conditions against the Jacobian: n = 1 .. 4.

template <class M>
struct finite_differences {
    static void run(const market_case& c, const M& m, demand_state& st)
    {
        const int32_t n = c.num_paper;
        const double step = 1e-6;
        system_values at;
        moment_values(m, c.price_collusion, st, at);
        vec fd(sz(n * n));
        for (int32_t j = 0; j < n; ++j) {
            const double p = m.price[j];
            system_values up, down;
            m.price[j] = p + step;
            moment_values(m, c.price_collusion, st, up);
            m.price[j] = p - step;
            moment_values(m, c.price_collusion, st, down);
            m.price[j] = p;
            for (int32_t i = 0; i < n; ++i) fd[sz(i + n * j)] = (up.F[sz(i)] - down.F[sz(i)]) / (2 * step);
        }
        // The rounding of F over a step of 2e-6 limits the differences to a few
        // 1e-10 of the Jacobian's size; a missing term would be far larger.
        expect_close("central differences of price_foc", at.J, fd, 1e-9, largest_magnitude(at.J));
    }
};

class FiniteDifferences : public testing::TestWithParam<market_case> {};

TEST_P(FiniteDifferences, JacobianIsTheDerivativeOfTheConditions)
{
    run_case_in_variant<finite_differences>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Markets, FiniteDifferences, testing::ValuesIn(case_table(sizes_up_to(4), {0.4})),
                         param_name);

// ---------------------------------------------------------------------------
// The moment identities on small markets, household mix at both ends and inside:
// the transform against brute-force superset sums, dS and d2S against sums of
// the logit derivatives over every reading set, and every share derivative the
// system forms against central differences.

// The workspace's arrays after one evaluation.
struct moment_arrays {
    vec f, dS, d_exclusive, d_empty, d2S, d2_empty;
};

template <class M>
void moment_arrays_at(const M& m, demand_state& st, moment_arrays& out)
{
    const int32_t n = st.n, B = st.B;
    evaluate_demand(m, st);
    moment_workspace w{};
    vec moments(2 * sz(B));
    allocate_moment_workspace(m, st.masks.data(), moments.data(), w);
    vec F(sz(n)), J(sz(n * n));
    EXPECT_EQ(moment_pricing_system(m, st.d, st.A.data(), 0, w, F.data(), J.data()), work_status::complete);
    out.f.assign(w.moments, w.moments + 2 * B);
    out.dS.assign(w.d_paper_share, w.d_paper_share + n * n);
    out.d_exclusive.assign(w.d_exclusive_share, w.d_exclusive_share + n * n);
    out.d_empty.assign(w.d_empty_share, w.d_empty_share + n);
    out.d2S.assign(w.d2_paper_share, w.d2_paper_share + n * n * n);
    out.d2_empty.assign(w.d2_empty_share, w.d2_empty_share + n * n);
    free_moment_workspace(w);
}

template <class M>
struct moment_identities {
    static void run(const market_case& /*c*/, const M& m, demand_state& st)
    {
        const int32_t n = st.n, B = st.B;
        const double alpha = m.alpha;
        const double weight[2] = {1 - m.rho, m.rho};
        moment_arrays at;
        moment_arrays_at(m, st, at);

        // Superset sums: f(c, h) = sum of s(b, h) over the sets b that hold every paper of c.
        std::vector<int32_t> mask(sz(B), 0);
        for (int32_t b = 0; b < B; ++b)
            for (int32_t i = 0; i < n; ++i)
                if (st.member(i, b) == 1.0) mask[sz(b)] |= int32_t{1} << (n - 1 - i);  // paper i is bit n - 1 - i
        vec brute_f(2 * sz(B), 0.0);
        for (int32_t cm = 0; cm < B; ++cm)
            for (int32_t b = 0; b < B; ++b)
                if ((mask[sz(b)] & cm) == cm)
                    for (int h = 0; h < 2; ++h) brute_f[sz(2 * cm + h)] += st.s[sz(b + B * h)];
        expect_close("superset sums", at.f, brute_f, 1e-13, 1e-3);

        // Logit derivatives summed over every reading set, without moments:
        // ds(b)/dp(j) = -alpha s(b) (x_j - S_j) and
        // d2s(b)/dp(j)dp(k) = alpha^2 s(b) ((x_j - S_j)(x_k - S_k) - Cov(x_j, x_k)).
        if (n <= 6) {
            vec dS(sz(n * n), 0.0), d2S(sz(n * n * n), 0.0);
            for (int h = 0; h < 2; ++h) {
                const double* s = st.s.data() + B * h;
                vec S(sz(n), 0.0), cov(sz(n * n), 0.0);
                for (int32_t b = 0; b < B; ++b)
                    for (int32_t i = 0; i < n; ++i) S[sz(i)] += st.member(i, b) * s[b];
                auto centred = [&](int32_t i, int32_t b) { return st.member(i, b) - S[sz(i)]; };
                for (int32_t b = 0; b < B; ++b)
                    for (int32_t j = 0; j < n; ++j)
                        for (int32_t k = 0; k < n; ++k) cov[sz(k + n * j)] += s[b] * centred(j, b) * centred(k, b);
                for (int32_t b = 0; b < B; ++b)
                    for (int32_t i = 0; i < n; ++i) {
                        if (st.member(i, b) == 0.0) continue;
                        for (int32_t j = 0; j < n; ++j) {
                            dS[sz(j + n * i)] += weight[h] * (-alpha * s[b] * centred(j, b));
                            for (int32_t k = 0; k < n; ++k)
                                d2S[sz(k + n * (j + n * i))] +=
                                    weight[h] * alpha * alpha * s[b] *
                                    (centred(j, b) * centred(k, b) - cov[sz(k + n * j)]);
                        }
                    }
            }
            expect_close("dS against sums over reading sets", at.dS, dS, 1e-12, 1e-3);
            expect_close("d2S against sums over reading sets", at.d2S, d2S, 1e-12, 1e-3);
        }

        // Central differences: first derivatives of the shares of demand, second
        // derivatives of the system's own first derivatives.
        const double step = 1e-5;
        vec fd_dS(sz(n * n)), fd_exclusive(sz(n * n)), fd_empty(sz(n));
        vec fd_d2S(sz(n * n * n)), fd_d2_empty(sz(n * n));
        for (int32_t j = 0; j < n; ++j) {
            const double p = m.price[j];
            moment_arrays up, down;
            vec S_up, S_down, s_up, s_down;
            m.price[j] = p + step;
            moment_arrays_at(m, st, up);
            S_up = st.S;
            s_up = st.s;
            m.price[j] = p - step;
            moment_arrays_at(m, st, down);
            S_down = st.S;
            s_down = st.s;
            m.price[j] = p;
            auto central = [&](double a, double b) { return (a - b) / (2 * step); };
            fd_empty[sz(j)] = central(s_up[sz(2 * B)], s_down[sz(2 * B)]);
            for (int32_t i = 0; i < n; ++i) {
                fd_dS[sz(j + n * i)] = central(S_up[sz(i + 2 * n)], S_down[sz(i + 2 * n)]);
                fd_exclusive[sz(j + n * i)] = central(s_up[sz(i + 1 + 2 * B)], s_down[sz(i + 1 + 2 * B)]);
                fd_d2_empty[sz(j + n * i)] = central(up.d_empty[sz(i)], down.d_empty[sz(i)]);
                for (int32_t k = 0; k < n; ++k)
                    fd_d2S[sz(j + n * (k + n * i))] = central(up.dS[sz(k + n * i)], down.dS[sz(k + n * i)]);
            }
        }
        const double tol = 1e-8;  // differences of shares over 2e-5
        expect_close("dS against differences of S", at.dS, fd_dS, tol, 1e-1);
        expect_close("d s({i}) against differences", at.d_exclusive, fd_exclusive, tol, 1e-1);
        expect_close("d s(empty) against differences", at.d_empty, fd_empty, tol, 1e-1);
        expect_close("d2S against differences of dS", at.d2S, fd_d2S, tol, 1e-1);
        expect_close("d2 s(empty) against differences", at.d2_empty, fd_d2_empty, tol, 1e-1);
    }
};

class MomentIdentities : public testing::TestWithParam<market_case> {};

TEST_P(MomentIdentities, MatchBruteForceDerivatives) { run_case_in_variant<moment_identities>(GetParam()); }

std::vector<market_case> identity_cases()
{
    std::vector<market_case> cases;
    for (bool daypart : {false, true}) {
        for (double rho : {0.0, 0.35, 1.0}) cases.push_back({daypart, 5, rho, 0, 0});
        cases.push_back({daypart, 13, 0.35, 0, 0});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(SmallMarkets, MomentIdentities, testing::ValuesIn(identity_cases()), param_name);

// ---------------------------------------------------------------------------
// The workspace: every array comes from the host, evaluations allocate nothing,
// and a failed allocation ends the call cleanly.

TEST(MomentWorkspace, EvaluationsAllocateNothing)
{
    const market_case c{false, 6, 0.4, 1, 1};
    test_market<plain_market> t(c);
    demand_state st(c.num_paper, bundle_masks_for(c.num_paper));
    expect_clean(standin::run([&] { evaluate_demand(t.m, st); }));
    vec F(6), J(36), f(2 * sz(st.B));
    const auto workspace_only = standin::run([&] {
        moment_workspace w{};
        allocate_moment_workspace(t.m, st.masks.data(), f.data(), w);
        free_moment_workspace(w);
    });
    expect_clean(workspace_only);
    EXPECT_GT(workspace_only.allocations, 0);
    EXPECT_EQ(workspace_only.peak_bytes, moment_workspace_bytes(c.num_paper));
    const auto with_evaluations = standin::run([&] {
        moment_workspace w{};
        allocate_moment_workspace(t.m, st.masks.data(), f.data(), w);
        for (int32_t flag : {0, 1, 0})
            EXPECT_EQ(moment_pricing_system(t.m, st.d, st.A.data(), flag, w, F.data(), J.data()),
                      work_status::complete);
        free_moment_workspace(w);
    });
    expect_clean(with_evaluations);
    EXPECT_EQ(with_evaluations.allocations, workspace_only.allocations);
}

// A moment evaluation of market c polls `polls` times, and an interrupt at
// each poll of `at` (every poll when empty) ends it before a condition is
// written.
void expect_interrupts_stop_the_moments(const market_case& c, long polls, std::vector<long> at)
{
    test_market<plain_market> t(c);
    demand_state st(c.num_paper, bundle_masks_for(c.num_paper));
    expect_clean(standin::run([&] { evaluate_demand(t.m, st); }));
    vec F(sz(c.num_paper), -1.0), J(sz(c.num_paper * c.num_paper)), f(2 * sz(st.B));
    auto evaluation = [&] {
        moment_workspace w{};
        allocate_moment_workspace(t.m, st.masks.data(), f.data(), w);
        const work_status status = moment_pricing_system(t.m, st.d, st.A.data(), 0, w, F.data(), J.data());
        free_moment_workspace(w);
        if (status == work_status::interrupted) host_raise_interrupt();
    };
    const auto whole = standin::run(evaluation);
    expect_clean(whole);
    EXPECT_EQ(whole.polls, polls);
    if (at.empty())
        for (long k = 1; k <= whole.polls; ++k) at.push_back(k);
    for (long k : at) {
        std::fill(F.begin(), F.end(), -1.0);
        const auto r = standin::run(evaluation, {.interrupt_at_poll = k});
        EXPECT_TRUE(r.interrupted) << "poll " << k;
        EXPECT_TRUE(r.faults.empty()) << "poll " << k << ": " << joined(r.faults);
        EXPECT_EQ(r.polls, k);
        EXPECT_EQ(F[0], -1.0) << "conditions written after an interrupt at poll " << k;
    }
}

TEST(MomentWorkspace, AnInterruptAtAnyPollStopsTheEvaluation)
{
    // 2^16 sets: the scatter and the low-bit blocks poll every 2^14 masks, and
    // the high bits once per group of masks of a pass: bits 12 to 14 in two
    // groups of 2^15 masks, bit 15 in one.
    expect_interrupts_stop_the_moments({false, 16, 0.4, 0, 1}, 4 + 4 + (2 + 1), {});
}

TEST(MomentWorkspace, AnInterruptStopsTheMomentsByHalves)
{
    // 16 papers of weights: 64 parts of 4 rows of 2^8 sets, each part polling
    // before its first row, and once more before the sums over the high bits.
    expect_interrupts_stop_the_moments({false, 16, 0.4, 0, 1, true}, 64 + 1, {1, 2, 33, 64, 65});
}

TEST(MomentWorkspace, FailedAllocationEndsTheCall)
{
    const market_case c{true, 3, 0.4, 0, 0};
    test_market<daypart_market> t(c);
    const std::vector<int32_t> masks = bundle_masks_for(c.num_paper);
    vec f(2 * sz(bundle_count(c.num_paper)));
    auto allocate_and_free = [&] {
        moment_workspace w{};
        allocate_moment_workspace(t.m, masks.data(), f.data(), w);
        free_moment_workspace(w);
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

}  // namespace
