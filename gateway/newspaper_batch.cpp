// newspaper_batch: demand or equilibrium of many markets in one call, on a
// pool of worker threads. The user entries are batch_demand.m and
// batch_equilibrium.m, which pack struct arrays of markets into these flat
// arguments (toolbox/private/newspaper_batch.m documents them):
//
//   [profit, price, ad_price, paper_share, exit_flag, rows, message, message_length,
//    identifier, identifier_length] =
//       newspaper_batch(2, num_paper, paper, market, price, price_length, flags, options)
//   [reach_tau0, reach_tau1, paper_share, bundle_share, bundle_composition, bundle_utility,
//    nonreader_share, exit_flag, rows, message, message_length, identifier, identifier_length] =
//       newspaper_batch(1, num_paper, paper, market, price, price_length, flags, options)
//
// Only this thread calls the host: it checks the arguments, asks the host for
// the memory the call may take, creates every result matrix before the
// workers start, and after them builds the messages.
#include <cmath>
#include <cstring>

#include "gateway/arguments.h"
#include "gateway/batch_engine.h"
#include "gateway/host_limits.h"
#include "mex.h"

// Identifiers of the call-level errors, in the scheme of the plug-ins'.
constexpr const char* id_count = "newspaper:newspaper_batch:wrongInputCount";
constexpr const char* id_outputs = "newspaper:newspaper_batch:tooManyOutputs";
constexpr const char* id_argument = "newspaper:newspaper_batch:badArgument";

