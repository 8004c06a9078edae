// Writes the hand-made seeds of the entry harnesses: small calls that keep
// every argument rule (plain and time-of-day markets, every task and option),
// and a few that break one, each encoded by fuzz/entry_fuzz.h into
// CORPUS_DIR/FORM/NAME. Seeds found by the fuzzer (regressions among them)
// sit beside these under their own names and are not written here.
//   make_fuzz_seeds CORPUS_DIR
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/entry_fuzz.h"
#include "tests/robust/robust_calls.h"
#include "tests/support/estimation_tables.h"

namespace {

using standin::matrix;
using standin::real;
using standin::row;
using standin::scalar;
using standin::structure;
using standin::text;
using vec = std::vector<double>;

// One hand-made call of one form. The name becomes part of the file name in main, so it must be
// unique within its form or a later seed replaces an earlier one; nlhs is the number of results
// the call asks for.
struct seed {
    std::string name;
    int nlhs;
    std::vector<matrix> args;
};

// ---- market structs

matrix plain_market()
{
    // Four papers, two of each tau. Rows such as owner, price and cost in the seeds built on this
    // market carry four entries to match, so a change in the number of papers has to be made in
    // all of them.
    return structure({{"tau", row({0, 0, 1, 1})},   {"rho", scalar(0.45)},        {"quality", row({0.6, 0.2, 0.4, 0.0})},
                      {"beta_0", scalar(-1.0)},     {"alpha", scalar(2.5)},       {"beta_1", scalar(-0.8)},
                      {"beta_2", scalar(-0.2)},     {"beta_3", scalar(1.6)},      {"gamma_same", scalar(1.2)},
                      {"gamma_diff", scalar(0.6)},  {"a_h", scalar(0.5)},         {"a_l", scalar(0.25)},
                      {"MC", scalar(0.2)}});
}

matrix daypart_market()
{
    // With tau 0 0 1 1, morning 1 0 1 0 puts one paper in each of the four tau and morning
    // combinations.
    matrix m = standin::with_field(plain_market(), "morning", row({1, 0, 1, 0}));
    m = standin::with_field(m, "beta_me", scalar(0.3));
    return standin::with_field(m, "gamma_same_me", scalar(0.5));
}

// The market as name/value pairs.
std::vector<matrix> pairs_of(const matrix& s)
{
    // Field f of a one-element struct is elements[f], so names and values alternate in field
    // order: the 13 fields of plain_market give 26 arguments. A struct array would not fit this
    // indexing.
    std::vector<matrix> args;
    for (std::size_t f = 0; f < s.fields.size(); ++f) {
        args.push_back(text(s.fields[f]));
        args.push_back(s.elements[f]);
    }
    return args;
}

std::vector<seed> newspaper_market_seeds()
{
    // Each variant differs from plain_market in a single field, so a seed exercises one departure
    // at a time. In struct_and_pairs, rho and quality arrive twice, once in the struct and again
    // as pairs with other values.
    matrix extra = standin::with_field(plain_market(), "town", text("Leeds"));
    matrix nested = standin::with_field(plain_market(), "notes", structure({{"year", scalar(1990)}}));
    return {
        {"plain", 1, {plain_market()}},
        {"daypart", 1, {daypart_market()}},
        {"pairs", 1, pairs_of(plain_market())},
        {"struct_and_pairs", 1, {plain_market(), text("rho"), scalar(0.5), text("quality"), row({0.1, 0.2, 0.3, 0.4})}},
        {"unknown_field", 1, {extra}},
        {"nested_field", 1, {nested}},
        {"cell_value", 1, {standin::with_field(plain_market(), "tau", standin::cell(1, 2, {scalar(0), scalar(1)}))}},
        {"no_alpha", 1, {standin::without_field(plain_market(), "alpha")}},
    };
}

std::vector<seed> market_equilibrium_seeds()
{
    // Options follow the struct as name/value pairs. The owner row 1 1 2 3 puts the first two
    // papers under one label, and labels_as_text states the same grouping as a cell of a, a, b, c.
    return {
        {"plain", 1, {plain_market()}},
        {"daypart", 1, {daypart_market()}},
        {"merger", 1, {plain_market(), text("owner"), row({1, 1, 2, 3}), text("display"), text("final")}},
        {"joint_ads", 1,
         {daypart_market(), text("ad_group"), row({1, 1, 2, 2}), text("starts"), scalar(3), text("tol"), scalar(1e-8)}},
        {"costs", 1,
         {plain_market(), text("cost"), row({0.2, 0.25, 0.3, 0.15}), text("start"), row({0.5, 0.5, 0.6, 0.6}),
          text("max_evaluations"), scalar(40)}},
        {"iter", 1, {plain_market(), text("display"), text("iter")}},
        {"labels_as_text", 1, {plain_market(), text("owner"), standin::cell(1, 4, {text("a"), text("a"), text("b"), text("c")})}},
    };
}

std::vector<seed> market_demand_seeds()
{
    // One price per paper, in the paper order of plain_market and daypart_market, which both have
    // four.
    const matrix price = row({0.8, 0.8, 0.9, 0.9});
    return {
        {"plain", 1, {plain_market(), price}},
        {"daypart", 1, {daypart_market(), price}},
        {"owners", 1, {plain_market(), price, text("owner"), row({1, 1, 2, 2}), text("ad_group"), row({1, 1, 1, 1})}},
        {"cost", 1, {plain_market(), price, text("cost"), row({0.1, 0.2, 0.3, 0.4})}},
        {"mc_per_paper", 1, {standin::with_field(plain_market(), "MC", row({0.1, 0.2, 0.3, 0.4})), price}},
    };
}

// ---- newspaper_batch: job, num_paper, paper (tau, morning, quality), market
// (refused, model, rho, 12 parameters in the time-of-day order), price,
// price_length, flags, options (threads, reading sets).

const vec theta12{-1.0, 2.5, -0.8, -0.2, 1.6, 0.3, 1.2, 0.6, 0.5, 0.5, 0.25, 0.2};

std::vector<matrix> newspaper_batch_args(double job, double reading_sets)
{
    // Three markets of 2, 3 and 1 papers; P must stay their sum, 6. Both tables are stored column
    // by column, so row i of column c sits at i + c * P in paper and row k of column c at k + c *
    // M in market.
    const vec num_paper{2, 3, 1};
    const int M = 3, P = 6;
    vec paper(P * 3), market(M * 15, 0.0);
    for (int i = 0; i < P; ++i) {
        paper[i] = i % 2;
        // Papers 2 to 4 belong to the second market, the one given model 1 below. Only there can
        // morning be nonzero, and it comes out as 0, 1, 0.
        paper[i + P] = i >= 2 && i < 5 ? (i % 2) : 0;
        paper[i + 2 * P] = 0.3 - 0.1 * (i % 4);
    }
    for (int k = 0; k < M; ++k) {
        market[k + M] = k == 1 ? 1 : 0;
        market[k + 2 * M] = 0.4 + 0.1 * k;
        // The parameters start at column 3, after refused, model and rho. Entries 5 and 8 of
        // theta12 (0.3 and 0.5) are written only for the time-of-day market, k = 1, and are zero
        // for the two others.
        for (int c = 0; c < 12; ++c) market[k + M * (3 + c)] = (k != 1 && (c == 5 || c == 8)) ? 0 : theta12[c];
    }
    // For job 2 the twelve flags form a 3 x 4 table listed by column, so the first market reads 1
    // 0 0 0, the second 0 0 0 0 and the third 0 1 0 1.
    vec flags = job == 1 ? vec{0, 1, 0} : vec{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    vec price = job == 1 ? vec{0.8, 0.8, 0.7, 0.8, 0.9, 0.75} : vec{0.2, 0.2, 0.2};
    // The lengths split the price list among the markets and must add up to its size: 2 + 3 + 1 =
    // 6 prices, one per paper, for job 1, and one price per market for job 2.
    vec price_length = job == 1 ? vec{2, 3, 1} : vec{1, 1, 1};
    if (job == 1) {
        price = {0.8, 0.8, 0.7, 0.8, 0.9, 0.75};
        price_length = {2, 3, 1};
        flags = {1, 1, 1};
    }
    return {scalar(job),        standin::column(num_paper), real(P, 3, paper),     real(M, 15, market),
            standin::column(price), standin::column(price_length), real(M, job == 1 ? 1 : 4, flags),
            row({2, reading_sets})};
}

std::vector<seed> newspaper_batch_seeds()
{
    // Starts from a job 2 call and keeps only its job and options. The tables lose all their rows
    // but keep the widths 3, 15 and 4 of a filled call, so having no markets is the one thing that
    // changes.
    auto empty_batch = newspaper_batch_args(2, 0);
    empty_batch[1] = standin::empty();
    empty_batch[2] = real(0, 3, {});
    empty_batch[3] = real(0, 15, {});
    empty_batch[4] = standin::empty();
    empty_batch[5] = standin::empty();
    empty_batch[6] = real(0, 4, {});
    return {
        {"equilibrium", 10, newspaper_batch_args(2, 0)},
        {"demand", 13, newspaper_batch_args(1, 1)},
        {"demand_no_sets", 8, newspaper_batch_args(1, 0)},
        {"no_markets", 10, empty_batch},
    };
}

// ---- post_estimation_mex, one market: task, tau, morning, rho, theta, quality,
// price, owner, ad_group, cost, target, options.

std::vector<seed> post_estimation_seeds()
{
    // Results to ask for, indexed by task like options below; tasks start at 1, so entry 0 of
    // either is not used.
    const int results[] = {0, 10, 6, 3, 2, 7};
    const vec options[] = {{}, {}, {1}, {1e-12, 50, 0}, {1}, {1e-8, 300, 2}};
    std::vector<seed> list;
    for (int task = 1; task <= 5; ++task)
        for (bool daypart : {false, true}) {
            // Time-of-day calls have four papers and plain ones three. Index 8 is ad_group in the
            // argument order above, so its replacement for task 1 needs exactly four entries.
            std::vector<matrix> args = post_args(task, daypart ? 4 : 3, daypart, options[task]);
            if (task == 1 && daypart) args[8] = row(vec(4, 1.0));  // one advertising group
            list.push_back({"task" + std::to_string(task) + (daypart ? "_daypart" : "_plain"), results[task], args});
        }
    std::vector<matrix> no_change = post_args(4, 2, false, {});
    // Index 10 is the target, emptied here for task 4, which still asks for its usual two results.
    no_change[10] = standin::empty();
    list.push_back({"surplus_no_change", 2, no_change});
    list.push_back({"costs_per_paper", 6, post_args(2, 5, false, {0})});
    return list;
}

// ---- the batch and derivative forms: num_paper, paper (tau, morning, quality,
// price, target, owner, ad_group), market (model, rho, 12 parameters).

struct flat_markets {
    matrix num_paper, paper, market;
};

// Builds the three tables from the paper count and model of each market; both lists need one entry
// per market. Two empty lists give tables with no rows that still have 7 and 14 columns, which the
// no_markets seed relies on.
flat_markets post_markets(const vec& num_paper, const vec& model)
{
    const std::size_t M = num_paper.size();
    std::size_t P = 0;
    for (double n : num_paper) P += static_cast<std::size_t>(n);
    vec paper(P * 7), market(M * 14, 0.0);
    // Runs on across markets and is not reset, because paper holds the papers of all markets one
    // after another: with counts 2, 3, 3 the second market fills rows 2 to 4.
    std::size_t at = 0;
    for (std::size_t k = 0; k < M; ++k) {
        const int n = static_cast<int>(num_paper[k]);
        for (int i = 0; i < n; ++i, ++at) {
            paper[at] = i % 2;
            paper[at + P] = model[k] == 1 ? (i / 2) % 2 : 0;
            paper[at + 2 * P] = 0.3 * std::sin(1.2 * i + 0.1 + k);
            paper[at + 3 * P] = 0.5 + 0.05 * (i % 3);
            paper[at + 4 * P] = 0.1 + 0.03 * (i % 4);
            // In markets with even k the first two papers share an owner, so three papers read 1 1
            // 2; with odd k each has its own, 1 2 3.
            paper[at + 5 * P] = (i > 0 && k % 2 == 0) ? i : i + 1;
            // The third market is one advertising group; elsewhere each paper is a group of its
            // own.
            paper[at + 6 * P] = k == 2 ? 1 : i + 1;
        }
        market[k] = model[k];
        market[k + M] = 0.3 + 0.1 * static_cast<double>(k);
        const vec& theta = model[k] == 1 ? daypart_theta : plain_theta;
        // The last entry of the parameter list is written as zero whatever its value. Columns
        // beyond a shorter list stay zero from the table's initial fill; a list of more than 12
        // would run past the table.
        for (std::size_t c = 0; c < theta.size(); ++c) market[k + M * (2 + c)] = c + 1 == theta.size() ? 0 : theta[c];
    }
    return {standin::column(num_paper), real(P, 7, paper), real(M, 14, market)};
}

std::vector<seed> post_estimation_batch_seeds()
{
    const flat_markets m = post_markets({2, 3, 3}, {0, 1, 0});
    const int results[] = {0, 13, 9, 5, 5, 9};
    // Each list fills a table of three rows, one per market, column by column, so its length must
    // be three times columns[task]. For task 3 the second market reads 1e-12, 50, 1; task 1 has a
    // 3 x 0 table.
    const vec options[] = {{},
                           {},
                           {1, 0, 1},
                           {1e-12, 1e-12, 1e-12, 50, 50, 50, 0, 1, 0},
                           {1, 0, 1},
                           {1e-8, 1e-8, 1e-8, 200, 200, 200, 1, 2, 1}};
    const std::size_t columns[] = {0, 0, 1, 3, 1, 3};
    std::vector<seed> list;
    for (int task = 1; task <= 5; ++task)
        list.push_back({"task" + std::to_string(task), results[task],
                        {scalar(task), m.num_paper, m.paper, m.market,
                         real(3, columns[task], options[task]), scalar(task % 3)}});
    const flat_markets none = post_markets({}, {});
    list.push_back({"no_markets", 5, {scalar(4), standin::empty(), none.paper, none.market, real(0, 1, {}), scalar(0)}});
    return list;
}

std::vector<seed> post_estimation_derivative_seeds()
{
    // The sizes 1, 2, 3 are repeated in the loop that fills G below, and the two lists must agree.
    const flat_markets m = post_markets({1, 2, 3}, {0, 1, 0});
    std::vector<seed> list;
    for (int target = 1; target <= 6; ++target)
        list.push_back({"target" + std::to_string(target), 2, {scalar(target), m.num_paper, m.paper, m.market, scalar(target % 3)}});
    // The variance form: a D x D identity per market, D = 9 + 3 n.
    vec G;
    // The matrices, 0.01 on the diagonal, are laid end to end in one column. Here D is 12, 15 and
    // 18, so G holds 144 + 225 + 324 = 693 values.
    for (int n : {1, 2, 3}) {
        const int D = 9 + 3 * n;
        for (int c = 0; c < D; ++c)
            for (int r = 0; r < D; ++r) G.push_back(r == c ? 0.01 : 0.0);
    }
    for (int target : {1, 4})
        list.push_back({"variance" + std::to_string(target), 2,
                        {scalar(target), m.num_paper, m.paper, m.market, scalar(1), standin::column(G), scalar(1)}});
    return list;
}

std::vector<seed> post_estimation_market_seeds()
{
    return {
        {"plain", 6, {scalar(0), plain_market()}},
        {"daypart", 6, {scalar(0), daypart_market()}},
        {"mc_per_paper", 6, {scalar(0), standin::with_field(plain_market(), "MC", row({0.1, 0.2, 0.3, 0.4}))}},
        {"own_fields", 6, {scalar(0), standin::with_field(daypart_market(), "name", text("x"))}},
    };
}

// ---- estimation_mex: num_paper, paper (tau, morning, quality, price,
// covariates), market (model, rho, nine parameters [, free quality, households]).

const vec num_paper{1, 2, 3};
// Must equal the sum of num_paper, 1 + 2 + 3.
constexpr int papers = 6;

matrix paper_table(int covariates) { return estimation_paper_table(papers, covariates); }
matrix market_table(bool estimation, double free_quality, double households)
{
    return estimation_market_table(3, estimation, free_quality, households);
}

// H households per market: set, type (some not recorded), weight.
matrix households(int H)
{
    const int total = 3 * H;
    vec v(static_cast<std::size_t>(3 * total));
    // h counts households over all markets, so market k fills rows k * H to k * H + H - 1 of each
    // column.
    for (int k = 0, h = 0; k < 3; ++k)
        for (int j = 0; j < H; ++j, ++h) {
            // A set is a number below 2 to the power of the market's paper count, so the moduli
            // are 2, 4 and 8. For k = 2, j = 1 gives 7, the largest code of a three-paper market.
            v[h] = (j * 5 + k) % (1 << static_cast<int>(num_paper[k]));
            // NaN marks a type that was not recorded: households 3, 10 and so on of each market.
            // With 8 households that is one per market, with 12 two.
            v[h + total] = j % 7 == 3 ? std::nan("") : j % 2;
            v[h + 2 * total] = 1.0 + 0.25 * (j % 3);
        }
    return real(static_cast<std::size_t>(total), 3, v);
}

matrix parameter_table(bool per_paper) { return estimation_parameter_table(per_paper); }

// The readership tabulations of the three markets: every moment used.
std::vector<matrix> readership()
{
    vec table(3 * 5), values, weights;
    for (int k = 0; k < 3; ++k) {
        const int n = static_cast<int>(num_paper[k]);
        table[k] = 1;
        table[k + 3] = 0;
        // A market with one paper has no pairs, so these two columns are 0 for the first market
        // and 1 for the others.
        table[k + 6] = n > 1;
        table[k + 9] = n > 1;
        table[k + 12] = 500;
        for (int i = 0; i < n; ++i) values.push_back(0.2 + 0.05 * i);
        values.push_back(0.5);
        for (int i = 0; i < n * n; ++i) values.push_back(0.05);
        // The order of the weight matrix: one per paper and, with several papers, one more plus
        // one per pair. Counts 1, 2, 3 give 1, 4 and 7, so the weights hold 1 + 16 + 49 = 66
        // entries, while values gets n + 1 + n * n per market.
        const int m = n + (n > 1 ? 1 + n * (n - 1) / 2 : 0);
        for (int c = 0; c < m; ++c)
            for (int r = 0; r < m; ++r) weights.push_back(r == c ? 100.0 : 0.0);
    }
    return {real(3, 5, table), standin::column(values), standin::column(weights)};
}

std::vector<matrix> likelihood_args(double task, bool per_paper, int H, int starts, bool tabulations)
{
    // Both variants end up with 11 values: 11 common ones, or 5 plus one for each of the six
    // papers.
    const int c = per_paper ? 5 : 11;
    const int x_count = c + (per_paper ? papers : 0);
    vec x(static_cast<std::size_t>(x_count * starts));
    // Each start is one column of x, shifted by 0.05 from the one before. The value at index 3 is
    // 1.5 in the common variant; in the per-paper variant the index -1 matches nothing, so the
    // first start is 0.1 throughout and the second 0.15.
    for (int e = 0; e < starts; ++e)
        for (int j = 0; j < x_count; ++j) x[j + x_count * e] = (j == (per_paper ? -1 : 3) ? 1.5 : 0.1) + 0.05 * e;
    std::vector<matrix> args = {scalar(task),
                                row(num_paper),
                                paper_table(per_paper ? 0 : 2),
                                market_table(true, per_paper ? 1 : 0, H),
                                households(H),
                                parameter_table(per_paper),
                                real(static_cast<std::size_t>(x_count), static_cast<std::size_t>(starts), x),
                                row({20, 1e-8, 2, 0, 100})};
    // Adds three arguments after the eight fixed ones. The tables belong to a temporary that lives
    // until the loop ends, so they can be moved out instead of copied.
    if (tabulations)
        for (matrix& m : readership()) args.push_back(std::move(m));
    return args;
}

std::vector<seed> estimation_simulate_seeds()
{
    // The fifth argument gives the households to draw for each of the three markets; no_households
    // sets all three to zero.
    return {
        {"plain", 5, {scalar(1), row(num_paper), paper_table(0), market_table(false, 0, 0), row({20, 10, 5}), scalar(7), scalar(0.5), scalar(2)}},
        {"no_households", 5, {scalar(1), row(num_paper), paper_table(1), market_table(false, 0, 0), row({0, 0, 0}), scalar(0), scalar(1), scalar(0)}},
    };
}

std::vector<seed> estimation_likelihood_seeds()
{
    return {
        {"parametric", 4, likelihood_args(2, false, 12, 1, false)},
        {"per_paper", 4, likelihood_args(2, true, 12, 1, false)},
        {"tabulations", 4, likelihood_args(2, false, 8, 1, true)},
    };
}

std::vector<seed> estimation_estimate_seeds()
{
    return {
        {"parametric", 10, likelihood_args(3, false, 12, 1, false)},
        {"per_paper_two_starts", 10, likelihood_args(3, true, 12, 2, false)},
        {"tabulations", 10, likelihood_args(3, false, 8, 1, true)},
    };
}

std::vector<seed> estimation_moments_seeds()
{
    // Moments are compared with tabulations, so this seed carries them.
    return {
        {"parametric", 6, likelihood_args(4, false, 8, 1, true)},
    };
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds CORPUS_DIR\n");
        return 2;
    }
    // Each name serves twice, as the key for form_named and as the folder under CORPUS_DIR, so it
    // must match the form's name exactly.
    const std::pair<const char*, std::vector<seed>> all[] = {
        {"newspaper_market", newspaper_market_seeds()},
        {"market_equilibrium", market_equilibrium_seeds()},
        {"market_demand", market_demand_seeds()},
        {"newspaper_batch", newspaper_batch_seeds()},
        {"post_estimation", post_estimation_seeds()},
        {"post_estimation_batch", post_estimation_batch_seeds()},
        {"post_estimation_derivatives", post_estimation_derivative_seeds()},
        {"post_estimation_market", post_estimation_market_seeds()},
        {"estimation_simulate", estimation_simulate_seeds()},
        {"estimation_likelihood", estimation_likelihood_seeds()},
        {"estimation_estimate", estimation_estimate_seeds()},
        {"estimation_moments", estimation_moments_seeds()},
    };
    for (const auto& [name, seeds] : all) {
        const fuzz::form& f = fuzz::form_named(name);
        const std::string folder = std::string(argv[1]) + "/" + name;
        // Creates one level only, so CORPUS_DIR must exist already. The result is not tested,
        // which lets a rerun go on when the folder is there.
        mkdir(folder.c_str(), 0755);
        for (const seed& s : seeds) {
            const std::vector<uint8_t> bytes = fuzz::encode_call(f, {s.nlhs, 0, 0, s.args});
            // The bytes must decode to the call itself.
            const fuzz::decoded_call back = fuzz::decode_call(f, bytes.data(), bytes.size());
            // Compares nlhs and the number of arguments, not their contents. It runs before the
            // write, so a seed that fails leaves no new file, though those written earlier stay.
            if (back.nlhs != s.nlhs || back.args.size() != s.args.size()) {
                std::fprintf(stderr, "%s/%s does not decode to itself\n", name, s.name.c_str());
                return 1;
            }
            // The seed- prefix sets these files apart from inputs the fuzzer adds to the same
            // folder. A rerun overwrites a file of the same name, and binary mode keeps the bytes
            // unaltered.
            std::ofstream(folder + "/seed-" + s.name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        std::printf("%s: %zu seeds\n", name, seeds.size());
    }
    return 0;
}
