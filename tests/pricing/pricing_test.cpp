// Advertising prices, price derivatives and pricing conditions against central
// differences of demand, advertising prices and profits, for one to four papers
// in both model variants, both advertising regimes and both pricing regimes.
// Every computation runs inside a stand-in host call that must end cleanly.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/demand.h"
#include "model/market.h"
#include "pricing/conditions.h"
#include "tests/support/reference_pricing.h"
#include "pricing/derivatives.h"
#include "pricing/revenue.h"
#include "standin.h"
#include "tests/support/test_markets.h"

namespace {

using array = std::vector<double>;

enum class variant { plain, daypart };
enum class pricing { competitive, joint };

// One market: parameters of order one and four papers, of which the first n are used.
struct market_point {
    double beta_0, alpha, beta_1, beta_2, beta_3, beta_me;
    double gamma_same, gamma_diff, gamma_same_me;
    double a_h, a_l, MC, rho;
    array tau, morning, quality, price;
};

// Heterogeneous qualities and both affiliations; each has a morning paper
// among its first two papers, and the second has a_l above a_h.
const market_point points[] = {
    {0.4, 1.3, -0.3, 0.5, 0.7, 0.25, 0.9, 0.4, 0.6, 1.2, 0.5, 0.3, 0.35,
     {0, 1, 1, 0}, {1, 0, 0, 1}, {0.2, -0.4, 0.5, -0.1}, {0.8, 1.1, 0.6, 1.3}},
    {-0.2, 0.7, 0.6, -0.4, 0.3, -0.5, 0.3, 1.1, 0.8, 0.9, 1.4, 0.6, 0.8,
     {1, 0, 1, 0}, {0, 1, 1, 0}, {-0.3, 0.6, 0.1, 0.4}, {1.2, 0.5, 0.9, 0.7}},
};

// Everything one evaluation reads and writes, in test-owned storage. Copies are
// independent: the record's pointers are set again before every evaluation.
template <class M>
struct evaluation {
    M m{};
    market_inputs market;
    std::vector<int32_t> bundle_mask;
    array mean_utility, bundle_utility, paper_share, bundle_share;
    demand_result d{};
    array ad_price, profit;
    array d_paper_share, d_bundle_share, d_ad_price;
    array d2_paper_share, d2_bundle_share, d2_ad_price;
    array price_foc, price_jacobian;
};

template <class M>
first_derivatives first_of(evaluation<M>& e)
{
    return {e.d_paper_share.data(), e.d_bundle_share.data(), e.d_ad_price.data()};
}

template <class M>
second_derivatives second_of(evaluation<M>& e)
{
    return {e.d2_paper_share.data(), e.d2_bundle_share.data(), e.d2_ad_price.data()};
}

template <class M>
void wire(evaluation<M>& e)
{
    e.m = market_view<M>(e.market);
    e.d.paper_share = e.paper_share.data();
    e.d.bundle_share = e.bundle_share.data();
}

// Builds the market; must run inside a host call (the reading sets use host memory).
template <class M>
evaluation<M> make_evaluation(const market_point& p, int32_t n, int32_t ad_collusion)
{
    evaluation<M> e;
    market_parameters q;
    q.beta_0 = p.beta_0;
    q.alpha = p.alpha;
    q.beta_1 = p.beta_1;
    q.beta_2 = p.beta_2;
    q.beta_3 = p.beta_3;
    q.gamma_same = p.gamma_same;
    q.gamma_diff = p.gamma_diff;
    q.beta_me = p.beta_me;
    q.gamma_same_me = p.gamma_same_me;
    q.a_h = p.a_h;
    q.a_l = p.a_l;
    q.MC = p.MC;
    auto first_n = [n](const array& v) { return array(v.begin(), v.begin() + n); };
    e.market.price = first_n(p.price);
    e.market.price.resize(std::max(n, 2), 0.0);
    e.market.tau = first_n(p.tau);
    e.market.morning = first_n(p.morning);
    e.market.quality = first_n(p.quality);
    e.market.theta = theta_of<M>(q);
    e.market.rho = p.rho;
    e.market.flag_ad_collusion = ad_collusion;
    wire(e);
    const int32_t B = e.m.num_bundle;
    e.bundle_mask.assign(static_cast<std::size_t>(B), 0);
    e.mean_utility.resize(2 * n);
    e.bundle_utility.resize(2 * B);
    e.paper_share.resize(3 * n);
    e.bundle_share.resize(3 * B);
    e.ad_price.resize(n);
    e.profit.resize(n);
    e.d_paper_share.resize(n * n * 3);
    e.d_bundle_share.resize(n * B * 3);
    e.d_ad_price.resize(n * n);
    e.d2_paper_share.resize(n * n * n);
    e.d2_bundle_share.resize(n * n * B);
    e.d2_ad_price.resize(n * n * n);
    e.price_foc.resize(n);
    e.price_jacobian.resize(n * n);
    EXPECT_EQ(build_bundle_masks(n, e.bundle_mask.data()), work_status::complete);
    return e;
}

// Demand and advertising prices as a solver evaluation needs them.
template <class M>
void evaluate_demand_and_ad_price(evaluation<M>& e)
{
    wire(e);
    EXPECT_EQ(compute_demand(e.m, e.bundle_mask.data(), e.mean_utility.data(), e.bundle_utility.data(), e.d),
              work_status::complete);
    compute_ad_price(e.m, e.d, e.ad_price.data());
}

// One full evaluation at the current prices: demand, advertising prices,
// profits, then the pricing system of the regime.
template <class M>
void evaluate(evaluation<M>& e, pricing regime)
{
    evaluate_demand_and_ad_price(e);
    compute_profit(e.m, e.ad_price.data(), e.d, e.profit.data());
    first_derivatives first = first_of(e);
    second_derivatives second = second_of(e);
    if (regime == pricing::joint)
        joint_pricing_system(e.m, e.bundle_mask.data(), e.d, e.ad_price.data(), first, second, e.price_foc.data(),
                             e.price_jacobian.data());
    else
        competitive_pricing_system(e.m, e.bundle_mask.data(), e.d, e.ad_price.data(), first, second,
                                   e.price_foc.data(), e.price_jacobian.data());
}

// Central differences in every price of the values that read() takes from an
// evaluation, laid out with the price index fastest like the derivative arrays.
template <class M>
array central_differences(const evaluation<M>& at, pricing regime, double step,
                          const std::function<array(const evaluation<M>&)>& read)
{
    const int32_t n = at.m.num_paper;
    array out;
    for (int32_t j = 0; j < n; ++j) {
        evaluation<M> up = at;
        evaluation<M> down = at;
        up.market.price[j] += step;
        down.market.price[j] -= step;
        evaluate(up, regime);
        evaluate(down, regime);
        const array hi = read(up);
        const array lo = read(down);
        const double width = up.market.price[j] - down.market.price[j];  // the step as represented
        out.resize(hi.size() * n);
        for (std::size_t l = 0; l < hi.size(); ++l) out[j + n * l] = (hi[l] - lo[l]) / width;
    }
    return out;
}

struct array_check {
    std::string name;
    double ratio;  // worst |exact - difference| over its allowance; at most 1 passes
    std::size_t at;
};

array_check compare(std::string name, const array& exact, const array& difference, double allowance)
{
    array_check c{std::move(name), 0.0, 0};
    for (std::size_t l = 0; l < exact.size(); ++l) {
        const double r = std::abs(exact[l] - difference[l]) / allowance;
        if (!(r <= c.ratio)) {
            c.ratio = r;
            c.at = l;
        }
    }
    return c;
}

array mixed_part(const array& v, std::size_t length) { return array(v.end() - length, v.end()); }

constexpr double first_step = 1e-5;
constexpr double first_tolerance = 1e-10;
constexpr double jacobian_step = 1e-6;
constexpr double jacobian_tolerance = 1e-9;

// Every derivative array, the conditions (as derivatives of own or total profit)
// and the Jacobian (as derivatives of the conditions), each against central
// differences at the evaluation's prices. The evaluation must be current.
template <class M>
std::vector<array_check> check_against_differences(const evaluation<M>& e, pricing regime)
{
    using read = std::function<array(const evaluation<M>&)>;
    const int32_t n = e.m.num_paper;
    const int32_t B = e.m.num_bundle;
    auto first = [&](const read& r) { return central_differences<M>(e, regime, first_step, r); };
    std::vector<array_check> checks;
    checks.push_back(compare("d_paper_share", e.d_paper_share, first([](auto& x) { return x.paper_share; }),
                             first_tolerance));
    checks.push_back(compare("d_bundle_share", e.d_bundle_share, first([](auto& x) { return x.bundle_share; }),
                             first_tolerance));
    checks.push_back(compare("d_ad_price", e.d_ad_price, first([](auto& x) { return x.ad_price; }),
                             first_tolerance));
    checks.push_back(compare("d2_paper_share", e.d2_paper_share,
                             first([=](auto& x) { return mixed_part(x.d_paper_share, n * n); }),
                             first_tolerance));
    checks.push_back(compare("d2_bundle_share", e.d2_bundle_share,
                             first([=](auto& x) { return mixed_part(x.d_bundle_share, n * B); }),
                             first_tolerance));
    checks.push_back(compare("d2_ad_price", e.d2_ad_price, first([](auto& x) { return x.d_ad_price; }),
                             first_tolerance));

    array foc(n);
    if (regime == pricing::competitive) {
        const array own = first([](auto& x) { return x.profit; });
        for (int32_t i = 0; i < n; ++i) foc[i] = own[i + n * i];
    } else {
        foc = first([](auto& x) {
            double total = 0;
            for (double pi : x.profit) total += pi;
            return array{total};
        });
    }
    checks.push_back(compare("price_foc", e.price_foc, foc, first_tolerance));

    // The differences come out as dF(i)/dp(j) at j + n*i; J keeps them at i + n*j.
    const array dF = central_differences<M>(e, regime, jacobian_step, [](auto& x) { return x.price_foc; });
    array jacobian(n * n);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) jacobian[i + n * j] = dF[j + n * i];
    // Relative to the Jacobian's largest element: at this step the rounding of F
    // alone moves a difference quotient by a few 1e-10 of that scale.
    double scale = 0;
    for (double v : e.price_jacobian) scale = std::max(scale, std::abs(v));
    checks.push_back(compare("price_jacobian", e.price_jacobian, jacobian, jacobian_tolerance * scale));
    return checks;
}

