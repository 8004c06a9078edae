// The demand plug-ins end to end through the stand-in host.
#include <cmath>

#include "plugin_fixture.h"

namespace {

using standin::column;
using standin::kind;
using standin::matrix;
using standin::of_dims;
using standin::of_kind;
using standin::row;
using standin::scalar;

// Keeps the hand-worked numbers simple, since exponentials of the worked utilities become 1, 2 and
// 1/2 and the expected shares come out as small fractions.
const double ln2 = std::log(2.0);

// The worked market: two papers of different affiliation at price 1.
std::vector<matrix> worked(double flag = 0)
{
    // Arguments in the plug-in's order: tau, rho, theta, pbar, quality, flag. At price 1, beta_0 =
    // 1 and alpha = 1 cancel, so a single paper has utility 0 for household type 0 and ln2 for
    // type 1. The two papers differ in affiliation, so reading both costs gamma_diff = ln2, while
    // gamma_same = 5 would distort the results if it were applied by mistake. With two papers,
    // pbar has the right length under either flag value.
    return {row({0, 1}), scalar(0.25), row({1, 1, 0, ln2, 0, 5, ln2, 1, 0.5, 0.1}), row({1, 1}), row({0, 0}),
            scalar(flag)};
}

// Compares a result with expected values listed column by column, within an absolute 1e-15. A
// fatal failure on the dimensions leaves only this helper, so the calling test carries on with its
// next check.
void expect_matrix(const matrix& m, std::size_t rows, std::size_t cols, std::vector<double> values)
{
    // Checked first, because the loop below indexes m.values by the expected count and relies on
    // the shape being right.
    ASSERT_EQ(m.dims, (std::vector<std::size_t>{rows, cols}));
    for (std::size_t k = 0; k < values.size(); ++k) EXPECT_NEAR(m.values[k], values[k], 1e-15) << "entry " << k;
}

// Checks all seven results against hand-computed fractions. Each paper has its own affiliation and
// both prices are 1, so prices by affiliation (flag 0) and prices per paper (flag 1) describe the
// same market and must give the same numbers.
TEST(DemandPlugin, WorkedExampleBothPriceForms)
{
    for (double flag : {0.0, 1.0}) {
        auto r = call_ok("demand", 7, worked(flag));
        // Fatal, because the lines below index all seven results.
        ASSERT_EQ(r.outputs.size(), 7u);
        // With one paper of each affiliation, the first two results equal the paper's own
        // readership per household type: 2/7 + 1/7 = 3/7 for type 0 and 2/7 + 2/7 = 4/7 for type
        // 1.
        expect_matrix(r.outputs[0], 2, 1, {3. / 7, 4. / 7});
        expect_matrix(r.outputs[1], 2, 1, {3. / 7, 4. / 7});
        // One row per paper; the columns are type 0, type 1 and the mix with weight rho on type 1.
        // The last column is 0.75 * 3/7 + 0.25 * 4/7 = 13/28.
        expect_matrix(r.outputs[2], 2, 3, {3. / 7, 3. / 7, 4. / 7, 4. / 7, 13. / 28, 13. / 28});
        // One row per non-empty set of papers: paper 0, paper 1, both. For type 0 the exponentials
        // 1, 1, 1, 1/2 sum to 7/2, giving 2/7, 2/7, 1/7; for type 1 they are 1, 2, 2, 2 with sum
        // 7, giving 2/7 three times. The mixed share of the pair is 0.75 * 1/7 + 0.25 * 2/7 =
        // 5/28.
        expect_matrix(r.outputs[3], 3, 3, {2. / 7, 2. / 7, 1. / 7, 2. / 7, 2. / 7, 2. / 7, 2. / 7, 2. / 7, 5. / 28});
        // One row per non-empty set and one column per paper, holding tau + 1 where the set
        // contains the paper and 0 where it does not. The added 1 keeps a member with tau 0
        // distinct from an absent paper.
        expect_matrix(r.outputs[4], 3, 2, {1, 0, 1, 0, 2, 2});
        // Utilities, one column per household type, with the empty set in the first row at utility
        // 0. The pair gives 0 + 0 - ln2 = -ln2 for type 0 and ln2 + ln2 - ln2 = ln2 for type 1.
        expect_matrix(r.outputs[5], 4, 2, {0, 0, 0, -ln2, 0, ln2, ln2, ln2});
        // The share reading nothing, for type 0, type 1 and the mix: 1 / (7/2) = 2/7, 1/7, and
        // 0.75 * 2/7 + 0.25 * 1/7 = 1/4.
        expect_matrix(r.outputs[6], 3, 1, {2. / 7, 1. / 7, 1. / 4});
    }
}

// With flag 0, tau picks each paper's price out of the two in pbar. When both papers have
// affiliation 1, the first price must not reach the shares, however extreme it is.
TEST(DemandPlugin, PricesByAffiliationIgnoreTheUnusedPrice)
{
    auto args = worked();
    args[0] = row({1, 1});
    args[3] = row({1e6, 1});  // no paper of affiliation 0
    auto r = call_ok("demand", 7, args);
    args[3] = row({-3, 1});
    // Exact equality is intended: the unused price may not change even the last bit. The compared
    // result holds the per-paper shares, which stay finite here, so NaN cannot spoil the
    // comparison.
    EXPECT_EQ(call_ok("demand", 7, args).outputs[2].values, r.outputs[2].values);
    // Affiliation 0 has no papers, so its result is NaN for both household types.
    EXPECT_TRUE(std::isnan(r.outputs[0].values[0]) && std::isnan(r.outputs[0].values[1]));
}

// Asks for different numbers of results and checks that just those are produced, each of them
// actually set.
TEST(DemandPlugin, StoresOnlyTheResultsTheHostHasRoomFor)
{
    for (int nlhs : {0, 1, 3, 7}) {
        auto r = call_ok("demand", nlhs, worked());
        // A call with nlhs 0 still returns one result, as MATLAB allows a function to fill its
        // first output when the caller assigns none; hence the lower bound of 1.
        ASSERT_EQ(r.outputs.size(), static_cast<std::size_t>(std::max(nlhs, 1)));
        for (bool set : r.output_set) EXPECT_TRUE(set);
    }
}

TEST(DemandPlugin, AllocationFailuresEndTheCallCleanly)
{
    sweep_allocation_failures("demand", 7, worked());
    auto daypart = worked();
    // The time-of-day vector goes in right after tau and moves every later argument up by one, so
    // theta is at index 3 from here on.
    daypart.insert(daypart.begin() + 1, row({1, 0}));
    // The time-of-day model takes 12 theta elements; the 10 from the worked market would be
    // rejected before the computation is reached.
    daypart[3] = row(iota(12, 0.1));
    sweep_allocation_failures("daypart_readership", 1, daypart);
}

// One rejected call: the plug-in, the number of results asked for, its arguments, and the exact
// console text and error it must produce. The name also becomes part of the test's name, so it
// must be unique and made of letters, digits and underscores.
struct argument_case {
    const char* name;
    const char* plugin;
    int nlhs;
    std::vector<matrix> args;
    const char* console;
    const char* error;
};

// The error that ends a call after its individual complaints went to the console. Wrong argument
// or result counts do not use it: they print nothing and put their own message in the error.
const char* const closing = "One or more input errors found - see details above.";

// Replaces argument k in its own copy of the list, so calls can be nested to spoil several
// arguments while the source stays unchanged. The index must be within the list, as it is not
// checked.
std::vector<matrix> with(std::vector<matrix> args, std::size_t k, matrix m)
{
    args[k] = std::move(m);
    return args;
}

// A market of three papers, where two prices and num_paper prices are different lengths, unlike in
// the two-paper worked market. Tau and quality both get three entries, so a complaint can come
// only from the prices or the flag.
std::vector<matrix> three_papers(double flag, std::vector<double> pbar)
{
    auto a = worked(flag);
    a[0] = row({0, 1, 0});
    a[3] = row(std::move(pbar));
    a[4] = column({0, 0, 0});
    return a;
}

// Valid arguments for the time-of-day model. Behind the inserted vector the positions are rho 2,
// theta 3, pbar 4, quality 5 and flag 6, one higher than for the demand plug-in.
std::vector<matrix> daypart_args()
{
    auto a = worked();
    a.insert(a.begin() + 1, row({1, 0}));
    a[3] = row(iota(12));
    return a;
}

// Leaves out the trailing flag, giving a call with one argument too few.
std::vector<matrix> first_five()
{
    auto a = worked();
    a.pop_back();
    return a;
}

// n papers at prices by affiliation, every tau `tau`, every quality 0.
std::vector<matrix> papers(std::size_t n, double tau)
{
    // Tau and quality are resized together, since a mismatch would add a quality complaint. The
    // two prices and flag 0 of the worked market remain valid for any n.
    return with(with(worked(), 0, row(std::vector<double>(n, tau))), 4, row(std::vector<double>(n, 0)));
}

// The time-of-day model with n papers of affiliation 0, every morning value `morning`.
std::vector<matrix> daypart_papers(std::size_t n, double morning)
{
    auto a = daypart_args();
    // Tau, the time-of-day vector and quality must all have n entries, so that only the paper
    // count or the morning values can be at fault.
    a[0] = row(std::vector<double>(n, 0));
    a[1] = row(std::vector<double>(n, morning));
    a[5] = row(std::vector<double>(n, 0));
    return a;
}

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const argument_case& c, std::ostream* os) { *os << c.name; }

