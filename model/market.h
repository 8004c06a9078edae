// The market record: one newspaper market for the length of one host call.
// Two variants, the plain model and the time-of-day model; every routine of the
// core is a template over the record and differs by `if constexpr` only.
#pragma once
#include <algorithm>
#include <cstdint>
#include <type_traits>

struct plain_market {
    double* price;           // max(num_paper, 2) slots, owned by the driver
    const double* tau;       // affiliation of each paper (host data)
    double beta_0;
    double alpha;            // utility falls by alpha per unit of price
    double beta_1;           // affiliation term
    double beta_2;           // household-type term (type 1 only)
    double beta_3;           // type x affiliation term
    double a_h;              // advertising value of an exclusive reader
    double a_l;              // advertising value of a shared reader
    double MC;               // marginal cost per reader
    double gamma_same;       // cost of a same-affiliation pair
    double gamma_diff;       // cost of a mixed-affiliation pair
    double rho;              // share of type-1 households
    int32_t num_bundle;      // 2^num_paper reading sets
    int32_t num_paper;
    int32_t flag_ad_collusion;
    const double* quality;   // quality term of each paper (host data)
};

struct daypart_market {
    double* price;
    const double* tau;
    const double* morning;   // 1 for a morning paper
    double beta_0;
    double alpha;
    double beta_1;
    double beta_2;
    double beta_3;
    double beta_me;          // morning term of the mean utility
    double a_h;
    double a_l;
    double MC;
    double gamma_same;
    double gamma_diff;
    double gamma_same_me;    // cost of a pair with the same time of day
    double rho;
    int32_t num_bundle;
    int32_t num_paper;
    int32_t flag_ad_collusion;
    const double* quality;
};

// Every model variant, written once: X(record) for each. The explicit
// instantiations of the core's templates go through this list.
#define NEWSPAPER_FOR_EACH_MODEL(X) X(plain_market) X(daypart_market)

// Each model variant's facts, read everywhere the variants differ in size:
// theta's length, whether papers have a time of day (the record's morning
// field and its terms), the classes of the class counts (papers whose pair
// costs are alike: affiliation, and affiliation x time of day), and whether
// the class counts visit their grid of count vectors line by line instead of
// storing it (the grid of four classes grows as (n/4 + 1)^4).
template <class M> struct model_traits;
template <> struct model_traits<plain_market> {
    static constexpr int parameters = 10;
    static constexpr bool has_morning = false;
    static constexpr int32_t classes = 2;
    static constexpr bool grid_by_lines = false;
};
template <> struct model_traits<daypart_market> {
    static constexpr int parameters = 12;
    static constexpr bool has_morning = true;
    static constexpr int32_t classes = 4;
    static constexpr bool grid_by_lines = true;
};

// The time-of-day model's terms (morning, beta_me, gamma_same_me).
template <class M>
inline constexpr bool is_daypart = model_traits<M>::has_morning;

// Length of theta in each model.
template <class M>
inline constexpr int theta_length = model_traits<M>::parameters;

// The most classes of any model, and the most pairs of classes: the sizes of
// the per-class arrays of the class counts.
#define NEWSPAPER_CLASSES_OF(M) model_traits<M>::classes,
inline constexpr int32_t max_classes = std::max({NEWSPAPER_FOR_EACH_MODEL(NEWSPAPER_CLASSES_OF)});
#undef NEWSPAPER_CLASSES_OF
inline constexpr int32_t class_pair_count(int32_t classes) { return classes * (classes - 1) / 2; }
inline constexpr int32_t max_class_pairs = class_pair_count(max_classes);

// Whether the model of C classes visits its class-count grid line by line.
inline constexpr bool grid_by_lines(int32_t C)
{
    bool lines = false;
#define NEWSPAPER_LINES_OF(M) \
    if (model_traits<M>::classes == C) lines = model_traits<M>::grid_by_lines;
    NEWSPAPER_FOR_EACH_MODEL(NEWSPAPER_LINES_OF)
#undef NEWSPAPER_LINES_OF
    return lines;
}

// Unpacks theta by position into the record's parameter fields.
template <class M>
inline void set_parameters(M& m, const double* theta)
{
    m.beta_0 = theta[0];
    m.alpha = theta[1];
    m.beta_1 = theta[2];
    m.beta_2 = theta[3];
    m.beta_3 = theta[4];
    if constexpr (is_daypart<M>) {
        m.beta_me = theta[5];
        m.gamma_same = theta[6];
        m.gamma_diff = theta[7];
        m.gamma_same_me = theta[8];
        m.a_h = theta[9];
        m.a_l = theta[10];
        m.MC = theta[11];
    } else {
        m.gamma_same = theta[5];
        m.gamma_diff = theta[6];
        m.a_h = theta[7];
        m.a_l = theta[8];
        m.MC = theta[9];
    }
}

// 2^num_paper in 32-bit arithmetic; callers keep num_paper <= 26.
inline int32_t bundle_count(int32_t num_paper) { return int32_t{1} << num_paper; }

// Every one of the n values exactly 0 or 1 (NaN is neither): tau as an
// affiliation, morning as a time of day.
inline bool all_zero_or_one(const double* v, int64_t n)
{
    for (int64_t i = 0; i < n; ++i)
        if (!(v[i] == 0.0 || v[i] == 1.0)) return false;
    return true;
}
