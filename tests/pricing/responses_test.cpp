// Readership and advertising-price responses, elasticities, diversion, the
// conditions of any ownership at per-paper costs, and consumer surplus:
// derivatives against central differences of demand, identities against
// independent sums, surplus against a direct sum over reading sets and its
// change against the integral of readership along price paths. Everything runs
// inside stand-in host calls, so leaks and aborts show as faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "model/demand.h"
#include "model/market.h"
#include "pricing/moment_system.h"
#include "pricing/responses.h"
#include "pricing/revenue.h"
#include "standin.h"
#include "tests/support/expectations.h"
#include "tests/support/test_markets.h"

namespace {

using vec = std::vector<double>;
using ivec = std::vector<int32_t>;

// A market of the table: model, size, household mix, advertising regime, and
// whether papers read independently (no pair costs).
struct market_case {
    // Read at run time by for_each_case, which turns it into the type daypart_market or
    // plain_market, so one table drives both instantiations of a test body.
    bool daypart;
    int32_t num_paper;
    double rho;
    int32_t ad_collusion;
    // The default lets the tables write four values and leave the pair costs in place; only cases
    // that name a fifth value switch them off.
    bool independent = false;
};

std::string name_of(const market_case& c)
{
    return std::string(c.daypart ? "daypart" : "plain") + " n=" + std::to_string(c.num_paper) +
           " rho=" + std::to_string(c.rho) + (c.ad_collusion ? " joint ads" : " paper ads") +
           (c.independent ? " independent" : "");
}

// Patterned inputs for one case, adjusted in two ways: one price per paper, and pair costs set to
// zero when the case asks for independent papers.
template <class M>
market_inputs inputs_of(const market_case& c)
{
    market_inputs in = patterned_market<M>(c.num_paper, c.rho, c.ad_collusion);
    // Test bodies receive this vector and index it by paper, so its length must be exactly the
    // number of papers.
    in.price.resize(sz(c.num_paper));
    if (c.independent) {
        // The pair costs start one place later in the daypart theta: entries 5 and 6 are cleared
        // for the plain model, entries 6, 7 and 8 for the daypart one.
        const int g = is_daypart<M> ? 6 : 5;  // gamma_same, gamma_diff (and gamma_same_me) in theta
        in.theta[sz(g)] = in.theta[sz(g + 1)] = 0;
        if constexpr (is_daypart<M>) in.theta[8] = 0;
    }
    return in;
}

// Demand at any prices, by the plug-ins' own routines, in arrays the test owns.
struct demand_values {
    vec S, s, A;  // S(i, t) at i + n*t, s(b, t) at b + B*t, A(i)
    // Readership summed over papers in column t, where 0 and 1 are the household types and 2 is
    // their mix. With n = 4 and t = 2 it adds S[8] to S[11].
    double total(int32_t n, int t) const
    {
        double T = 0;
        for (int32_t i = 0; i < n; ++i) T += S[sz(i + n * t)];
        return T;
    }
};

// With groups (0-based ids), each group's price a_l + (a_h - a_l) E / T from
// the reading sets directly: E the share reading a paper of the group and
// none outside it, T the group's readership.
template <class M>
demand_values demand_at(const M& m0, const vec& price, const ivec& group = {})
{
    // A copy of the record, so that its price pointer can be aimed at local prices without
    // touching the caller's market.
    M m = m0;
    const int32_t n = m.num_paper, B = m.num_bundle;
    // The record points into p from here on, so p has to stay alive and unresized until the last
    // use of m. The scratch arrays u and v hold two columns, one per household type.
    vec p = price, u(2 * sz(n)), v(2 * sz(B));
    std::vector<int32_t> x(sz(B));
    demand_values r{vec(3 * sz(n)), vec(3 * sz(B)), vec(sz(n))};
    m.price = p.data();
    EXPECT_EQ(build_bundle_masks(n, x.data()), work_status::complete);
    // The result record writes straight into r's vectors, so returning r returns the computed
    // demand.
    demand_result d{r.S.data(), r.s.data(), 0, 0};
    EXPECT_EQ(compute_demand(m, x.data(), u.data(), v.data(), d), work_status::complete);
    // Needs the demand just computed. Without groups this is the final price under the market's
    // own advertising regime; with groups the loop below overwrites the entry of each paper.
    compute_ad_price(m, d, r.A.data());
    if (group.empty()) return r;
    for (int32_t i = 0; i < n; ++i) {
        double E = 0, T = 0;
        // Set 0 reads nothing and is passed over, since a non-reader belongs to no group.
        for (int32_t b = 1; b < B; ++b) {
            bool within = true, any = false;
            for (int32_t k = 0; k < n; ++k) {
                if ((x[sz(b)] & paper_bit(n, k)) == 0) continue;
                any = true;
                // One paper outside the group of i rules the set out. With groups {0, 0, 1, 2} and
                // i = 0, the sets {0}, {1} and {0, 1} count towards E, while {0, 2} does not.
                within = within && group[sz(k)] == group[sz(i)];
            }
            // Column 2, the mix of both household types, is the one that sets the advertising
            // price; T below uses the same column.
            if (any && within) E += r.s[sz(b + 2 * B)];
        }
        for (int32_t k = 0; k < n; ++k)
            if (group[sz(k)] == group[sz(i)]) T += r.S[sz(k + 2 * n)];
        // A household that reads two papers of the group enters E once but T twice, so shared
        // reading inside a group lowers the ratio. E = 0.3 and T = 0.4 give a_l plus three
        // quarters of the gap to a_h.
        r.A[sz(i)] = m.a_l + (m.a_h - m.a_l) * E / T;
    }
    return r;
}

// The responses at the market's prices, through the core (inside a host call).
struct responses {
    // dS, el and D are n by n by 3, with element (i, j, t) at i + n*(j + n*t). L and Z are at i +
    // n*t, dA is at i + n*j, and markup and margin have one entry per paper.
    vec dS, el, D, L, Z, dA, markup, margin;
};

// Runs the core's whole sequence for one set of prices and copies the results out, so callers
// never hold a workspace.
template <class M>
responses responses_at(const M& m, const vec& price, const vec& cost)
{
    const int32_t n = m.num_paper;
    responses r{vec(3 * sz(n * n)), vec(3 * sz(n * n)), vec(3 * sz(n * n)), vec(3 * sz(n)), vec(3 * sz(n)),
                vec(sz(n * n)), vec(sz(n)), vec(sz(n))};
    // The order is fixed: allocate, evaluate, write, free. write_responses reads what the
    // evaluation left in w, and a workspace not freed would be reported as a leak by the host call
    // around the test body.
    response_workspace w{};
    EXPECT_EQ(allocate_response_workspace(m, w), work_status::complete);
    EXPECT_EQ(evaluate_responses(m, price.data(), w), work_status::complete);
    // The output record is filled by position, so the pointers must stay in this order. Several of
    // them have the same length, and a swap would compile and show only as wrong numbers.
    write_responses(m, w, cost.data(),
                    {r.dS.data(), r.el.data(), r.D.data(), r.L.data(), r.Z.data(), r.dA.data(), r.markup.data(),
                     r.margin.data()});
    free_response_workspace(w);
    return r;
}

template <class M, class Body>
void with_market(const market_case& c, Body body)
{
    market_inputs in = inputs_of<M>(c);
    const M m = market_record<M>(in);
    expect_clean(standin::run([&] { body(m, in.price); }));
}

// Runs the body on each case of the table. The body is compiled for both market types, so it has
// to be a generic callable; the trace names the case in any failure message.
template <class Body>
void for_each_case(const std::vector<market_case>& cases, Body body)
{
    for (const market_case& c : cases) {
        SCOPED_TRACE(name_of(c));
        if (c.daypart)
            with_market<daypart_market>(c, body);
        else
            with_market<plain_market>(c, body);
    }
}

// The full grid of 2 x 4 x 3 x 2 = 48 markets. It includes the edges: a single paper, which has no
// rival to divert to, and rho of 0 or 1, where only one household type exists.
std::vector<market_case> response_cases()
{
    std::vector<market_case> cases;
    for (bool daypart : {false, true})
        for (int32_t n : {1, 2, 4, 6})
            for (double rho : {0.0, 0.45, 1.0})
                for (int32_t ad : {0, 1}) cases.push_back({daypart, n, rho, ad});
    return cases;
}

// A compromise for central differences: the truncation error shrinks with the square of the step,
// about 1e-10 here, while rounding grows as the step shrinks, about 1e-16 / 1e-5 = 1e-11.
constexpr double step = 1e-5;

// Central differences of demand in price j: (f(p + h e_j) - f(p - h e_j)) / 2h.
template <class M>
void difference_in(const M& m, const vec& price, int32_t j, demand_values& up, demand_values& down, double& h)
{
    // Relative for large prices but with a floor, so a price of zero still moves: a price of 3
    // gives 3e-5, a price of 0.2 gives 1e-5.
    h = step * std::max(1.0, std::abs(price[sz(j)]));
    vec p = price;
    p[sz(j)] = price[sz(j)] + h;
    up = demand_at(m, p);
    // Set again from the original price rather than by subtracting 2h from the raised one, so no
    // rounding of the first move carries over.
    p[sz(j)] = price[sz(j)] - h;
    down = demand_at(m, p);
}

TEST(MarketResponses, AgreeWithCentralDifferencesOfDemand)
{
    for_each_case(response_cases(), [](const auto& m, const vec& price) {
        const int32_t n = m.num_paper, B = m.num_bundle;
        // Cost enters only the markup and margin checks at the end; the other quantities are
        // compared with demand, which has no cost in it.
        const vec cost(sz(n), 0.25);
        const responses r = responses_at(m, price, cost);
        const demand_values at = demand_at(m, price);
        vec dS(3 * sz(n * n)), el(3 * sz(n * n)), dA(sz(n * n)), dT(3 * sz(n)), ds0(3 * sz(n));
        // One pair of demand evaluations per price j yields column j of every derivative at once,
        // in the same layout as the responses.
        for (int32_t j = 0; j < n; ++j) {
            demand_values up, down;
            double h;
            difference_in(m, price, j, up, down, h);
            for (int t = 0; t < 3; ++t) {
                for (int32_t i = 0; i < n; ++i) {
                    const double d = (up.S[sz(i + n * t)] - down.S[sz(i + n * t)]) / (2 * h);
                    dS[sz(i + n * (j + n * t))] = d;
                    // The slope is scaled by the price and by readership at the unmoved prices,
                    // not by either of the shifted values.
                    el[sz(i + n * (j + n * t))] = price[sz(j)] / at.S[sz(i + n * t)] * d;
                }
                dT[sz(j + n * t)] = (up.total(n, t) - down.total(n, t)) / (2 * h);
                // Entry 0 of each column of s is the empty reading set, so this is the slope of
                // the share that reads nothing.
                ds0[sz(j + n * t)] = (up.s[sz(B * t)] - down.s[sz(B * t)]) / (2 * h);
            }
            for (int32_t i = 0; i < n; ++i) dA[sz(i + n * j)] = (up.A[sz(i)] - down.A[sz(i)]) / (2 * h);
        }
        expect_close("dS", r.dS, dS, 1e-7, 1e-3);
        expect_close("elasticity", r.el, el, 1e-7, 1e-2);
        expect_close("dA", r.dA, dA, 1e-6, 1e-3);

        // Diversion from the differences alone: D(i, j) = -dS(j, i) / dS(i, i),
        // L(i) = dT(i) / dS(i, i), Z(i) = -ds0(i) / dS(i, i).
        vec D(3 * sz(n * n)), L(3 * sz(n)), Z(3 * sz(n));
        for (int t = 0; t < 3; ++t) {
            for (int32_t i = 0; i < n; ++i) {
                // The slope of paper i in its own price is the common denominator. Diversion from
                // i to j then takes dS(j, i), how j's readers respond to the price of i, which is
                // the transpose of the index order of D.
                const double own = dS[sz(i + n * (i + n * t))];
                for (int32_t j = 0; j < n; ++j)
                    D[sz(i + n * (j + n * t))] = i == j ? 0.0 : -dS[sz(j + n * (i + n * t))] / own;
                L[sz(i + n * t)] = dT[sz(i + n * t)] / own;
                Z[sz(i + n * t)] = -ds0[sz(i + n * t)] / own;
            }
        }
        expect_close("diversion", r.D, D, 1e-6, 1e-2);
        expect_close("diversion lost", r.L, L, 1e-6, 1e-2);
        expect_close("diversion to non-reading", r.Z, Z, 1e-6, 1e-2);

        for (int32_t i = 0; i < n; ++i) {
            // Exact equality holds only while the core uses the same operations in the same order.
            // Regrouping price + A - cost on either side could change the last bit and fail the
            // test.
            EXPECT_EQ(r.markup[sz(i)], price[sz(i)] - cost[sz(i)]);
            EXPECT_EQ(r.margin[sz(i)], price[sz(i)] + at.A[sz(i)] - cost[sz(i)]);
        }
    });
}

TEST(MarketResponses, DiversionSumRules)
{
    // sum over j != i of D(i, j) + L(i) = 1 for every type and the mix. Without
    // pair costs and with one household type nobody switches: D = 0, L = 1, and
    // Z(i) = s(0) / (1 - S(i)), the non-readers among those who do not read i.
    std::vector<market_case> cases = response_cases();
    // Four further markets of five papers without pair costs and with a single household type,
    // added so that the closed forms below are exercised.
    for (bool daypart : {false, true})
        for (double rho : {0.0, 1.0}) cases.push_back({daypart, 5, rho, 0, true});
    for_each_case(cases, [](const auto& m, const vec& price) {
        const int32_t n = m.num_paper, B = m.num_bundle;
        const responses r = responses_at(m, price, vec(sz(n), 0.0));
        const demand_values at = demand_at(m, price);
        for (int t = 0; t < 3; ++t) {
            for (int32_t i = 0; i < n; ++i) {
                double sum = r.L[sz(i + n * t)];
                // The loop runs over j = i as well, so the rule also relies on D(i, i) being
                // stored as zero.
                for (int32_t j = 0; j < n; ++j) sum += r.D[sz(i + n * (j + n * t))];
                // The rule follows from dT(i) being the sum of dS(j, i) over j. With an own slope
                // of -0.5 and rivals gaining 0.1 and 0.2, dT is -0.2, so the diversions are 0.2
                // and 0.4 and the lost part is 0.4, which add up to 1.
                EXPECT_NEAR(sum, 1.0, 1e-13) << "paper " << i << " column " << t;
            }
        }
        const bool one_type = m.rho == 0.0 || m.rho == 1.0;
        // The body does not see the case's independent flag, so it recognises such markets by
        // their parameters.
        if (one_type && m.gamma_same == 0 && m.gamma_diff == 0) {
            for (int t = 0; t < 3; ++t) {
                for (int32_t i = 0; i < n; ++i) {
                    for (int32_t j = 0; j < n; ++j)
                        if (i != j) {
                            EXPECT_NEAR(r.D[sz(i + n * (j + n * t))], 0.0, 1e-13);
                        }
                    EXPECT_NEAR(r.L[sz(i + n * t)], 1.0, 1e-13);
                    // The mix is the one type that exists.
                    const int h = t < 2 ? t : m.rho == 0.0 ? 0 : 1;
                    // For independent papers ds0 / dp(i) = alpha s(0) S(i) and dS(i) / dp(i) =
                    // -alpha S(i) (1 - S(i)), and alpha S(i) cancels in the ratio. With s(0) = 0.4
                    // and S(i) = 0.2, Z is 0.5.
                    EXPECT_NEAR(r.Z[sz(i + n * t)], at.s[sz(B * h)] / (1 - at.S[sz(i + n * h)]), 1e-13);
                }
            }
        }
    });
}

// The ownerships of the condition tests, on four papers (ids 0-based).
std::vector<ivec> ownerships_of_four()
{
    // In order: four separate owners, one owner of all, one pair with two single papers, two
    // interleaved pairs, and an outer and an inner pair.
    return {{0, 1, 2, 3}, {0, 0, 0, 0}, {0, 0, 1, 2}, {0, 1, 0, 1}, {0, 1, 1, 0}};
}

// Ids are taken to run from 0 without gaps, so the largest plus one is the count: {0, 1, 1, 0}
// gives 2. The vector must not be empty, because the maximum is dereferenced.
int32_t owner_count(const ivec& owner) { return *std::max_element(owner.begin(), owner.end()) + 1; }

// The profit of owner o at any prices and per-paper costs, from demand alone.
template <class M>
double owner_profit(const M& m, const vec& price, const vec& cost, const ivec& owner, int32_t o,
                    const ivec& group = {})
{
    const int32_t n = m.num_paper;
    // Demand is solved afresh at these prices, so a price change reaches the profit through
    // readership and through the advertising price. An empty group keeps the market's own
    // advertising regime.
    const demand_values d = demand_at(m, price, group);
    double total = 0;
    for (int32_t k = 0; k < n; ++k)
        if (owner[sz(k)] == o) total += (price[sz(k)] + d.A[sz(k)] - cost[sz(k)]) * d.S[sz(k + 2 * n)];
    return total;
}

// Each owner's conditions G and their Jacobian J from the core, with the advertising price and its
// derivatives on request. An empty group means no advertising groups are passed.
template <class M>
void conditions_at(const M& m, const vec& price, const ivec& owner, const vec& cost, vec& G, vec& J,
                   const ivec& group = {}, vec* dA = nullptr)
{
    const int32_t n = m.num_paper;
    response_workspace w{};
    // Holds a bare pointer into group, with zero groups and null when there are none.
    const ad_groups g{group.empty() ? 0 : owner_count(group), group.empty() ? nullptr : group.data()};
    EXPECT_EQ(allocate_response_workspace(m, w, g), work_status::complete);
    EXPECT_EQ(evaluate_responses(m, price.data(), w), work_status::complete);
    // Sizes and clears the outputs, so callers may pass empty or used vectors. It must come before
    // data() is taken below.
    G.assign(sz(n), 0);
    J.assign(sz(n * n), 0);
    owner_conditions(w, {owner_count(owner), owner.data()}, cost.data(), G.data(), J.data());
    if (dA != nullptr) {
        // dA(i)/dp(j) at i + n*j, and the prices.
        dA->assign(sz(n * n + n), 0);
        for (int32_t i = 0; i < n; ++i) {
            // The workspace keeps the price index first, j + n*i, while the tests keep the paper
            // index first, so this copy transposes.
            for (int32_t j = 0; j < n; ++j) (*dA)[sz(i + n * j)] = w.d_ad_price[j + n * i];
            (*dA)[sz(n * n + i)] = w.ad_price[i];
        }
    }
    // Freed only after the advertising figures have been copied out, since they live in the
    // workspace.
    free_response_workspace(w);
}

// Four papers in each case, because the ownership lists and the cost vectors of these tests have
// four entries.
std::vector<market_case> condition_cases()
{
    std::vector<market_case> cases;
    for (bool daypart : {false, true})
        for (int32_t ad : {0, 1}) cases.push_back({daypart, 4, 0.45, ad});
    return cases;
}

TEST(OwnerConditions, AreTheSlopesOfEachOwnersProfitWithTheirExactJacobian)
{
    for_each_case(condition_cases(), [](const auto& m, const vec& price) {
        const int32_t n = m.num_paper;
        // A different cost for each paper, so that mixing up two papers' costs would change the
        // result.
        const vec cost = {0.2, 0.35, 0.1, 0.3};
        for (const ivec& owner : ownerships_of_four()) {
            SCOPED_TRACE("owners " + std::to_string(owner[0]) + std::to_string(owner[1]) + std::to_string(owner[2]) +
                         std::to_string(owner[3]));
            vec G, J;
            conditions_at(m, price, owner, cost, G, J);
            vec slope(sz(n)), dJ(sz(n * n));
            for (int32_t j = 0; j < n; ++j) {
                const double h = step * std::max(1.0, std::abs(price[sz(j)]));
                vec up = price, down = price;
                up[sz(j)] += h;
                down[sz(j)] -= h;
                // Condition j is the slope of the profit of the owner of paper j alone, with the
                // other prices held fixed. The profit comes from demand only, so the check does
                // not lean on the core's derivatives.
                slope[sz(j)] = (owner_profit(m, up, cost, owner, owner[sz(j)]) -
                                owner_profit(m, down, cost, owner, owner[sz(j)])) / (2 * h);
                vec Gu, Gd, unused;
                conditions_at(m, up, owner, cost, Gu, unused);
                conditions_at(m, down, owner, cost, Gd, unused);
                // The Jacobian is checked by differencing the core's own conditions, which the
                // slopes above tie to profits. Row i is the condition and column j the price.
                for (int32_t i = 0; i < n; ++i) dJ[sz(i + n * j)] = (Gu[sz(i)] - Gd[sz(i)]) / (2 * h);
            }
            expect_close("conditions", G, slope, 1e-7, 1e-2);
            expect_close("jacobian", J, dJ, 1e-6, 1e-2);
        }
    });
}

// Joint operating agreements (advertising groups of some papers) with owners
// across and within them: the group prices, their derivatives, each owner's
// conditions and their Jacobian against the reading sets and central
// differences of profits.
TEST(OwnerConditions, UnderJointOperatingAgreementsAreTheSlopesOfEachOwnersProfit)
{
    for_each_case(condition_cases(), [](const auto& m, const vec& price) {
        const int32_t n = m.num_paper;
        const vec cost = {0.2, 0.35, 0.1, 0.3};
        // The last grouping is also one of the ownerships, so the case where owners and groups
        // coincide is covered along with those where they cut across each other.
        for (const ivec& group : std::vector<ivec>{{0, 0, 1, 2}, {0, 0, 0, 1}, {0, 1, 1, 0}}) {
            for (const ivec& owner : ownerships_of_four()) {
                SCOPED_TRACE("groups " + std::to_string(group[0]) + std::to_string(group[1]) +
                             std::to_string(group[2]) + std::to_string(group[3]) + " owners " +
                             std::to_string(owner[0]) + std::to_string(owner[1]) + std::to_string(owner[2]) +
                             std::to_string(owner[3]));
                vec G, J, dA;
                conditions_at(m, price, owner, cost, G, J, group, &dA);
                const demand_values at = demand_at(m, price, group);
                // The last n entries of dA are the core's group prices, compared here with the sum
                // over reading sets. Neither side involves differencing, hence the tight
                // tolerance.
                for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(dA[sz(n * n + i)], at.A[sz(i)], 1e-14);
                vec slope(sz(n)), dJ(sz(n * n)), dA_diff(sz(n * n));
                for (int32_t j = 0; j < n; ++j) {
                    const double h = step * std::max(1.0, std::abs(price[sz(j)]));
                    vec up = price, down = price;
                    up[sz(j)] += h;
                    down[sz(j)] -= h;
                    slope[sz(j)] = (owner_profit(m, up, cost, owner, owner[sz(j)], group) -
                                    owner_profit(m, down, cost, owner, owner[sz(j)], group)) / (2 * h);
                    // The groups must be passed to both shifted evaluations; without them the
                    // difference would describe the market's own regime.
                    const demand_values u = demand_at(m, up, group), d = demand_at(m, down, group);
                    for (int32_t i = 0; i < n; ++i) dA_diff[sz(i + n * j)] = (u.A[sz(i)] - d.A[sz(i)]) / (2 * h);
                    vec Gu, Gd, unused;
                    conditions_at(m, up, owner, cost, Gu, unused, group);
                    conditions_at(m, down, owner, cost, Gd, unused, group);
                    for (int32_t i = 0; i < n; ++i) dJ[sz(i + n * j)] = (Gu[sz(i)] - Gd[sz(i)]) / (2 * h);
                }
                // Drops the n prices stored after the derivatives.
                expect_close("dA", vec(dA.begin(), dA.begin() + n * n), dA_diff, 1e-7, 1e-2);
                expect_close("conditions", G, slope, 1e-7, 1e-2);
                expect_close("jacobian", J, dJ, 1e-6, 1e-2);
            }
        }
    });
}

TEST(OwnerConditions, AtTheMarketsCostAreThePluginsCompetitiveAndJointConditions)
{
    for_each_case(response_cases(), [](const auto& m, const vec& price) {
        const int32_t n = m.num_paper;
        // The moment system is called without a cost vector, so the two can agree only when each
        // paper has the market's single cost.
        const vec cost(sz(n), m.MC);
        for (int32_t joint : {0, 1}) {
            ivec owner(sz(n));
            // Joint pricing is one owner of everything, and competition is one owner per paper.
            for (int32_t i = 0; i < n; ++i) owner[sz(i)] = joint ? 0 : i;
            vec G, J;
            conditions_at(m, price, owner, cost, G, J);
            // The moment system, as the equilibrium plug-ins evaluate it.
            auto mm = m;
            vec p = price;
            mm.price = p.data();
            const int32_t B = m.num_bundle;
            vec u(2 * sz(n)), v(2 * sz(B)), S(3 * sz(n)), s(3 * sz(B)), A(sz(n)), f(2 * sz(B));
            std::vector<int32_t> x(sz(B));
            EXPECT_EQ(build_bundle_masks(n, x.data()), work_status::complete);
            demand_result d{S.data(), s.data(), 0, 0};
            EXPECT_EQ(compute_demand(mm, x.data(), u.data(), v.data(), d), work_status::complete);
            // Prices advertising from the demand just computed; the moment system below takes both
            // results as inputs.
            compute_ad_price(mm, d, A.data());
            moment_workspace w{};
            allocate_moment_workspace(mm, x.data(), f.data(), w);
            vec F(sz(n)), JF(sz(n * n));
            EXPECT_EQ(moment_pricing_system(mm, d, A.data(), joint, w, F.data(), JF.data()), work_status::complete);
            free_moment_workspace(w);
            // Both sides are analytic, so they can be held to 1e-13 rather than to the looser
            // bounds of the difference tests.
            expect_close(joint ? "joint conditions" : "competitive conditions", G, F, 1e-13, 1e-3);
            expect_close(joint ? "joint jacobian" : "competitive jacobian", J, JF, 1e-13, 1e-3);
        }
    });
}

TEST(OwnerConditions, AreLinearInTheCosts)
{
    for_each_case(condition_cases(), [](const auto& m, const vec& price) {
        const int32_t n = m.num_paper;
        // A negative cost and one well above the others: the identity is linear algebra and must
        // hold for costs of either sign.
        const vec cost = {0.2, -0.35, 0.1, 1.3};
        for (const ivec& owner : ownerships_of_four()) {
            const cover_ownership o{owner_count(owner), owner.data()};
            response_workspace w{};
            EXPECT_EQ(allocate_response_workspace(m, w), work_status::complete);
            EXPECT_EQ(evaluate_responses(m, price.data(), w), work_status::complete);
            vec G0(sz(n)), K(sz(n * n)), G(sz(n));
            // One evaluation at the prices serves both calls, since the costs enter only here. The
            // null argument below asks for the conditions without their Jacobian.
            cost_linear_form(w, o, G0.data(), K.data());
            owner_conditions(w, o, cost.data(), G.data(), nullptr);
            free_response_workspace(w);
            vec linear(sz(n));
            for (int32_t i = 0; i < n; ++i) {
                double v = G0[sz(i)];
                // K is stored with the condition index first, so this is row i of G(0) - K c.
                for (int32_t k = 0; k < n; ++k) v -= K[sz(i + n * k)] * cost[sz(k)];
                linear[sz(i)] = v;
            }
            expect_close("G(0) - K c", linear, G, 1e-13, 1e-2);
            // K couples only the papers of one owner.
            for (int32_t i = 0; i < n; ++i)
                for (int32_t k = 0; k < n; ++k)
                    if (owner[sz(i)] != owner[sz(k)]) {
                        // Compared exactly: an entry between two owners has to be a true zero, not
                        // a small rounding residue.
                        EXPECT_EQ(K[sz(i + n * k)], 0.0);
                    }
        }
    });
}

// Consumer surplus by a direct sum over the reading sets, each set a bitmask,
// with the utility written out from the model's formula.
template <class M>
vec surplus_by_direct_sum(const M& m, const vec& price)
{
    const int32_t n = m.num_paper;
    vec out(3);
    for (int h = 0; h < 2; ++h) {
        vec v;
        // Set 0 is the empty set with value 0, so the maximum below is at least 0 and so is the
        // surplus. Paper i is simply bit i here, independent of the core's own mask order.
        for (int32_t set = 0; set < (1 << n); ++set) {
            double value = 0, k0 = 0, k1 = 0, km = 0, ke = 0;
            for (int32_t i = 0; i < n; ++i) {
                if (!(set & (1 << i))) continue;
                // h is 0 or 1 and acts as the household type's dummy, switching on beta_2 and the
                // interaction beta_3.
                value += m.beta_0 - m.alpha * price[sz(i)] + m.beta_1 * m.tau[i] + m.beta_2 * h +
                         m.beta_3 * m.tau[i] * h + m.quality[i];
                (m.tau[i] == 1 ? k1 : k0) += 1;
                if constexpr (is_daypart<M>) {
                    value += m.beta_me * m.morning[i];
                    (m.morning[i] == 1 ? km : ke) += 1;
                }
            }
            // Pairs are counted from the class sizes: three papers of one affiliation and one of
            // the other make 3 same pairs and 3 x 1 = 3 mixed pairs.
            value -= m.gamma_same * (k0 * (k0 - 1) / 2 + k1 * (k1 - 1) / 2) + m.gamma_diff * k0 * k1;
            if constexpr (is_daypart<M>) value -= m.gamma_same_me * (km * (km - 1) / 2 + ke * (ke - 1) / 2);
            v.push_back(value);
        }
        // Taking the largest value out of the exponentials prevents overflow; the largest term
        // becomes exp(0) = 1, so the logarithm never sees a sum below 1.
        const double top = *std::max_element(v.begin(), v.end());
        double sum = 0;
        for (double x : v) sum += std::exp(x - top);
        // The price enters utility with the factor alpha, so dividing by alpha turns utility into
        // money.
        out[sz(h)] = (top + std::log(sum)) / m.alpha;
    }
    out[2] = (1 - m.rho) * out[0] + m.rho * out[1];
    return out;
}

// Surplus levels from the core for the two household types and their mix, read from a workspace
// that must first be evaluated at the prices.
template <class M>
vec surplus_at(const M& m, const vec& price)
{
    response_workspace w{};
    EXPECT_EQ(allocate_response_workspace(m, w), work_status::complete);
    EXPECT_EQ(evaluate_responses(m, price.data(), w), work_status::complete);
    vec cs(3);
    EXPECT_EQ(consumer_surplus(w, m.alpha, m.rho, cs.data()), work_status::complete);
    free_response_workspace(w);
    return cs;
}

// The core's surplus change between two price vectors. The workspace is evaluated at the old
// prices only, and the new ones go directly to surplus_change.
template <class M>
vec change_between(const M& m, const vec& price, const vec& new_price)
{
    response_workspace w{};
    EXPECT_EQ(allocate_response_workspace(m, w), work_status::complete);
    EXPECT_EQ(evaluate_responses(m, price.data(), w), work_status::complete);
    vec change(3);
    EXPECT_EQ(surplus_change(w, m.alpha, m.rho, new_price.data(), change.data()), work_status::complete);
    free_response_workspace(w);
    return change;
}

// -integral of sum over j of S(j, t) dp(j) along the straight path from a to
// b: 8-point Gauss-Legendre on 16 pieces, exact to rounding for these smooth
// shares.
template <class M>
vec minus_integral_of_readership(const M& m, const vec& a, const vec& b)
{
    // Only the positive half of the symmetric nodes is listed, each with the weight of the same
    // index.
    static const double node[4] = {0.1834346424956498, 0.5255324099163290, 0.7966664774136267, 0.9602898564975363};
    static const double weight[4] = {0.3626837833783620, 0.3137066458778873, 0.2223810344533745,
                                     0.1012285362903763};
    const int32_t n = m.num_paper;
    vec out(3, 0.0);
    const int pieces = 16;
    for (int piece = 0; piece < pieces; ++piece) {
        for (int g = 0; g < 8; ++g) {
            const double x = g < 4 ? -node[g] : node[g - 4];
            const double wgt = weight[g % 4];
            // Maps the node from [-1, 1] to its piece of the path: in piece 3 the midpoint x = 0
            // lands at t = 3.5 / 16 = 0.21875.
            const double t = (piece + (x + 1) / 2) / pieces;
            vec p(sz(n));
            for (int32_t i = 0; i < n; ++i) p[sz(i)] = a[sz(i)] + t * (b[sz(i)] - a[sz(i)]);
            const demand_values d = demand_at(m, p);
            for (int c = 0; c < 3; ++c) {
                double flow = 0;
                for (int32_t j = 0; j < n; ++j) flow += d.S[sz(j + n * c)] * (b[sz(j)] - a[sz(j)]);
                // The eight weights add up to 2, so halving them and dividing by the number of
                // pieces makes the total weight along the path 1. The factor b - a in the flow is
                // dp/dt.
                out[sz(c)] -= wgt / 2 / pieces * flow;
            }
        }
    }
    return out;
}

TEST(ConsumerSurplus, IsTheLogSumOverReadingSetsInMoney)
{
    for_each_case(response_cases(), [](const auto& m, const vec& price) {
        expect_close("surplus", surplus_at(m, price), surplus_by_direct_sum(m, price), 1e-13, 1e-3);
        // A market nobody reads is worth nothing: prices far above every utility.
        const vec dear(sz(m.num_paper), 1e3);
        const vec cs = surplus_at(m, dear);
        // A bound this small asks for zero in effect: a leftover of 1e-16 from subtracting nearly
        // equal numbers would fail.
        for (double v : cs) EXPECT_NEAR(v, 0.0, 1e-300);
    });
}

TEST(ConsumerSurplus, ChangeIsMinusTheIntegralOfReadershipAlongAnyPath)
{
    for_each_case(response_cases(), [](const auto& m, const vec& price) {
        const int32_t n = m.num_paper;
        vec far = price, near = price, corner = price;
        for (int32_t i = 0; i < n; ++i) {
            // Prices move in opposite directions, up for even papers and down for odd ones, so
            // gains and losses of surplus partly offset each other.
            far[sz(i)] = price[sz(i)] + (i % 2 == 0 ? 0.7 : -0.4);
            near[sz(i)] = price[sz(i)] + 1e-3 * (i + 1);
        }
        // Only the even papers have moved at the corner, and the second leg moves the odd ones.
        // With a single paper the corner is already the end point and the second leg adds nothing.
        for (int32_t i = 0; i < n; i += 2) corner[sz(i)] = far[sz(i)];
        const vec straight = minus_integral_of_readership(m, price, far);
        expect_close("change, large move", change_between(m, price, far), straight, 1e-12, 1e-2);
        // Two legs through a corner: the same change.
        vec legs = minus_integral_of_readership(m, price, corner);
        // The legs can be added because readership is minus the gradient of surplus, which makes
        // the integral depend on the end points alone.
        const vec second = minus_integral_of_readership(m, corner, far);
        for (int c = 0; c < 3; ++c) legs[sz(c)] += second[sz(c)];
        expect_close("change, two legs", change_between(m, price, far), legs, 1e-12, 1e-2);
        expect_close("change, small move", change_between(m, price, near), minus_integral_of_readership(m, price, near),
                     1e-12, 1e-6);
        // Against the difference of the levels, for the large move.
        vec levels = surplus_at(m, far);
        const vec before = surplus_at(m, price);
        // Subtracting levels is accurate enough here because the move is large; the next test
        // covers moves where it is not.
        for (int c = 0; c < 3; ++c) levels[sz(c)] -= before[sz(c)];
        expect_close("change vs levels", change_between(m, price, far), levels, 1e-12, 1e-2);
    });
}

TEST(ConsumerSurplus, TinyChangesKeepTheirDigits)
{
    // dp = 1e-9 in one price: the change is -S(j) dp + alpha S(j)(1 - S(j)) dp^2 / 2
    // per type to third order (the cumulants of reading j); a difference of
    // levels would keep only about 7 of its digits.
    for_each_case(response_cases(), [](const auto& m, const vec& price) {
        const int32_t n = m.num_paper;
        const demand_values d = demand_at(m, price);
        vec moved = price;
        moved[0] += 1e-9;
        // Adding 1e-9 to a price rounds, so the move that took place differs slightly from 1e-9.
        // Using the nominal value would put that error into the expected change.
        const double dp = moved[0] - price[0];  // the move as stored, exact
        const vec change = change_between(m, price, moved);
        vec expected(3);
        for (int h = 0; h < 2; ++h) {
            const double S = d.S[sz(0 + n * h)];
            // The second term is needed at this tolerance. With S = 0.5 and alpha = 2 the first is
            // -5e-10 and the second 2.5e-19, a relative 5e-10, well above 1e-12.
            expected[sz(h)] = -S * dp + m.alpha * S * (1 - S) * dp * dp / 2;
        }
        // The mix is weighted by rho just as the levels are, so at rho = 0 or 1 it equals the
        // change of the one type present.
        expected[2] = (1 - m.rho) * expected[0] + m.rho * expected[1];
        expect_close("tiny change", change, expected, 1e-12, 1e-12);
    });
}

}  // namespace