class DemandArguments : public ::testing::TestWithParam<argument_case> {};

// Each case must abort with exactly the expected text. Comparing the whole console string also
// catches missing, additional or reordered lines, and the fault list must stay empty even for
// malformed arguments.
TEST_P(DemandArguments, ConsoleLinesAndClosingError)
{
    const argument_case& c = GetParam();
    // Calls the host directly because an abort is the expected outcome here.
    auto r = standin::call(plugin_named(c.plugin), c.nlhs, c.args);
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.console, c.console);
    EXPECT_EQ(r.error, c.error);
    EXPECT_TRUE(r.faults.empty());
}

// The cases fix the order of the checks. Wrong counts end the call at once; unreadable kinds are
// then reported alone, as with char theta and a logical flag. Shape and range complaints follow in
// argument order and accumulate, and the paper limit comes before the tau rule: 27 papers with tau
// 0.5 print both. The limits depend on the results asked for: 27 papers fail with four results,
// while 2001 papers for demand or 201 for the time-of-day model fail even with three or fewer.
INSTANTIATE_TEST_SUITE_P(
    Cases, DemandArguments,
    ::testing::Values(
        argument_case{"five_arguments", "demand", 1, first_five(), "",
                      "There should be a total of 6 input fields: tau, rho, theta, pbar, quality, full price vector "
                      "flag."},
        argument_case{"six_arguments_to_daypart", "daypart_readership", 1, worked(), "",
                      "There should be a total of 7 input fields: tau, morning, rho, theta, pbar, quality, full "
                      "price vector flag."},
        argument_case{"eight_results", "demand", 8, worked(), "", "There can not be more than 7 output fields."},
        argument_case{"tau_three_by_two", "demand", 1,
                      with(with(worked(), 0, standin::real(3, 2, {0, 1, 0, 1, 0, 1})), 4, column({0, 0, 0})),
                      "Tau vector should have dimension num_paper x 1.\n", closing},
        argument_case{"full_flag_with_two_prices", "demand", 1, three_papers(1, {1, 1}),
                      "Price input vector should be with 2 or num_paper elements, depending on flag_fullvector.\n"
                      "Full vector flag indicates a full price input vector, but this is not the case.\n",
                      closing},
        argument_case{"affiliation_flag_with_three_prices", "demand", 1, three_papers(0, {1, 1, 1}),
                      "Price input vector should be with 2 or num_paper elements, depending on flag_fullvector.\n",
                      closing},
        argument_case{"flag_one_half", "demand", 1, with(worked(), 5, scalar(0.5)),
                      "The full-price-vector flag should be either 0 or 1.\n", closing},
        argument_case{"flag_one_half_three_prices", "demand", 1, three_papers(0.5, {1, 1, 1}),
                      "Price input vector should be with 2 or num_paper elements, depending on flag_fullvector.\n"
                      "The full-price-vector flag should be either 0 or 1.\n",
                      closing},
        argument_case{"flag_nan_any_prices", "demand", 1, three_papers(NAN, {1, 1, 1, 1, 1}),
                      "The full-price-vector flag should be either 0 or 1.\n", closing},
        argument_case{"flag_empty", "demand", 1, with(worked(), 5, standin::empty()),
                      "The full-price-vector flag should be a scalar.\n", closing},
        argument_case{"flag_two_values", "demand", 1, with(worked(), 5, row({0, 0})),
                      "The full-price-vector flag should be a scalar.\n", closing},
        argument_case{"theta_three_dimensional", "demand", 1, with(worked(), 2, of_dims({1, 1, 10}, iota(10))),
                      "Theta should be an array with 10 elements: beta_0, alpha, beta_1, beta_2, beta_3, "
                      "gamma_same, gamma_diff, a_h, a_l, MC.\n",
                      closing},
        argument_case{"rho_pair", "demand", 1, with(worked(), 1, row({0.2, 0.3})),
                      "Rho should be a single number.\n", closing},
        // rho is a share of households.
        argument_case{"rho_negative", "demand", 1, with(worked(), 1, scalar(-0.1)),
                      "Rho should be a share between 0 and 1.\n", closing},
        argument_case{"rho_just_above_one", "demand", 1, with(worked(), 1, scalar(1.0000000000000002)),
                      "Rho should be a share between 0 and 1.\n", closing},
        argument_case{"rho_nan", "demand", 1, with(worked(), 1, scalar(NAN)),
                      "Rho should be a share between 0 and 1.\n", closing},
        argument_case{"rho_infinite_daypart", "daypart_readership", 1, with(daypart_args(), 2, scalar(INFINITY)),
                      "Rho should be a share between 0 and 1.\n", closing},
        argument_case{"rho_line_follows_the_rho_shape_line", "daypart_readership", 1,
                      with(with(with(daypart_args(), 0, standin::real(2, 2, {0, 1, 0, 1})), 2, scalar(1000)), 3,
                           row(iota(11))),
                      "Tau vector should have dimension num_paper x 1.\n"
                      "Rho should be a share between 0 and 1.\n"
                      "Theta should be an array with 12 elements: beta_0, alpha, beta_1, beta_2, beta_3, beta_me, "
                      "gamma_same, gamma_diff, gamma_same_me, a_h, a_l, MC.\n",
                      closing},
        argument_case{"quality_too_short", "demand", 1, with(worked(), 4, scalar(0)),
                      "Quality should be have dimension num_paper x 1.\n", closing},
        argument_case{"morning_too_long", "daypart_readership", 1, with(daypart_args(), 1, row({1, 0, 1})),
                      "Time-of-day vector should have dimension num_paper x 1.\n", closing},
        argument_case{"daypart_theta_of_ten", "daypart_readership", 1, with(daypart_args(), 3, row(iota(10))),
                      "Theta should be an array with 12 elements: beta_0, alpha, beta_1, beta_2, beta_3, beta_me, "
                      "gamma_same, gamma_diff, gamma_same_me, a_h, a_l, MC.\n",
                      closing},
        argument_case{"everything_wrong", "daypart_readership", 1,
                      {of_dims({2, 2, 2}, {}), row({1}), standin::empty(), row({1, 2}), standin::empty(),
                       row({1, 2, 3}), row({2, 2})},
                      "Tau vector should have dimension num_paper x 1.\n"
                      "Time-of-day vector should have dimension num_paper x 1.\n"
                      "Rho should be a single number.\n"
                      "Theta should be an array with 12 elements: beta_0, alpha, beta_1, beta_2, beta_3, beta_me, "
                      "gamma_same, gamma_diff, gamma_same_me, a_h, a_l, MC.\n"
                      "Price input vector should be with 2 or num_paper elements, depending on flag_fullvector.\n"
                      "Quality should be have dimension num_paper x 1.\n"
                      "The full-price-vector flag should be a scalar.\n"
                      "The full-price-vector flag should be either 0 or 1.\n",
                      closing},
        // Kinds whose data cannot be read as doubles are named first and never read.
        argument_case{"int32_tau", "demand", 1, with(worked(), 0, of_kind(kind::int32, row({0, 1}))),
                      "Tau should be a real double array.\n", closing},
        argument_case{"logical_flag_char_theta", "demand", 1,
                      with(with(worked(), 5, of_kind(kind::logical, scalar(1))), 2,
                           of_kind(kind::chars, row(iota(10, 65)))),
                      "Theta should be a real double array.\n"
                      "The full-price-vector flag should be a real double array.\n",
                      closing},
        argument_case{"complex_quality_sparse_pbar", "demand", 1,
                      with(with(worked(), 4, of_kind(kind::complex_double, row({0, 0}))), 3,
                           of_kind(kind::sparse_double, row({1, 1}))),
                      "Price input vector should be a real double array.\n"
                      "Quality should be a real double array.\n",
                      closing},
        argument_case{"tau_outside_the_affiliations", "demand", 1, with(worked(), 0, row({0, 2})),
                      "With prices by affiliation (full-price-vector flag 0), every tau should be 0 or 1.\n",
                      closing},
        argument_case{"tau_nan", "demand", 1, with(worked(), 0, row({NAN, 1})),
                      "With prices by affiliation (full-price-vector flag 0), every tau should be 0 or 1.\n",
                      closing},
        // tau indexes the two prices: exactly 0 or 1, not a value that truncates to one.
        argument_case{"tau_one_half", "demand", 1, with(worked(), 0, row({0, 0.5})),
                      "With prices by affiliation (full-price-vector flag 0), every tau should be 0 or 1.\n",
                      closing},
        argument_case{"tau_just_below_two", "demand", 1, with(worked(), 0, row({1.9, 1})),
                      "With prices by affiliation (full-price-vector flag 0), every tau should be 0 or 1.\n",
                      closing},
        argument_case{"tau_just_above_minus_one_daypart", "daypart_readership", 1,
                      with(daypart_args(), 0, row({-0.5, 1})),
                      "With prices by affiliation (full-price-vector flag 0), every tau should be 0 or 1.\n",
                      closing},
        // Beyond 26 papers only class counts serve: at most three results, every tau 0 or 1.
        argument_case{"twenty_seven_papers_four_results", "demand", 4, papers(27, 0),
                      "The number of newspapers should be at most 26, or at most 2000 with at most 3 results and "
                      "every tau 0 or 1.\n",
                      closing},
        argument_case{"twenty_seven_papers_tau_as_weight", "demand", 1, papers(27, 0.5),
                      "The number of newspapers should be at most 26, or at most 2000 with at most 3 results and "
                      "every tau 0 or 1.\n"
                      "With prices by affiliation (full-price-vector flag 0), every tau should be 0 or 1.\n",
                      closing},
        argument_case{"beyond_the_class_count_limit", "demand", 3, papers(2001, 1),
                      "The number of newspapers should be at most 2000.\n", closing},
        argument_case{"daypart_twenty_seven_papers_morning_as_weight", "daypart_readership", 1,
                      daypart_papers(27, 0.5),
                      "The number of newspapers should be at most 26, or at most 200 with at most 3 results and "
                      "every tau and time-of-day value 0 or 1.\n",
                      closing},
        argument_case{"daypart_beyond_the_class_count_limit", "daypart_readership", 2, daypart_papers(201, 0),
                      "The number of newspapers should be at most 200.\n", closing}),
    [](const auto& info) { return std::string(info.param.name); });