// Runs body as one host call, which must neither abort nor breach the host contract.
void in_host_call(const std::function<void()>& body)
{
    const standin::call_result r = standin::run(body);
    EXPECT_FALSE(r.aborted) << r.error;
    for (const std::string& f : r.faults) ADD_FAILURE() << "host fault: " << f;
}

void expect_bit_equal(const double* a, const double* b, int32_t count, const char* what)
{
    for (int32_t l = 0; l < count; ++l)
        EXPECT_EQ(std::bit_cast<uint64_t>(a[l]), std::bit_cast<uint64_t>(b[l])) << what << " at " << l;
}

// The largest |a(j, k) - a(k, j)| over the trailing two indices of every slice.
double asymmetry(const array& a, int32_t n)
{
    double worst = 0;
    for (std::size_t s = 0; s < a.size(); s += n * n)
        for (int32_t j = 0; j < n; ++j)
            for (int32_t k = 0; k < n; ++k)
                worst = std::max(worst, std::abs(a[s + k + n * j] - a[s + j + n * k]));
    return worst;
}

struct pricing_case {
    variant model;
    int32_t ad_collusion;
    pricing regime;
    int32_t n;
};

std::string case_name(const testing::TestParamInfo<pricing_case>& info)
{
    const pricing_case& c = info.param;
    return std::string(c.model == variant::plain ? "plain" : "daypart") +
           (c.ad_collusion != 0 ? "_joint_ads" : "_own_ads") +
           (c.regime == pricing::joint ? "_joint_prices" : "_competitive_prices") + "_n" + std::to_string(c.n);
}

