// The equilibrium plug-ins end to end through the stand-in host.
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

// Ten values in the order that the expected theta message spells out, beta_0, alpha, beta_1,
// beta_2, beta_3, gamma_same, gamma_diff, a_h, a_l, MC, so gamma_same is 1.0 and MC is 0.1.
const std::vector<double> plain_theta{1, 1.5, 0.2, 0.3, -0.1, 1.0, 0.5, 0.6, 0.2, 0.1};
// The same values with two more: beta_me (0.25) goes in after beta_3 and gamma_same_me (0.4) after
// gamma_diff, which makes twelve. The length is what the theta check goes by, so passing
// plain_theta to daypart_pricing serves as the wrong-length case.
const std::vector<double> daypart_theta{1, 1.5, 0.2, 0.3, -0.1, 0.25, 1.0, 0.5, 0.4, 0.6, 0.2, 0.1};

// Three papers, qualities that differ within affiliation 0.
std::vector<matrix> plain_args(double exogenous = 0, double fulloutput = 1)
{
    // Positions matter because the cases replace arguments by index: 0 tau, 1 rho, 2 theta, 3
    // pbar, 4 quality, 5 exogenous flag, 6 price collusion flag, 7 advertising collusion flag, 8
    // full output flag. Tau is a row and quality a column, so a successful call also shows that
    // the two orientations can be mixed.
    return {row({0, 1, 0}), scalar(0.4),       row(plain_theta), scalar(1),         column({0.1, 0.3, -0.2}),
            scalar(exogenous), scalar(0), scalar(0), scalar(fulloutput)};
}

// Papers 0 and 2 share affiliation 0 and here also quality 0.2, while paper 1 stands alone in
// affiliation 1. Equal quality within an affiliation is what lets the full output flag be 0;
// plain_args with that flag at 0 is rejected.
std::vector<matrix> homogeneous_args(double exogenous, double fulloutput, std::vector<double> pbar)
{
    auto a = plain_args(exogenous, fulloutput);
    // A pbar of one element acts as the scalar price, and one of three elements gives a price for
    // each paper.
    a[3] = row(std::move(pbar));
    a[4] = row({0.2, 0.5, 0.2});
    return a;
}

// The morning vector at index 1 pushes the later arguments up by one, so theta is at 3, pbar at 4,
// quality at 5 and the flags at 6 to 8. There is no full output flag, which keeps the total at
// nine as in the plain model.
std::vector<matrix> daypart_args()
{
    return {row({0, 1, 0}), row({1, 0, 0}), scalar(0.4), row(daypart_theta), scalar(1), row({0.1, 0.3, -0.2}),
            scalar(0), scalar(0), scalar(0)};
}

// Takes the list by value and returns the changed copy, so calls can be nested to put several
// faults into one list and the original stays as it was. The index is not checked: k must be below
// args.size().
std::vector<matrix> with(std::vector<matrix> args, std::size_t k, matrix m)
{
    args[k] = std::move(m);
    return args;
}

// A market of n identical papers, all of affiliation 0 with quality 0. The exogenous flag is 1, so
// the scalar price is taken as given and nothing has to be solved, which lets the paper-count
// limits be tested on their own.
std::vector<matrix> papers(std::size_t n)
{
    auto a = plain_args(1);
    a[0] = row(std::vector<double>(n, 0));
    a[4] = row(std::vector<double>(n, 0));
    return a;
}

// n papers, every tau 0.5 (an affiliation-0 weight for the enumeration, no class).
std::vector<double> halves(std::size_t n) { return std::vector<double>(n, 0.5); }

// The time-of-day model with n papers at given prices, tau alternating, every
// morning value `morning`.
std::vector<matrix> daypart_papers(std::size_t n, double morning)
{
    // Vectors with one entry per paper (tau, morning, quality) have to be resized together, since
    // a length that differs from tau's is itself an input error and would add a console line.
    auto a = daypart_args();
    std::vector<double> tau(n);
    for (std::size_t i = 0; i < n; ++i) tau[i] = static_cast<double>(i % 2);
    a[0] = row(tau);
    a[1] = row(std::vector<double>(n, morning));
    a[5] = row(std::vector<double>(n, 0));
    // Index 6 is the exogenous flag in the time-of-day order; index 5, its place in the plain
    // order, holds quality here.
    a[6] = scalar(1);
    return a;
}

