// Compile-time limit of the equilibrium plug-ins: above it the gateway warns.
#pragma once
#include "model/market.h"

inline constexpr int MAX_PAPER = 20;