namespace {

enum slot { job_slot, num_paper_slot, paper_slot, market_slot, price_slot, price_length_slot, flags_slot,
            options_slot, slot_count };

constexpr int equilibrium_result_count = 10;
constexpr int demand_result_count = 13;

const char* const argument_names[slot_count] = {"job", "num_paper", "paper", "market", "price", "price_length",
                                                "flags", "options"};

// Whole numbers from 0 to 2^53.
bool all_counts(const double* v, int64_t count)
{
    for (int64_t i = 0; i < count; ++i)
        if (!(v[i] >= 0 && v[i] <= 9007199254740992.0 && std::floor(v[i]) == v[i])) return false;
    return true;
}

double sum_of(const double* v, int64_t count)
{
    double s = 0;
    for (int64_t i = 0; i < count; ++i) s += v[i];
    return s;
}

// The length of a vector argument; an empty matrix counts as length 0.
bool vector_length(const argument_shape& s, int64_t& length)
{
    if (s.dims > 2) return false;
    if (s.rows == 0 || s.cols == 0) {
        length = 0;
        return true;
    }
    if (std::min(s.rows, s.cols) != 1) return false;
    length = std::max(s.rows, s.cols);
    return true;
}

bool matrix_shape(const argument_shape& s, int64_t rows, int64_t cols)
{
    if (s.dims > 2) return false;
    if (rows == 0) return s.rows == 0 && (s.cols == cols || s.cols == 0);
    return s.rows == rows && s.cols == cols;
}

// Reads and checks the flat arguments; any fault ends the call with its message.
batch_input read_batch_input(int nlhs, int nrhs, const mxArray* prhs[])
{
    if (nrhs != slot_count)
        mexErrMsgIdAndTxt(id_count, "newspaper_batch takes 8 arguments: job, num_paper, paper, market, price, price_length, "
                     "flags, options.");
    argument_shape shape[slot_count];
    read_shapes(prhs, shape);
    for (int k = 0; k < slot_count; ++k)
        if (!shape[k].readable) mexErrMsgIdAndTxt(id_argument, "Every argument of newspaper_batch should be a real double array.");
    (void)argument_names;
    if (!is_scalar(shape[job_slot]) || !(mxGetPr(prhs[job_slot])[0] == 1 || mxGetPr(prhs[job_slot])[0] == 2))
        mexErrMsgIdAndTxt(id_argument, "The job should be 1 (demand) or 2 (equilibrium).");

    batch_input in{};
    in.job = mxGetPr(prhs[job_slot])[0] == 1 ? batch_job::demand : batch_job::equilibrium;
    const int max_results = in.job == batch_job::demand ? demand_result_count : equilibrium_result_count;
    if (nlhs > max_results) mexErrMsgIdAndTxt(id_outputs, "Too many output fields for this job.");

    int64_t M = 0;
    if (!vector_length(shape[num_paper_slot], M)) mexErrMsgIdAndTxt(id_argument, "num_paper should be a vector.");
    in.num_market = M;
    in.num_paper = mxGetPr(prhs[num_paper_slot]);
    if (!all_counts(in.num_paper, M)) mexErrMsgIdAndTxt(id_argument, "num_paper should hold whole numbers of papers, 0 or more.");
    const double P = sum_of(in.num_paper, M);
    if (P > 9007199254740992.0) mexErrMsgIdAndTxt(id_argument, "num_paper adds up to too many papers.");
    in.num_paper_rows = static_cast<int64_t>(P);
    if (!matrix_shape(shape[paper_slot], in.num_paper_rows, paper_columns))
        mexErrMsgIdAndTxt(id_argument, "paper should have a row per paper of every market and 3 columns: tau, morning, quality.");
    in.paper = mxGetPr(prhs[paper_slot]);
    if (!matrix_shape(shape[market_slot], M, market_columns))
        mexErrMsgIdAndTxt(id_argument, "market should have a row per market and 15 columns: refused, model, rho and 12 parameters.");
    in.market = mxGetPr(prhs[market_slot]);
    for (int64_t k = 0; k < M; ++k) {
        const double model = in.market[k + M * column_model];
        if (!(model == 0.0 || model == 1.0)) mexErrMsgIdAndTxt(id_argument, "The model of every market should be 0 or 1.");
    }
    int64_t length = 0;
    if (!vector_length(shape[price_length_slot], length) || length != M)
        mexErrMsgIdAndTxt(id_argument, "price_length should have one value per market.");
    in.price_length = mxGetPr(prhs[price_length_slot]);
    if (!all_counts(in.price_length, M)) mexErrMsgIdAndTxt(id_argument, "price_length should hold whole numbers, 0 or more.");
    if (!vector_length(shape[price_slot], length) || static_cast<double>(length) != sum_of(in.price_length, M))
        mexErrMsgIdAndTxt(id_argument, "price should hold the price vectors of every market, as many values as price_length adds up to.");
    in.price = mxGetPr(prhs[price_slot]);
    const int64_t flag_columns = in.job == batch_job::demand ? demand_flag_columns : equilibrium_flag_columns;
    if (!matrix_shape(shape[flags_slot], M, flag_columns))
        mexErrMsgIdAndTxt(id_argument, in.job == batch_job::demand
                         ? "flags should have a row per market and 1 column: full price vector."
                         : "flags should have a row per market and 4 columns: exogenous, price collusion, "
                           "advertising collusion, full output.");
    in.flags = mxGetPr(prhs[flags_slot]);
    if (!vector_length(shape[options_slot], length) || length != 2)
        mexErrMsgIdAndTxt(id_argument, "options should hold 2 values: threads, reading sets.");
    const double* options = mxGetPr(prhs[options_slot]);
    if (!all_counts(options, 1) || options[0] > 4096)
        mexErrMsgIdAndTxt(id_argument, "The number of threads should be a whole number from 0 (every core) to 4096.");
    if (!(options[1] == 0.0 || options[1] == 1.0)) mexErrMsgIdAndTxt(id_argument, "The reading-sets option should be 0 or 1.");
    in.reading_sets = in.job == batch_job::demand && options[1] == 1.0 ? 1 : 0;
    in.nan_value = mxGetNaN();
    return in;
}

mxArray* create(int64_t rows, int64_t cols)
{
    return mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(cols), mxREAL);
}

