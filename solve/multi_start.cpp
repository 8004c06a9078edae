/*
 * Works through numbered starts until the rule or the plan's start function ends the pass. Each
 * start that runs gives a point and its check, which update the tally and go to the judge. The
 * tally then decides whether another start runs.
 */
#include "solve/multi_start.h"

bool search_goes_on(const search_rule& rule, const search_tally& tally, int32_t s)
{
    if (s >= rule.limit) return false;
    if (tally.run < rule.at_least || (rule.keep_best && s < rule.fixed)) return true;
    // With at_least 2, fixed 5, most 20 and no keep_best, one verified point among two runs stops
    // here; with none, the search goes on until 20 have run.
    return tally.verified == 0 && (s < rule.fixed || tally.run < rule.most);
}

work_status multi_start_search(const search_plan& plan, search_tally& tally, double* x, double* price)
{
    const pricing_system& solved = plan.solved != nullptr ? *plan.solved : *plan.judged;
    const start_options& o = plan.per_start;
    for (int32_t s = 0; search_goes_on(plan.rule, tally, s); ++s) {
        const start_choice choice = plan.start(plan.context, s, tally.run + 1, x);
        if (choice == start_choice::end) break;
        if (choice == start_choice::skip) continue;
        ++tally.run;
        start_outcome reached{};
        if (plan.method == start_method::search) {
            // Only price is passed on, so for this method x must be the same array, or the start
            // just written is lost.
            reached = search_start(*plan.judged, plan.owner, plan.num_owner, o, price);
            if (reached.status != work_status::complete) return work_status::interrupted;
        } else {
            const solve_outcome solve = solve_scaled(solved, o.alpha, o.tol, o.max_evaluations, x);
            if (solve.status != work_status::complete) return work_status::interrupted;
            if (plan.expand != nullptr) plan.expand(plan.context, x, price);
            reached.check = verify_equilibrium(*plan.judged, plan.owner, plan.num_owner, price);
            if (reached.check.status != work_status::complete) return work_status::interrupted;
            reached.info = solve.info;
        }
        if (reached.check.verified) ++tally.verified;
        plan.judge(plan.context, tally.run, price, reached);
    }
    return work_status::complete;
}