// A market of 0/1 affiliations (both times of day) and n papers at prices per paper.
std::vector<matrix> market_of(std::size_t n, bool daypart)
{
    std::vector<double> tau(n), morning(n), quality(n), price(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Integer division comes before the conversion, so tau runs 0, 0, 1, 1, 0, 0 and so on.
        // Together with a morning value of 1 at every third paper, the first four papers already
        // cover all four combinations of affiliation and time of day.
        tau[i] = static_cast<double>((i / 2) % 2);
        morning[i] = static_cast<double>(i % 3 == 0);
        // Qualities and prices vary between papers, so papers of the same class are not
        // interchangeable and a mix-up between them would show in the shares.
        quality[i] = 0.3 * std::sin(1.1 * static_cast<double>(i));
        price[i] = 0.8 + 0.1 * static_cast<double>(i % 5);
    }
    // Flag 1 goes with one price per paper, which is why n prices are valid for any n.
    std::vector<matrix> a{row(tau), scalar(0.35), row({0.5, 1.2, 0.2, 0.3, -0.2, 0.9, 0.6, 1, 0.5, 0.1}), row(price),
                          row(quality), scalar(1)};
    if (daypart) {
        // Must come before the theta assignment: only after the insertion is index 3 theta,
        // whereas before it that index holds the prices.
        a.insert(a.begin() + 1, row(morning));
        a[3] = row({0.5, 1.2, 0.2, 0.3, -0.2, 0.25, 0.9, 0.6, 0.4, 1, 0.5, 0.1});
    }
    return a;
}

