function part = markets_part(s, first, last)
  % Markets first to last of stacked newspaper markets.
  %
  %   part = markets_part(s, first, last)
  %
  % Markets first..last of the stacked markets s, numbered from 1 again.
  rows = s.market >= first & s.market <= last;
  M = s.market(end);
  part = s;
  for f = fieldnames(s)'
    v = s.(f{1});
    if any(strcmp(f{1}, {'tau', 'quality', 'morning'}))
      part.(f{1}) = v(rows);
    elseif ~strcmp(f{1}, 'market') && numel(v) == M && M > 1
      part.(f{1}) = v(first:last);  % a per-market field (a scalar is for all)
    end
  end
  part.market = s.market(rows) - first + 1;
end
