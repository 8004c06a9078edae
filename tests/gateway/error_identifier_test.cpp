// Every error of the four plug-ins carries an identifier, so that callers can
// tell the errors apart; the message beside it stays the plug-in's own. So do
// the engines' errors (post_estimation_mex in each of its forms, the probe).
#include "plugin_fixture.h"

namespace {

using standin::matrix;
using standin::row;
using standin::scalar;

// Valid input for two papers, one in each affiliation: tau, rho, theta of ten, pbar, quality and
// the full price vector flag. The flag has to stay last, because bad_flag and without_last work on
// the end of the list.
std::vector<matrix> demand_args()
{
    return {row({0, 1}), scalar(0.25), row(iota(10)), row({1, 1}), row({0, 0}), scalar(0)};
}

// The demand list with the morning vector added at index 1 and theta lengthened to twelve, seven
// arguments in all.
std::vector<matrix> daypart_readership_args()
{
    return {row({0, 1}), row({1, 0}), scalar(0.25), row(iota(12)), row({1, 1}), row({0, 0}), scalar(0)};
}

// Nine arguments ending in the full output flag. With a single paper in each affiliation, quality
// cannot differ within one.
std::vector<matrix> equilibrium_args()
{
    return {row({0, 1}), scalar(0.4), row({1, 1.5, 0.2, 0.3, -0.1, 1.0, 0.5, 0.6, 0.2, 0.1}), scalar(1),
            row({0.1, 0.3}), scalar(0), scalar(0), scalar(0), scalar(1)};
}

// Also nine arguments, but the morning vector takes the second place and the list ends with the
// advertising collusion flag.
std::vector<matrix> daypart_pricing_args()
{
    return {row({0, 1}), row({1, 0}), scalar(0.4), row({1, 1.5, 0.2, 0.3, -0.1, 0.25, 1.0, 0.5, 0.4, 0.6, 0.2, 0.1}),
            scalar(1), row({0.1, 0.3}), scalar(0), scalar(0), scalar(0)};
}

// Makes the count wrong by one while the remaining arguments stay valid, so the count is the only
// thing to complain about. The list must not be empty, since pop_back on an empty vector is
// undefined.
std::vector<matrix> without_last(std::vector<matrix> args)
{
    args.pop_back();
    return args;
}

// The last argument, a flag, made 2: one console line, then the closing error.
std::vector<matrix> bad_flag(std::vector<matrix> args)
{
    // The last argument is a flag in each of the four lists and 2 is neither 0 nor 1, so one
    // helper serves the four plug-ins whatever their argument order.
    args.back() = scalar(2);
    return args;
}

// One failing call with the identifier and message it must end in. Unlike a table of argument
// checks, there is no entry for success: the test requires an abort.
struct error_case {
    const char* name;
    const char* plugin;
    int nlhs;
    std::vector<matrix> args;
    long fail_allocation;  // 0: none
    const char* identifier;
    const char* message;
};

// Lets GoogleTest show the case by name in a failure report; it is looked up through the namespace
// of error_case.
void PrintTo(const error_case& c, std::ostream* os) { *os << c.name; }

const char* const closing = "One or more input errors found - see details above.";
// Shared by the four plug-ins, as is its identifier, newspaper:outOfMemory, which carries no
// plug-in name.
const char* const no_memory = "Fail to allocate heap memory for dynamic array.";

class ErrorIdentifiers : public ::testing::TestWithParam<error_case> {};

TEST_P(ErrorIdentifiers, NameTheFaultBesideTheMessage)
{
    const error_case& c = GetParam();
    auto r = standin::call(plugin_named(c.plugin), c.nlhs, c.args, {c.fail_allocation});
    // Fatal, because an identifier and a message mean something only once the call has ended in an
    // error.
    ASSERT_TRUE(r.aborted);
    EXPECT_EQ(r.error_id, c.identifier);
    EXPECT_EQ(r.error, c.message);
    // An abort must leave no faults recorded by the host either, including when an allocation
    // fails midway.
    EXPECT_TRUE(r.faults.empty());
}

// Each of the four plug-ins has four cases: wrong input count, too many outputs, a bad argument
// and no memory. The first three identifiers contain the plug-in name, as in
// newspaper:demand:badArgument. The engines share the plural newspaper:badArguments, so there the
// message makes the difference. For post_estimation_mex the number of arguments picks the form:
// twelve nines are read as a task, six as a batch task and five as a derivative target, while two
// arguments are a market check, whose first value must be 0. A single argument fits no form.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorIdentifiers,
    ::testing::Values(
        error_case{"demand_five_arguments", "demand", 1, without_last(demand_args()), 0,
                   "newspaper:demand:wrongInputCount",
                   "There should be a total of 6 input fields: tau, rho, theta, pbar, quality, full price vector flag."},
        error_case{"demand_eight_results", "demand", 8, demand_args(), 0, "newspaper:demand:tooManyOutputs",
                   "There can not be more than 7 output fields."},
        error_case{"demand_bad_flag", "demand", 1, bad_flag(demand_args()), 0, "newspaper:demand:badArgument",
                   closing},
        error_case{"demand_no_memory", "demand", 7, demand_args(), 1, "newspaper:outOfMemory", no_memory},
        error_case{"daypart_readership_six_arguments", "daypart_readership", 1,
                   without_last(daypart_readership_args()), 0, "newspaper:daypart_readership:wrongInputCount",
                   "There should be a total of 7 input fields: tau, morning, rho, theta, pbar, quality, full price "
                   "vector flag."},
        error_case{"daypart_readership_eight_results", "daypart_readership", 8, daypart_readership_args(), 0,
                   "newspaper:daypart_readership:tooManyOutputs", "There can not be more than 7 output fields."},
        error_case{"daypart_readership_bad_flag", "daypart_readership", 1, bad_flag(daypart_readership_args()), 0,
                   "newspaper:daypart_readership:badArgument", closing},
        error_case{"daypart_readership_no_memory", "daypart_readership", 1, daypart_readership_args(), 2,
                   "newspaper:outOfMemory", no_memory},
        error_case{"equilibrium_eight_arguments", "equilibrium", 1, without_last(equilibrium_args()), 0,
                   "newspaper:equilibrium:wrongInputCount",
                   "There should be a total of 9 input fields: tau, rho, theta, pbar, quality, exogenous flag, price "
                   "collusion flag, advertising collusion flag, full output flag"},
        error_case{"equilibrium_six_results", "equilibrium", 6, equilibrium_args(), 0,
                   "newspaper:equilibrium:tooManyOutputs",
                   "There can not be more than 5 output fields: profit, price, advertising price, share paper, exit "
                   "flag"},
        error_case{"equilibrium_bad_flag", "equilibrium", 1, bad_flag(equilibrium_args()), 0,
                   "newspaper:equilibrium:badArgument", closing},
        error_case{"equilibrium_no_memory", "equilibrium", 5, equilibrium_args(), 3, "newspaper:outOfMemory",
                   no_memory},
        error_case{"daypart_pricing_no_arguments", "daypart_pricing", 1, {}, 0,
                   "newspaper:daypart_pricing:wrongInputCount",
                   "There should be a total of 9 input fields: tau, morning, rho, theta, pbar, quality, exogenous "
                   "flag, price collusion flag, advertising collusion flag"},
        error_case{"daypart_pricing_six_results", "daypart_pricing", 6, daypart_pricing_args(), 0,
                   "newspaper:daypart_pricing:tooManyOutputs",
                   "There can not be more than 5 output fields: profit, price, advertising price, share paper, exit "
                   "flag"},
        error_case{"daypart_pricing_bad_flag", "daypart_pricing", 1, bad_flag(daypart_pricing_args()), 0,
                   "newspaper:daypart_pricing:badArgument", closing},
        error_case{"daypart_pricing_no_memory", "daypart_pricing", 5, daypart_pricing_args(), 1,
                   "newspaper:outOfMemory", no_memory},
        error_case{"post_estimation_one_argument", "post_estimation_mex", 1, {scalar(1)}, 0, "newspaper:badArguments",
                   "post_estimation_mex takes 12 arguments (6 for a batch, 5 or 7 for derivatives, 2 for a market "
                   "check); call it through the toolbox functions."},
        error_case{"post_estimation_task_9", "post_estimation_mex", 1, std::vector<matrix>(12, scalar(9)), 0,
                   "newspaper:badArguments", "the task should be 1 to 5."},
        error_case{"post_estimation_batch_task_9", "post_estimation_mex", 1, std::vector<matrix>(6, scalar(9)), 0,
                   "newspaper:badArguments", "a batch task should be 1 to 5."},
        error_case{"post_estimation_derivative_target_9", "post_estimation_mex", 1, std::vector<matrix>(5, scalar(9)),
                   0, "newspaper:badArguments", "a derivative target should be 1 to 7."},
        error_case{"post_estimation_market_check_task_1", "post_estimation_mex", 1, {scalar(1), scalar(0)}, 0,
                   "newspaper:badArguments", "a market check is post_estimation_mex(0, market)."},
        error_case{"probe_no_arguments", "probe", 1, {}, 0, "newspaper:badArguments",
                   "probe takes at least one argument"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
