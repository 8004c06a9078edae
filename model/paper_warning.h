// The number of papers above which the equilibrium plug-ins print their
// warning (a level, not a limit: they solve larger markets too; the limits
// are MAX_EQUILIBRIUM_PAPER and the class-count limits). The solver's arrays
// are sized for at least this many papers. The warning's text still names
// the constant as MAX_PAPER in equilibrium_calc: that is the plug-ins'
// console text, kept exactly.
#pragma once

inline constexpr int PAPER_WARNING_LEVEL = 20;
