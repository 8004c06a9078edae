// Consumer surplus and its change, by the engine of a workspace
// (pricing/engine.h).
#pragma once

#include <cstdint>

#include "model/work_status.h"

struct engine_workspace;

// Consumer surplus in money per household: log(sum over b of exp v(b, h)) / alpha
// for each type, then the mix (3 values), after evaluate_demand_at or
// evaluate_responses. The empty set is worth 0, so the surplus of a market
// nobody would read is 0. Needs alpha > 0. Stops early, with surplus
// unwritten, when an interrupt is pending.
work_status consumer_surplus(const engine_workspace& w, double alpha, double rho, double* surplus);

// Its change when prices move from those of the last evaluation to new_price:
// log(sum over b of s(b, h) exp(-alpha * sum over i in b of dp(i))) / alpha per
// type, then the mix; for small moves through log1p and expm1, so that the
// change keeps its digits (both engines). Over the reading sets it allocates
// B doubles; by class counts a large move leaves the workspace at new_price.
// Stops early, with change partly written, when an interrupt is pending.
work_status surplus_change(engine_workspace& w, double alpha, double rho, const double* new_price, double* change);
