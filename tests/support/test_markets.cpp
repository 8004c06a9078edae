/*
 * Builds test markets and the model records that point into them. A generator fills the per-paper
 * vectors by formula or repeating pattern and stores the parameters through theta_of in the order
 * of the chosen model; market_record then checks the length of theta and sets the record's
 * pointers and sizes, and market_view adds the prices. The records own nothing, so the inputs must
 * stay alive and unresized while a record is in use.
 */
#include "tests/support/test_markets.h"

#include <cmath>
#include <cstdlib>

// The order is positional and must agree with what set_parameters reads. The time-of-day list has
// 12 values and the plain one 10: beta_me in sixth place moves gamma_same and gamma_diff one place
// on, and gamma_same_me moves the last three by two.
template <class M>
std::vector<double> theta_of(const market_parameters& p)
{
    if constexpr (is_daypart<M>)
        return {p.beta_0,     p.alpha,      p.beta_1,        p.beta_2, p.beta_3, p.beta_me,
                p.gamma_same, p.gamma_diff, p.gamma_same_me, p.a_h,    p.a_l,    p.MC};
    else
        return {p.beta_0, p.alpha, p.beta_1, p.beta_2, p.beta_3, p.gamma_same, p.gamma_diff, p.a_h, p.a_l, p.MC};
}

template <class M>
M market_record(const market_inputs& in)
{
    // A theta of the other model would be read past its end.
    if (in.theta.size() != static_cast<std::size_t>(theta_length<M>)) std::abort();
    M m{};
    m.tau = in.tau.data();
    if constexpr (is_daypart<M>) m.morning = in.morning.data();
    m.quality = in.quality.data();
    set_parameters(m, in.theta.data());
    m.rho = in.rho;
    m.num_paper = static_cast<int32_t>(in.tau.size());
    m.num_bundle = m.num_paper <= 26 ? bundle_count(m.num_paper) : 0;  // no reading sets beyond 26 papers
    m.flag_ad_collusion = in.flag_ad_collusion;
    return m;
}

template <class M>
M market_view(market_inputs& in)
{
    M m = market_record<M>(in);
    // No prices becomes a null pointer, because data() of an empty vector need not be null.
    m.price = in.price.empty() ? nullptr : in.price.data();
    return m;
}

market_inputs spread_market(int32_t num_paper, int32_t flag_ad_collusion)
{
    return spread_market_of<plain_market>(num_paper, flag_ad_collusion);
}

template <class M>
market_inputs spread_market_of(int32_t num_paper, int32_t flag_ad_collusion)
{
    market_inputs in;
    const int32_t n = num_paper;
    for (int32_t i = 0; i < n; ++i) {
        // Integer division comes before the remainder: paper 3 gives 9 / 2 = 4, hence 0.
        in.tau.push_back(static_cast<double>((i * 3 / 2) % 2));  // 0, 1, 1, 0, 0, 1, 1, 0, ...
        if constexpr (is_daypart<M>) in.morning.push_back(static_cast<double>((i / 4) % 2));
        in.quality.push_back(0.5 * std::sin(2.1 * i + 0.3));
        // Quality lies within 0.5 of zero, so prices stay between 0.695 and 0.825.
        in.price.push_back(0.76 + 0.13 * in.quality.back());
    }
    // A market of one paper gets a second slot holding 0. It does not count as a paper, since the
    // number of papers is taken from tau.
    in.price.resize(static_cast<std::size_t>(n > 2 ? n : 2), 0.0);
    market_parameters p;
    p.beta_0 = 1.0;
    p.alpha = 1.5;
    p.beta_1 = 0.2;
    p.beta_2 = 0.3;
    p.beta_3 = -0.4;
    p.a_h = 0.8;
    p.a_l = 0.3;
    p.MC = 0.3;
    p.gamma_same = 1.2;
    p.gamma_diff = 0.7;
    p.beta_me = 0.25;
    p.gamma_same_me = 0.3;
    in.theta = theta_of<M>(p);
    in.rho = 0.45;
    in.flag_ad_collusion = flag_ad_collusion;
    return in;
}

template <class M>
market_inputs patterned_market(int32_t num_paper, double rho, int32_t flag_ad_collusion)
{
    market_inputs in;
    const int32_t n = num_paper;
    static const double tau_pattern[8] = {0, 1, 1, 0, 1, 0, 0, 1};
    static const double morning_pattern[8] = {1, 0, 0, 1, 1, 0, 1, 0};
    for (int32_t i = 0; i < n; ++i) {
        in.tau.push_back(tau_pattern[i % 8]);
        // The shift by 3 sets this pattern against that of tau; papers 0, 1, 2 and 6 together show
        // all four combinations. It is filled for the plain model too, whose record ignores it.
        in.morning.push_back(morning_pattern[(i + 3) % 8]);
        in.quality.push_back(0.4 * std::sin(1.7 * i + 0.4));
        // Papers 0 to 3 get 0.5, 0.9, 1.3 and 0.6. As 37 and 11 share no factor, the first eleven
        // prices all differ, and paper 11 starts again at 0.5.
        in.price.push_back(0.5 + static_cast<double>((i * 37) % 11) / 10.0);
    }
    in.price.resize(static_cast<std::size_t>(n > 2 ? n : 2), 0.0);
    market_parameters p;
    p.beta_0 = 0.8;
    p.alpha = 1.4;
    p.beta_1 = 0.25;
    p.beta_2 = 0.35;
    p.beta_3 = -0.3;
    p.a_h = 0.9;
    p.a_l = 0.35;
    p.MC = 0.25;
    p.gamma_same = 0.9;
    p.gamma_diff = 0.5;
    p.beta_me = 0.15;
    p.gamma_same_me = 0.3;
    in.theta = theta_of<M>(p);
    in.rho = rho;
    in.flag_ad_collusion = flag_ad_collusion;
    return in;
}

#define INSTANTIATE(M)                                                   \
    template std::vector<double> theta_of<M>(const market_parameters&); \
    template M market_view<M>(market_inputs&);                          \
    template M market_record<M>(const market_inputs&);                  \
    template market_inputs patterned_market<M>(int32_t, double, int32_t); \
    template market_inputs spread_market_of<M>(int32_t, int32_t);
NEWSPAPER_FOR_EACH_MODEL(INSTANTIATE)