std::vector<pricing_case> all_cases()
{
    std::vector<pricing_case> cases;
    for (variant model : {variant::plain, variant::daypart})
        for (int32_t ad : {0, 1})
            for (pricing regime : {pricing::competitive, pricing::joint})
                for (int32_t n = 1; n <= 4; ++n) cases.push_back({model, ad, regime, n});
    return cases;
}

// Runs Body<M>::run for the case's model variant.
template <template <class> class Body>
void for_variant(const pricing_case& c)
{
    if (c.model == variant::plain)
        Body<plain_market>::run(c);
    else
        Body<daypart_market>::run(c);
}

// The same, as one host call.
template <template <class> class Body>
void run_case(const pricing_case& c)
{
    in_host_call([&] { for_variant<Body>(c); });
}

class PricingCase : public testing::TestWithParam<pricing_case> {};

template <class M>
struct derivatives_match_differences {
    static void run(const pricing_case& c)
    {
        for (const market_point& p : points) {
            evaluation<M> e = make_evaluation<M>(p, c.n, c.ad_collusion);
            evaluate(e, c.regime);
            for (const array_check& check : check_against_differences(e, c.regime))
                EXPECT_LE(check.ratio, 1.0) << check.name << " at " << check.at << " of point " << (&p - points);
        }
    }
};

