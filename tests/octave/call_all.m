function results = call_all(calls)
  % The results of each call of a table made by demo_market_calls, through
  % whichever plug-ins the path finds.
  results = cell(rows(calls), 1);
  for k = 1:rows(calls)
    out = cell(1, calls{k, 2});
    [out{:}] = feval(calls{k, 1}, calls{k, 3}{:});
    results{k} = out;
  end
end