// The texts of every market as one string, and each one's length in a column.
template <class Text>
void create_texts(int64_t M, Text text_of, mxArray*& text_result, mxArray*& length_result)
{
    length_result = create(M, 1);
    double* lengths = mxGetPr(length_result);
    std::size_t total = 0;
    for (int64_t k = 0; k < M; ++k) {
        const std::size_t length = text_of(k, nullptr, 0);
        lengths[k] = static_cast<double>(length);
        total += length;
    }
    char* text = static_cast<char*>(mxMalloc(total + 1));
    if (text == nullptr) mexErrMsgIdAndTxt("newspaper:outOfMemory", "Fail to allocate heap memory for dynamic array.");
    std::size_t at = 0;
    for (int64_t k = 0; k < M; ++k) at += text_of(k, text + at, total - at);
    text[total] = '\0';
    text_result = mxCreateString(text);
    mxFree(text);
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    const batch_input in = read_batch_input(nlhs, nrhs, prhs);
    const double* options = mxGetPr(prhs[options_slot]);
    batch_plan plan{};
    const memory_room room = host_memory_room();
    if (!plan_batch(in, plan, {room.bytes, room.limited_by})) {
        // Not even the results fit: nothing could be handed back.
        char message[256];
        format_memory_refusal(plan.least_need, room.bytes, room.limited_by, message, sizeof message);
        free_plan(plan);
        mexErrMsgIdAndTxt("newspaper:outOfMemory", "%s", message);
    }
    const int64_t M = in.num_market;

    // Every result matrix, before any worker starts.
    batch_outputs out{};
    mxArray* results[demand_result_count];
    int count;
    int rows_slot;
    if (in.job == batch_job::equilibrium) {
        const int64_t R = plan.first_row[M];
        count = equilibrium_result_count;
        results[0] = create(R, 1);
        results[1] = create(R, 1);
        results[2] = create(R, 1);
        results[3] = create(R, 3);
        results[4] = create(M, 1);
        out.profit = mxGetPr(results[0]);
        out.price = mxGetPr(results[1]);
        out.ad_price = mxGetPr(results[2]);
        out.paper_share = mxGetPr(results[3]);
        out.exit_flag = mxGetPr(results[4]);
        rows_slot = 5;
    } else {
        const int64_t R = plan.first_row[M];
        count = demand_result_count;
        results[0] = create(M, 2);
        results[1] = create(M, 2);
        results[2] = create(in.num_paper_rows, 3);
        results[3] = create(R, 3);
        results[4] = create(R, plan.max_paper);
        results[5] = create(plan.first_utility[M], 2);
        results[6] = create(M, 3);
        results[7] = create(M, 1);
        out.reach_tau0 = mxGetPr(results[0]);
        out.reach_tau1 = mxGetPr(results[1]);
        out.paper_share = mxGetPr(results[2]);
        out.bundle_share = mxGetPr(results[3]);
        out.bundle_composition = mxGetPr(results[4]);
        out.bundle_utility = mxGetPr(results[5]);
        out.nonreader_share = mxGetPr(results[6]);
        out.exit_flag = mxGetPr(results[7]);
        rows_slot = 8;
    }

    batch_run_options run{};
    run.threads = static_cast<int32_t>(options[0]);
    const batch_report report = run_batch(in, plan, out, run);
    if (report.work == work_status::interrupted) {
        // The work goes before the host's interrupt: no result is handed over.
        free_plan(plan);
        for (int k = 0; k < rows_slot; ++k) mxDestroyArray(results[k]);
        host_raise_interrupt();
    }
    if (!report.started) mexErrMsgIdAndTxt("newspaper:newspaper_batch:noThread", "No worker thread could be started.");

    // Rows of each market, and the messages and identifiers as texts with their lengths.
    results[rows_slot] = create(M, 1);
    double* rows = mxGetPr(results[rows_slot]);
    for (int64_t k = 0; k < M; ++k) rows[k] = static_cast<double>(plan.first_row[k + 1] - plan.first_row[k]);
    create_texts(
        M, [&](int64_t k, char* text, std::size_t capacity) { return market_message(in, plan, k, text, capacity); },
        results[rows_slot + 1], results[rows_slot + 2]);
    create_texts(
        M,
        [&](int64_t k, char* text, std::size_t capacity) {
            const char* id = market_identifier(in, plan, k);
            const std::size_t length = std::strlen(id);
            if (text != nullptr) std::memcpy(text, id, std::min(length, capacity));
            return length;
        },
        results[rows_slot + 3], results[rows_slot + 4]);
    free_plan(plan);
    store_results(nlhs, plhs, results, count);
}