TEST_P(PricingCase, DerivativesAndConditionsMatchDifferences) { run_case<derivatives_match_differences>(GetParam()); }

// A wrong element in any one array must fail that array's check and no other.
template <class M>
struct check_rejects_perturbed_array {
    static void run(const pricing_case& c)
    {
        evaluation<M> e = make_evaluation<M>(points[0], c.n, c.ad_collusion);
        evaluate(e, c.regime);
        array evaluation<M>::*const checked[] = {
            &evaluation<M>::d_paper_share,  &evaluation<M>::d_bundle_share,  &evaluation<M>::d_ad_price,
            &evaluation<M>::d2_paper_share, &evaluation<M>::d2_bundle_share, &evaluation<M>::d2_ad_price,
            &evaluation<M>::price_foc,      &evaluation<M>::price_jacobian};
        for (std::size_t a = 0; a < std::size(checked); ++a) {
            evaluation<M> wrong = e;
            array& v = wrong.*checked[a];
            v[v.size() / 2] += 1e-8;
            const std::vector<array_check> checks = check_against_differences(wrong, c.regime);
            for (std::size_t k = 0; k < checks.size(); ++k) {
                if (k == a)
                    EXPECT_GT(checks[k].ratio, 1.0) << checks[k].name << " accepted a wrong element";
                else
                    EXPECT_LE(checks[k].ratio, 1.0) << checks[k].name << " rejected with " << checks[a].name
                                                    << " perturbed";
            }
        }
    }
};

TEST_P(PricingCase, CheckRejectsOnePerturbedElement) { run_case<check_rejects_perturbed_array>(GetParam()); }

template <class M>
struct second_derivatives_symmetric {
    static void run(const pricing_case& c)
    {
        for (const market_point& p : points) {
            evaluation<M> e = make_evaluation<M>(p, c.n, c.ad_collusion);
            evaluate(e, c.regime);
            EXPECT_LE(asymmetry(e.d2_bundle_share, c.n), 1e-15);
            EXPECT_LE(asymmetry(e.d2_paper_share, c.n), 1e-15);
            EXPECT_LE(asymmetry(e.d2_ad_price, c.n), 1e-14);
        }
    }
};

TEST_P(PricingCase, SecondDerivativesAreSymmetric) { run_case<second_derivatives_symmetric>(GetParam()); }

