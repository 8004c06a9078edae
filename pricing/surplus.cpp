/*
 * Leaves the work per household type to the workspace's engine, then adds the mix with weight rho
 * on type 1; an interrupt returns before the mix is written.
 */
#include "pricing/surplus.h"

#include "pricing/engine.h"

work_status consumer_surplus(const engine_workspace& w, double alpha, double rho, double* surplus)
{
    double log_z[2];
    if (w.engine.log_partition(w, log_z) == work_status::interrupted) return work_status::interrupted;
    for (int32_t h = 0; h < 2; ++h) surplus[h] = log_z[h] / alpha;
    surplus[2] = (1 - rho) * surplus[0] + rho * surplus[1];
    return work_status::complete;
}

work_status surplus_change(engine_workspace& w, double alpha, double rho, const double* new_price, double* change)
{
    if (w.engine.surplus_change(w, alpha, new_price, change) == work_status::interrupted)
        return work_status::interrupted;
    // The engine was given alpha, so its two values are already in money and need no division
    // here, unlike the log partition above.
    change[2] = (1 - rho) * change[0] + rho * change[1];
    return work_status::complete;
}
