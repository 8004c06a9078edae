// The parameters and the post-estimation calls that the robustness tests share.
#pragma once
#include <cmath>
#include <vector>

#include "standin.h"

inline const std::vector<double> plain_theta{1, 1.5, 0.2, 0.3, -0.1, 1.0, 0.5, 0.6, 0.2, 0.1};
inline const std::vector<double> daypart_theta{1, 1.5, 0.2, 0.3, -0.1, 0.25, 1.0, 0.5, 0.4, 0.6, 0.2, 0.1};

// post_estimation_mex on n papers: task, tau, morning, rho, theta, quality,
// price, owner, ad_group, cost, target (observed readership or new prices),
// options.
inline std::vector<standin::matrix> post_args(double t, int n, bool daypart, std::vector<double> opt)
{
    using standin::row;
    using standin::scalar;
    std::vector<double> tau, morning, quality, price, owner, group, cost, target;
    for (int i = 0; i < n; ++i) {
        tau.push_back(i % 2);
        morning.push_back((i / 2) % 2);
        quality.push_back(0.3 * std::sin(1.2 * i + 0.1));
        price.push_back(0.8 + 0.05 * (i % 3));
        owner.push_back(i / 2 + 1);
        group.push_back(i + 1);
        cost.push_back(0.1 + 0.02 * (i % 2));
        target.push_back(t == 3 ? 0.1 + 0.02 * (i % 4) : 0.85 + 0.03 * (i % 2));
    }
    return {scalar(t),   row(tau),   daypart ? row(morning) : standin::empty(),
            scalar(0.4), row(daypart ? daypart_theta : plain_theta), row(quality),
            row(price),  row(owner), row(group), row(cost), row(target), row(std::move(opt))};
}