// From 6 papers on, calls for at most three results are served by class counts:
// the same values as the enumeration's first three results, to rounding.
TEST(DemandPlugin, ClassCountsServeThreeResultCalls)
{
    for (const char* name : {"demand", "daypart_readership"}) {
        SCOPED_TRACE(name);
        const bool daypart = std::string(name) != "demand";
        for (std::size_t n : {6, 11}) {
            const auto args = market_of(n, daypart);
            // Asking for all seven results forces the enumeration over sets of papers, which
            // serves as the reference for the shorter calls.
            const auto all = call_ok(name, 7, args);
            for (int nlhs : {0, 1, 2, 3}) {
                const auto few = call_ok(name, nlhs, args);
                ASSERT_EQ(few.outputs.size(), static_cast<std::size_t>(std::max(nlhs, 1)));
                for (std::size_t k = 0; k < few.outputs.size(); ++k) {
                    // Fatal, because the entry loop indexes both results by the size of the
                    // reference.
                    ASSERT_EQ(few.outputs[k].dims, all.outputs[k].dims);
                    for (std::size_t e = 0; e < all.outputs[k].values.size(); ++e)
                        EXPECT_NEAR(few.outputs[k].values[e], all.outputs[k].values[e],
                                    1e-13 * std::abs(all.outputs[k].values[e]))
                            << "result " << k + 1 << " entry " << e;
                }
            }
        }
        // Beyond 26 papers: the three results, nothing of size 2^n.
        const auto big = call_ok(name, 3, market_of(200, daypart));
        // 200 papers is the largest count the time-of-day model accepts, so this runs at its
        // limit; for demand it lies well inside the limit of 2000.
        ASSERT_EQ(big.outputs.size(), 3u);
        EXPECT_EQ(big.outputs[2].dims, (std::vector<std::size_t>{200, 3}));
        for (int k = 0; k < 2; ++k)
            for (double r : big.outputs[k].values) EXPECT_TRUE(r > 0 && r < 1);
        for (double S : big.outputs[2].values) EXPECT_TRUE(S > 0 && S < 1);
    }
    // An affiliation that nobody reads has no reach: NaN, as the enumeration reports it.
    for (const char* name : {"demand", "daypart_readership"}) {
        const bool daypart = std::string(name) != "demand";
        auto args = market_of(9, daypart);
        // All nine papers move to affiliation 0, leaving affiliation 1 empty. Prices are per paper
        // here, so the tau change does not affect which price applies.
        args[0] = row(std::vector<double>(9, 0.0));
        const auto few = call_ok(name, 2, args), all = call_ok(name, 7, args);
        for (int k = 0; k < 2; ++k)
            for (std::size_t h = 0; h < 2; ++h) {
                // Only the second result, for affiliation 1, may be NaN, and it must be so for
                // both household types. Two results at nine papers use class counts and seven use
                // the enumeration, so both paths are held to the same rule.
                EXPECT_EQ(std::isnan(few.outputs[k].values[h]), k == 1) << name << " result " << k + 1;
                EXPECT_EQ(std::isnan(all.outputs[k].values[h]), k == 1) << name << " result " << k + 1;
            }
    }
    // Up to 5 papers the enumeration serves every call: the same bits.
    const auto args = market_of(5, false);
    // Five papers is the last size below the switch to class counts. Both calls take the same
    // path, so equality is exact where the larger markets need a tolerance.
    EXPECT_EQ(call_ok("demand", 1, args).outputs[0].values, call_ok("demand", 7, args).outputs[0].values);
}

