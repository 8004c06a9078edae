// The four plug-ins as the fuzz harness sees them: argument roles, the names
// their kind refusals give, their count and nlhs messages, and the size limits
// that the gateways set.
#pragma once
#include <cstdlib>
#include <cstring>

#include "fuzz/plugin_fuzz.h"
#include "gateway/demand_gateway.h"
#include "gateway/equilibrium_gateway.h"

namespace fuzz {

// Finds a plug-in's row by exact name and hands back a reference into a table that is built on the
// first call and lasts until the program ends, so a caller may keep the reference, as the
// libFuzzer entry does in its own static. The name must be a non-null C string.
inline const plugin_traits& plugin_named(const char* name)
{
    using r = role;
    // Roles and names pair up by position, so both lists must change together, along with the
    // count in the input message. The daypart rows put morning second, which moves rho from index
    // 1 to index 2 and everything after it along by one.
    static const plugin_traits plugins[] = {
        {"demand", false, false, 7, MAX_DEMAND_PAPER, 6,
         {r::tau, r::rho, r::theta, r::pbar, r::quality, r::flag},
         {"Tau", "Rho", "Theta", "Price input vector", "Quality", "The full-price-vector flag"},
         "There should be a total of 6 input fields: tau, rho, theta, pbar, quality, full price vector flag.",
         "There can not be more than 7 output fields."},
        {"daypart_readership", false, true, 7, MAX_DEMAND_PAPER, 6,
         {r::tau, r::morning, r::rho, r::theta, r::pbar, r::quality, r::flag},
         {"Tau", "Time-of-day vector", "Rho", "Theta", "Price input vector", "Quality",
          "The full-price-vector flag"},
         "There should be a total of 7 input fields: tau, morning, rho, theta, pbar, quality, full price vector "
         "flag.",
         "There can not be more than 7 output fields."},
        {"equilibrium", true, false, 5, MAX_EQUILIBRIUM_PAPER, 4,
         {r::tau, r::rho, r::theta, r::pbar, r::quality, r::flag, r::flag, r::flag, r::flag},
         {"Tau", "Rho", "Theta", "Pbar", "Quality", "The exogenous price flag", "The price collusion flag",
          "The advertising price collusion flag", "The full output flag"},
         "There should be a total of 9 input fields: tau, rho, theta, pbar, quality, exogenous flag, price "
         "collusion flag, advertising collusion flag, full output flag",
         "There can not be more than 5 output fields: profit, price, advertising price, share paper, exit flag"},
        {"daypart_pricing", true, true, 5, MAX_EQUILIBRIUM_PAPER, 4,
         {r::tau, r::morning, r::rho, r::theta, r::pbar, r::quality, r::flag, r::flag, r::flag},
         {"Tau", "Time-of-day vector", "Rho", "Theta", "Pbar", "Quality", "The exogenous price flag",
          "The price collusion flag", "The advertising price collusion flag"},
         "There should be a total of 9 input fields: tau, morning, rho, theta, pbar, quality, exogenous flag, "
         "price collusion flag, advertising collusion flag",
         "There can not be more than 5 output fields: profit, price, advertising price, share paper, exit flag"},
    };
    // The loop variable must stay a reference: a copy would be gone once the function returned.
    // "daypart" alone matches no row, since strcmp compares whole strings.
    for (const plugin_traits& p : plugins)
        if (std::strcmp(p.name, name) == 0) return p;
    // An unknown name has no row to return, so the process stops here.
    std::abort();
}

}  // namespace fuzz