// With a_h = a_l every reader is worth a_l to advertisers, whatever demand is.
template <class M>
struct equal_reader_values {
    static void run(const pricing_case& c)
    {
        market_point p = points[0];
        p.a_h = p.a_l;
        evaluation<M> e = make_evaluation<M>(p, c.n, c.ad_collusion);
        evaluate(e, c.regime);
        for (double a : e.ad_price) EXPECT_NEAR(a, p.a_l, 1e-15);
        for (double v : e.d_ad_price) EXPECT_EQ(v, 0.0);
        for (double v : e.d2_ad_price) EXPECT_EQ(v, 0.0);
    }
};

TEST_P(PricingCase, EqualReaderValuesFixTheAdPrice) { run_case<equal_reader_values>(GetParam()); }

// With alpha = 0 no share responds to prices: every derivative is zero and each
// condition is the paper's own share, in either pricing regime.
template <class M>
struct price_blind_readers {
    static void run(const pricing_case& c)
    {
        market_point p = points[1];
        p.alpha = 0;
        evaluation<M> e = make_evaluation<M>(p, c.n, c.ad_collusion);
        evaluate(e, c.regime);
        for (const array* a : {&e.d_paper_share, &e.d_bundle_share, &e.d_ad_price, &e.d2_paper_share,
                               &e.d2_bundle_share, &e.d2_ad_price, &e.price_jacobian})
            for (double v : *a) EXPECT_EQ(v, 0.0);
        for (int32_t i = 0; i < c.n; ++i) EXPECT_EQ(e.price_foc[i], e.paper_share[i + 2 * c.n]);
    }
};

TEST_P(PricingCase, PriceBlindReadersGiveZeroResponses) { run_case<price_blind_readers>(GetParam()); }

// Under joint advertising prices every paper's price and its responses are one value.
template <class M>
struct joint_ad_prices_identical {
    static void run(const pricing_case& c)
    {
        const int32_t n = c.n;
        for (const market_point& p : points) {
            evaluation<M> e = make_evaluation<M>(p, n, c.ad_collusion);
            evaluate(e, c.regime);
            if (c.ad_collusion == 0) {
                // Own-readership prices differ between papers with different exclusive shares.
                if (n > 1) {
                    EXPECT_NE(e.ad_price[0], e.ad_price[1]);
                }
                continue;
            }
            for (int32_t i = 1; i < n; ++i) {
                expect_bit_equal(&e.ad_price[i], &e.ad_price[0], 1, "ad_price");
                expect_bit_equal(&e.d_ad_price[n * i], &e.d_ad_price[0], n, "d_ad_price row");
                expect_bit_equal(&e.d2_ad_price[n * n * i], &e.d2_ad_price[0], n * n, "d2_ad_price slice");
            }
        }
    }
};

TEST_P(PricingCase, JointAdPricesAreOneValue) { run_case<joint_ad_prices_identical>(GetParam()); }

// Only the joint advertising regime takes temporaries, and it returns them; the
// conditions allocate nothing. A refused temporary ends the call with the message.
template <class M>
struct advertising_temporaries {
    static void run(const pricing_case& c)
    {
        evaluation<M> e;
        in_host_call([&] {
            e = make_evaluation<M>(points[0], c.n, c.ad_collusion);
            evaluate(e, c.regime);
        });
        first_derivatives first = first_of(e);
        second_derivatives second = second_of(e);
        auto first_call = [&] { compute_d_ad_price(e.m, e.d, first); };
        auto second_call = [&] { compute_d2_ad_price(e.m, e.d, first, second); };
        auto conditions = [&] {
            if (c.regime == pricing::joint) {
                joint_price_foc(e.m, e.d, e.ad_price.data(), first, e.price_foc.data());
                joint_price_jacobian(e.m, e.d, e.ad_price.data(), first, second, e.price_jacobian.data());
            } else {
                competitive_price_foc(e.m, e.d, e.ad_price.data(), first, e.price_foc.data());
                competitive_price_jacobian(e.m, e.d, e.ad_price.data(), first, second, e.price_jacobian.data());
            }
        };
        const bool joint_ads = c.ad_collusion != 0;
        const long expected[] = {joint_ads ? 1 : 0, joint_ads ? 3 : 0, 0};
        const std::function<void()> calls[] = {first_call, second_call, conditions};
        for (int k = 0; k < 3; ++k) {
            const standin::call_result r = standin::run(calls[k]);
            EXPECT_FALSE(r.aborted) << r.error;
            EXPECT_TRUE(r.faults.empty());
            EXPECT_EQ(r.allocations, expected[k]) << "call " << k;
        }
        for (long k = 1; k <= expected[1]; ++k) {
            const standin::call_result refused = standin::run(second_call, {k});
            EXPECT_TRUE(refused.aborted);
            EXPECT_EQ(refused.error, "Fail to allocate heap memory for dynamic array.");
            EXPECT_TRUE(refused.faults.empty());
        }
    }
};