TEST(DemandPlugin, RealWeightsPassWithFullPrices)
{
    // With one price per paper, tau is only a weight in the utilities.
    auto args = with(worked(1), 0, row({0.5, 2}));
    // Tau values of 0.5 and 2 would be refused with flag 0, where tau selects a price.
    auto r = call_ok("demand", 7, args);
    EXPECT_EQ(r.outputs[4].values[0], 1.5);  // (tau + 1) for paper 0 alone
    auto daypart = with(daypart_args(), 0, row({0.5, 2}));
    // Index 6 is the flag in the time-of-day argument list. It starts as 0 there and must become 1
    // for these tau values to be accepted.
    daypart[6] = scalar(1);
    EXPECT_EQ(call_ok("daypart_readership", 7, daypart).outputs[4].values[0], 1.5);
}

TEST(DemandPlugin, RhoAtTheEdgesAndMinusZeroAreShares)
{
    // rho = 0 and 1 are the markets of one household type; -0 is 0, for tau too.
    for (double rho : {0.0, 1.0, -0.0}) {
        auto args = with(worked(), 1, scalar(rho));
        // A tau of -0.0 must also pass as affiliation 0 while prices are taken by affiliation.
        args[0] = row({-0.0, 1});
        const auto r = call_ok("demand", 7, args);
        // Rho is the weight of type 1, so the mixed column must equal column 1 at rho 1 and column
        // 0 otherwise; -0.0 falls in the second case. The match is exact, as the other type has no
        // weight.
        const int type = rho == 1.0 ? 1 : 0;
        for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(r.outputs[2](i, 2), r.outputs[2](i, type)) << "rho " << rho;
    }
}

TEST(DaypartReadership, SameTimePairCostOnlyForPapersOfOneTimeOfDay)
{
    // Making paper 1 a morning paper adds beta_me (theta 6) to it and makes the
    // pair pay gamma_same_me (theta 9).
    auto args = daypart_args();
    // Prices, qualities and affiliations are the same in both calls, so all terms other than
    // beta_me = 0.3 and gamma_same_me = 2.5 cancel in the differences below.
    args[3] = row({1, 1, 0, 0, 0, 0.3, 5, 0.7, 2.5, 1, 0.5, 0.1});
    args[1] = row({1, 1});
    auto both = call_ok("daypart_readership", 7, args).outputs[5];
    args[1] = row({1, 0});
    auto one = call_ok("daypart_readership", 7, args).outputs[5];
    // Row 2 is paper 1 read alone, where no pair cost applies and only the morning term of 0.3 is
    // gained.
    EXPECT_NEAR(both(2, 0) - one(2, 0), 0.3, 1e-14);
    // Row 3 is the pair. Turning paper 1 into a morning paper gains 0.3 and costs 2.5, so the
    // utility falls by 2.2.
    EXPECT_NEAR(one(3, 0) - both(3, 0), 2.5 - 0.3, 1e-14);
}

}  // namespace
