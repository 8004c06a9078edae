function [profit, price, flag] = solve_market(market, start, joint, ad_collusion)
  % An equilibrium plug-in call for a market of random_market, a row per paper.
  if isempty(market.morning)
    [profit, price, ~, ~, flag] = equilibrium(market.tau, market.rho, market.theta, start, market.quality, ...
                                              0, joint, ad_collusion, 1);
  else
    [profit, price, ~, ~, flag] = daypart_pricing(market.tau, market.morning, market.rho, market.theta, start, ...
                                                  market.quality, 0, joint, ad_collusion);
  end
end