TEST_P(PricingCase, JointAdTemporariesAreReturned) { for_variant<advertising_temporaries>(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Markets, PricingCase, testing::ValuesIn(all_cases()), case_name);

// One paper: every reader is exclusive, so the advertising price is a_h and does
// not respond to the price, and owning all papers is owning the one.
class PricingOnePaper : public testing::TestWithParam<pricing_case> {};

template <class M>
struct one_paper_identities {
    static void run(const pricing_case& c)
    {
        for (const market_point& p : points) {
            evaluation<M> competitive = make_evaluation<M>(p, 1, c.ad_collusion);
            evaluation<M> joint = competitive;
            evaluate(competitive, pricing::competitive);
            evaluate(joint, pricing::joint);
            const evaluation<M>& e = competitive;
            EXPECT_NEAR(e.ad_price[0], p.a_h, 1e-15);
            EXPECT_NEAR(e.d_ad_price[0], 0.0, 1e-15);
            EXPECT_NEAR(e.d2_ad_price[0], 0.0, 1e-15);
            // Sets {} and {0}: the paper's share and its response are those of {0}.
            for (int32_t t = 0; t < 3; ++t) {
                EXPECT_NEAR(e.d_bundle_share[1 + 2 * t], -e.d_bundle_share[2 * t], 1e-16);
                EXPECT_EQ(e.d_paper_share[t], e.d_bundle_share[1 + 2 * t]);
            }
            // Both regimes reduce to dF/dp = 2 dS + 2 dA dS + S d2A + m d2S.
            const double S = e.paper_share[2];
            const double dS = e.d_paper_share[2];
            const double dA = e.d_ad_price[0];
            const double margin = e.market.price[0] + e.ad_price[0] - p.MC;
            const double slope = 2 * dS + 2 * dA * dS + S * e.d2_ad_price[0] + margin * e.d2_paper_share[0];
            EXPECT_NEAR(joint.price_foc[0], competitive.price_foc[0], 1e-16);
            EXPECT_NEAR(competitive.price_jacobian[0], slope, 1e-15);
            EXPECT_NEAR(joint.price_jacobian[0], slope, 1e-15);
        }
    }
};

TEST_P(PricingOnePaper, ExclusiveReadersAndOneOwner) { run_case<one_paper_identities>(GetParam()); }

// Both pricing regimes run in each case, so the names leave the regime out.
std::string one_paper_name(const testing::TestParamInfo<pricing_case>& info)
{
    return std::string(info.param.model == variant::plain ? "plain" : "daypart") +
           (info.param.ad_collusion != 0 ? "_joint_ads" : "_own_ads");
}

INSTANTIATE_TEST_SUITE_P(Markets, PricingOnePaper,
                         testing::Values(pricing_case{variant::plain, 0, pricing::competitive, 1},
                                         pricing_case{variant::plain, 1, pricing::competitive, 1},
                                         pricing_case{variant::daypart, 0, pricing::competitive, 1},
                                         pricing_case{variant::daypart, 1, pricing::competitive, 1}),
                         one_paper_name);

}  // namespace