// Input checks print a console line for each problem they find and then end the call with this one
// text, so the console tells the cases apart and the error does not.
const char* const closing = "One or more input errors found - see details above.";
// Expected for a flag that is not a single number, whether empty or of two elements. It is also
// the line for a badly shaped full output flag, although the text names only the other three.
const char* const flag_shape =
    "Each of the exogenous price flag, price collusion flag, advertising price collusion flag should be a scalar.\n";
const char* const flag_value =
    "Each of the exogenous price flag, price collusion flag, advertising price collusion flag and full output flag "
    "should be either 0 or 1.\n";

// Drops the full output flag, the last argument, leaving a list that is valid apart from its
// count.
std::vector<matrix> eight_arguments()
{
    auto a = plain_args();
    a.pop_back();
    return a;
}

// One call and what it must leave behind. The console text is compared whole, so line breaks and
// the order of lines count. A console line with an empty error describes a call that warns and
// still succeeds.
struct argument_case {
    const char* name;
    const char* plugin;
    int nlhs;
    std::vector<matrix> args;
    const char* console;
    const char* error;  // empty: the call succeeds
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// argument_case. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const argument_case& c, std::ostream* os) { *os << c.name; }

class EquilibriumArguments : public ::testing::TestWithParam<argument_case> {};

TEST_P(EquilibriumArguments, ConsoleLinesAndClosingError)
{
    const argument_case& c = GetParam();
    auto r = standin::call(plugin_named(c.plugin), c.nlhs, c.args);
    EXPECT_EQ(r.console, c.console);
    // Ties the abort to the expected error: an empty string means that the call must return
    // normally. For endogenous_homogeneous_full_prices the console holds a line, yet aborted must
    // be false.
    EXPECT_EQ(r.aborted, *c.error != '\0');
    EXPECT_EQ(r.error, c.error);
    EXPECT_TRUE(r.faults.empty());
}

// A wrong argument or result count is refused with its own message and an empty console; other bad
// input prints its lines and then the closing error. Lists start from valid arguments, so one
// replacement shows one check. Cases with several faults fix the order of the lines, which follows
// the argument order: complex_pbar_sparse_theta expects theta (index 3) before pbar (index 4),
// though pbar is replaced first. Names become part of the test names, so they must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, EquilibriumArguments,
    ::testing::Values(
        argument_case{"eight_arguments", "equilibrium", 1, eight_arguments(), "",
                      "There should be a total of 9 input fields: tau, rho, theta, pbar, quality, exogenous flag, "
                      "price collusion flag, advertising collusion flag, full output flag"},
        argument_case{"daypart_no_arguments", "daypart_pricing", 1, {}, "",
                      "There should be a total of 9 input fields: tau, morning, rho, theta, pbar, quality, exogenous "
                      "flag, price collusion flag, advertising collusion flag"},
        argument_case{"six_results", "equilibrium", 6, plain_args(), "",
                      "There can not be more than 5 output fields: profit, price, advertising price, share paper, "
                      "exit flag"},
        argument_case{"tau_three_dimensional", "equilibrium", 1, with(plain_args(), 0, of_dims({1, 1, 3}, {0, 1, 0})),
                      "First input (tau) should have dimension num_paper x 1.\n", closing},
        argument_case{"rho_empty", "equilibrium", 1, with(plain_args(), 1, standin::empty()),
                      "Second input (rho) should be a single number.\n", closing},
        // rho is a share of households: negative readership and shares beyond 1 otherwise.
        argument_case{"rho_minus_one", "equilibrium", 1, with(plain_args(), 1, scalar(-1)),
                      "Second input (rho) should be a share between 0 and 1.\n", closing},
        argument_case{"rho_thousand", "equilibrium", 1, with(plain_args(), 1, scalar(1000)),
                      "Second input (rho) should be a share between 0 and 1.\n", closing},
        argument_case{"rho_nan_daypart", "daypart_pricing", 1, with(daypart_args(), 2, scalar(NAN)),
                      "Second input (rho) should be a share between 0 and 1.\n", closing},
        argument_case{"rho_line_follows_the_rho_shape_line", "daypart_pricing", 1,
                      with(with(with(daypart_args(), 1, row({1, 0})), 2, scalar(-0.5)), 3, row(plain_theta)),
                      "Time-of-day vector should have dimension num_paper x 1.\n"
                      "Second input (rho) should be a share between 0 and 1.\n"
                      "Third input (theta) should be an array with 12 elements: beta_0, alpha, beta_1, beta_2, "
                      "beta_3, beta_me, gamma_same, gamma_diff, gamma_same_me, a_h, a_l, MC.\n",
                      closing},
        argument_case{"rho_edges_are_shares", "equilibrium", 5, with(plain_args(1), 1, scalar(1)), "", ""},
        argument_case{"theta_of_nine", "equilibrium", 1, with(plain_args(), 2, row(iota(9))),
                      "Third input (theta) should be an array with 10 elements: beta_0, alpha, beta_1, beta_2, "
                      "beta_3, gamma_same, gamma_diff, a_h, a_l, MC.\n",
                      closing},
        argument_case{"daypart_theta_of_ten", "daypart_pricing", 1, with(daypart_args(), 3, row(plain_theta)),
                      "Third input (theta) should be an array with 12 elements: beta_0, alpha, beta_1, beta_2, "
                      "beta_3, beta_me, gamma_same, gamma_diff, gamma_same_me, a_h, a_l, MC.\n",
                      closing},
        argument_case{"morning_too_short", "daypart_pricing", 1, with(daypart_args(), 1, row({1, 0})),
                      "Time-of-day vector should have dimension num_paper x 1.\n", closing},
        argument_case{"quality_too_short", "equilibrium", 1, with(plain_args(), 4, row({0, 0})),
                      "quality should be have dimension num_paper x 1.\n", closing},
        argument_case{"full_output_flag_column", "equilibrium", 1, with(plain_args(), 8, column({1, 1})), flag_shape,
                      closing},
        argument_case{"two_bad_flag_values", "equilibrium", 1,
                      with(with(plain_args(), 5, scalar(2)), 6, scalar(0.5)), flag_value, closing},
        argument_case{"nan_flag_daypart", "daypart_pricing", 1, with(daypart_args(), 8, scalar(NAN)),
                      "Each of the exogenous price flag, price collusion flag, and advertising price collusion flag "
                      "should be either 0 or 1.\n",
                      closing},
        argument_case{"empty_flag", "equilibrium", 1, with(plain_args(), 7, standin::empty()), flag_shape, closing},
        argument_case{"two_prices_three_papers", "equilibrium", 1, with(plain_args(), 3, row({1, 1})),
                      "pbar should be a scalar, or a vector with the same length as tau.\n", closing},
        argument_case{"heterogeneous_per_affiliation", "equilibrium", 1, plain_args(0, 0),
                      "Quality of Democrat (Republican) newspapers are heterogeneous, full output flag should be 1.\n",
                      closing},
        argument_case{"exogenous_full_prices_per_affiliation", "equilibrium", 1,
                      homogeneous_args(1, 0, {1, 1.1, 1.2}),
                      "In exogenous case, a full price input vector should go with a full output flag set to 1.\n",
                      closing},
        argument_case{"endogenous_homogeneous_full_prices", "equilibrium", 5, homogeneous_args(0, 1, {1, 1.1, 1.2}),
                      "In endogenous with with homogeneous quality across each newspaper type, pbar should be a "
                      "scalar.\n",
                      ""},
        argument_case{"exogenous_scalar_price_per_affiliation", "equilibrium", 5, homogeneous_args(1, 0, {1}), "",
                      ""},
        argument_case{"int32_tau_logical_flag", "equilibrium", 1,
                      with(with(plain_args(), 0, of_kind(kind::int32, row({0, 1, 0}))), 6,
                           of_kind(kind::logical, scalar(1))),
                      "Tau should be a real double array.\nThe price collusion flag should be a real double array.\n",
                      closing},
        argument_case{"complex_pbar_sparse_theta", "daypart_pricing", 1,
                      with(with(daypart_args(), 4, of_kind(kind::complex_double, scalar(1))), 3,
                           of_kind(kind::sparse_double, row(daypart_theta))),
                      "Theta should be a real double array.\nPbar should be a real double array.\n", closing},
        argument_case{"tau_outside_the_affiliations", "equilibrium", 1, with(plain_args(), 0, row({0, 2, 0})),
                      "Every tau should be 0 or 1: it is the affiliation of a paper.\n", closing},
        // A value that merely truncates to 0 or 1 names no affiliation.
        argument_case{"tau_truncating_to_zero", "equilibrium", 1, with(plain_args(), 0, row({-0.9, 1, 0})),
                      "Every tau should be 0 or 1: it is the affiliation of a paper.\n", closing},
        argument_case{"tau_one_half_homogeneous", "equilibrium", 1,
                      with(homogeneous_args(0, 0, {1}), 0, row({0, 1, 0.5})),
                      "Every tau should be 0 or 1: it is the affiliation of a paper.\n", closing},
        argument_case{"tau_minus_zero", "equilibrium", 5, with(plain_args(1), 0, row({-0.0, 1, 0})), "", ""},
        argument_case{"daypart_tau_is_a_weight", "daypart_pricing", 5, with(daypart_args(), 0, row({0, 2, 0.5})), "",
                      ""},
        // Beyond 26 papers only class counts serve, and only when every tau is 0 or 1.
        argument_case{"twenty_seven_papers_tau_as_weight", "equilibrium", 1, with(papers(27), 0, row(halves(27))),
                      "The number of newspapers in the market should be less than 20, or MAX_PAPER needs to be "
                      "changed in equilibrium_calc.\n"
                      "The number of newspapers should be at most 26, or at most 500 when every tau is 0 or 1.\n"
                      "Every tau should be 0 or 1: it is the affiliation of a paper.\n",
                      closing},
        argument_case{"beyond_the_class_count_limit", "equilibrium", 1, papers(501),
                      "The number of newspapers in the market should be less than 20, or MAX_PAPER needs to be "
                      "changed in equilibrium_calc.\n"
                      "The number of newspapers should be at most 500.\n",
                      closing},
        argument_case{"daypart_twenty_seven_papers_morning_as_weight", "daypart_pricing", 1,
                      daypart_papers(27, 0.5),
                      "The number of newspapers in the market should be less than 20, or MAX_PAPER needs to be "
                      "changed in equilibrium_calc.\n"
                      "The number of newspapers should be at most 26, or at most 200 when every tau and time-of-day "
                      "value is 0 or 1.\n",
                      closing},
        argument_case{"daypart_beyond_the_class_count_limit", "daypart_pricing", 1, daypart_papers(201, 1),
                      "The number of newspapers in the market should be less than 20, or MAX_PAPER needs to be "
                      "changed in equilibrium_calc.\n"
                      "The number of newspapers should be at most 200.\n",
                      closing}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks the five results of a call made with nlhs 5: profit, price and advertising price as
// columns, the paper shares with three columns, and a scalar exit flag. Rows is the number of
// papers, or of affiliations when the full output flag is 0.
void expect_shapes(const standin::call_result& r, std::size_t rows)
{
    // A fatal assertion in a helper returns from the helper only. It protects the indexing below,
    // but the calling test goes on.
    ASSERT_EQ(r.outputs.size(), 5u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(r.outputs[k].dims, (std::vector<std::size_t>{rows, 1}));
    EXPECT_EQ(r.outputs[3].dims, (std::vector<std::size_t>{rows, 3}));
    EXPECT_EQ(r.outputs[4].dims, (std::vector<std::size_t>{1, 1}));
}

TEST(EquilibriumPlugin, BeyondTwentyPapersOnlyWarns)
{
    // With 21 papers the size line is printed and the results are still computed; the 20-paper
    // call below prints nothing, so the two calls pin the threshold from both sides.
    auto r = standin::call(plugin_named("equilibrium"), 5, papers(21));
    EXPECT_FALSE(r.aborted);
    EXPECT_EQ(r.console,
              "The number of newspapers in the market should be less than 20, or MAX_PAPER needs to be changed in "
              "equilibrium_calc.\n");
    EXPECT_EQ(standin::call(plugin_named("equilibrium"), 5, papers(20)).console, "");
}

// Beyond the enumeration's 26 papers class counts solve the market; below, the
// plug-in's results from 8 papers on are theirs, within rounding of the moment
// system's at small sizes.
TEST(EquilibriumPlugin, ClassCountsSolveLargeMarkets)
{
    for (const char* name : {"equilibrium", "daypart_pricing"}) {
        SCOPED_TRACE(name);
        // The name is wrapped in std::string because comparing two const char pointers would
        // compare addresses and not text.
        auto args = std::string(name) == "equilibrium" ? papers(40) : daypart_papers(40, 1);
        std::vector<double> tau(40), morning(40), quality(40);
        for (std::size_t i = 0; i < 40; ++i) {
            // With i/2 deciding tau and i deciding morning, papers 0 to 3 get (0,0), (0,1), (1,0)
            // and (1,1). Forty papers therefore put ten into each combination, and tau and morning
            // stay 0 or 1 as a market of more than 26 papers requires.
            tau[i] = static_cast<double>((i / 2) % 2);
            morning[i] = static_cast<double>(i % 2);
            // Qualities spread within plus or minus 0.2 make papers of the same class differ, so
            // the solver cannot treat them as copies of one another.
            quality[i] = 0.2 * std::sin(1.3 * static_cast<double>(i));
        }
        const bool daypart = std::string(name) != "equilibrium";
        args[0] = row(tau);
        if (daypart) args[1] = row(morning);
        args[daypart ? 5 : 4] = row(quality);
        // The builders set the exogenous flag to 1; it has to go back to 0 or the prices would
        // merely be evaluated as given.
        args[daypart ? 6 : 5] = scalar(0);  // solve
        const auto r = call_ok(name, 5, args);
        expect_shapes(r, 40);
        EXPECT_EQ(r.outputs[4].values[0], 1);
        // The bounds are strict, and a NaN share fails too because both comparisons are then
        // false.
        for (double S : r.outputs[3].values) EXPECT_TRUE(S > 0 && S < 1);
    }
}

// Three papers give three rows with full output and two rows, one per affiliation, without it. The
// time-of-day plug-in has no such flag and returns a row for each paper.
TEST(EquilibriumPlugin, ResultShapesFollowTheOutputFlag)
{
    expect_shapes(call_ok("equilibrium", 5, plain_args()), 3);
    expect_shapes(call_ok("equilibrium", 5, homogeneous_args(0, 0, {1})), 2);
    expect_shapes(call_ok("daypart_pricing", 5, daypart_args()), 3);
}

TEST(EquilibriumPlugin, StoresOnlyTheResultsTheHostHasRoomFor)
{
    const auto all = call_ok("equilibrium", 5, plain_args());
    EXPECT_EQ(all.outputs[4].values[0], 1);
    // A host that asks for nothing still receives the first result, hence max(nlhs, 1): nlhs 0 and
    // 1 both expect one output. Values are compared exactly with the five-result call, so the
    // number of results requested must not alter the computation.
    for (int nlhs : {0, 1, 2, 4}) {
        auto r = call_ok("equilibrium", nlhs, plain_args());
        ASSERT_EQ(r.outputs.size(), static_cast<std::size_t>(std::max(nlhs, 1)));
        for (std::size_t k = 0; k < r.outputs.size(); ++k) EXPECT_EQ(r.outputs[k].values, all.outputs[k].values);
    }
}

// The four argument lists take different routes through the plug-ins: given prices, a solve for
// each paper, a solve for each affiliation, and the time-of-day model. A new route that allocates
// memory needs a line of its own here.
TEST(EquilibriumPlugin, AllocationFailuresEndTheCallCleanly)
{
    sweep_allocation_failures("equilibrium", 5, plain_args(1));           // exogenous
    sweep_allocation_failures("equilibrium", 5, plain_args());            // full solve
    sweep_allocation_failures("equilibrium", 5, homogeneous_args(0, 0, {1}));  // two prices
    // Index 8 is the advertising collusion flag in this order, so the sweep runs with that
    // collusion switched on; in the plain order the same index is the full output flag.
    sweep_allocation_failures("daypart_pricing", 5, with(daypart_args(), 8, scalar(1)));
}

}  // namespace
