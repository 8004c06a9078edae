function results = call_all(calls)
  % The results of each call of a table made by demo_market_calls, through
  % whichever plug-ins the path finds; the engines that only the toolbox's
  % functions call (post_estimation_mex, estimation_mex) from the private/ folder beside the
  % plug-in demand that the path finds.
  engines = fullfile(fileparts(which('demand')), 'private');
  if ! any(strcmp(strsplit(path(), pathsep), engines))
    addpath(engines);
    restore = onCleanup(@() rmpath(engines));
  end
  results = cell(rows(calls), 1);
  for k = 1:rows(calls)
    out = cell(1, calls{k, 2});
    [out{:}] = feval(calls{k, 1}, calls{k, 3}{:});
    results{k} = out;
  end
end
