% `help NAME` shows the usage text of toolbox/NAME.m, which the build puts next
% to the MEX file; calling NAME still runs the MEX file.  Every file of
% toolbox/ is in build/octave/, its help found by lookfor and its "See also"
% names resolved there.
first_lines = {
  'demand', 'Reader demand of a newspaper market at given prices.'
  'daypart_readership', 'Reader demand of a time-of-day newspaper market.'
  'equilibrium', 'Equilibrium cover prices of a newspaper market.'
  'daypart_pricing', 'Equilibrium prices of a time-of-day newspaper market.'
};
root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
for k = 1:rows(first_lines)
  name = first_lines{k, 1};
  mex_file = which(name);
  assert(strcmp(mex_file(end-3:end), '.mex'), mex_file);
  text = evalc(['help ' name]);
  assert(! isempty(strfind(text, first_lines{k, 2})), text);
  % The copy is the toolbox's help file, whole.
  copy = fileread(fullfile(fileparts(mex_file), [name '.m']));
  assert(strcmp(copy, fileread(fullfile(root, 'toolbox', [name '.m']))), name);
  assert(! isempty(strfind(text, 'Example')), text);
  % The size limit that the help states first is the plug-in's largest (every
  % tau 0 or 1, at most three demand results): one paper more is refused.
  limit = regexpi(text, 'at most (\d+) papers', 'tokens', 'once');
  assert(! isempty(limit), 'help %s states no size limit', name);
  n = str2double(limit{1}) + 1;
  tau = mod(1:n, 2);
  theta = ones(1, 10 + 2 * any(strcmp(name, {'daypart_readership', 'daypart_pricing'})));
  switch name
    case 'demand', call = @() demand(tau, 0.5, theta, [1 1], zeros(1, n), 0);
    case 'daypart_readership', call = @() daypart_readership(tau, tau, 0.5, theta, [1 1], zeros(1, n), 0);
    case 'equilibrium', call = @() equilibrium(tau, 0.5, theta, 1, zeros(1, n), 1, 0, 0, 1);
    case 'daypart_pricing', call = @() daypart_pricing(tau, tau, 0.5, theta, 1, zeros(1, n), 1, 0, 0);
  end
  console = evalc('try, call(); catch err, disp(err.message); end');
  assert(! isempty(strfind(console, sprintf('should be at most %d.', n - 1))), console);
end

% The research entries: a help file each, whose first line names a newspaper
% market, and whose example runs (in order: the first builds the market the
% others use) and states what it shows.
for name = {'newspaper_market', 'market_equilibrium', 'market_demand'}
  name = name{1};
  mex_file = which(name);
  assert(strcmp(mex_file(end-3:end), '.mex'), mex_file);
  file = fileread(fullfile(root, 'toolbox', [name '.m']));
  assert(strcmp(fileread(fullfile(fileparts(mex_file), [name '.m'])), file), name);
  text = evalc(['help ' name]);
  h1 = strsplit(strtrim(get_help_text(name)), "\n"){1};
  assert(! isempty(strfind(h1, 'newspaper')), h1);
  lines = strsplit(file, "\n");
  at = find(strncmp(lines, '% Example', 9), 1);
  assert(! isempty(at), 'help %s has no example', name);
  code = {};
  while ! strncmp(lines{at + 1}, '%   ', 4)   % the example's title goes on
    at += 1;
  end
  for k = at + 1:numel(lines)
    if ! strncmp(lines{k}, '%   ', 4), break; end
    code{end + 1} = lines{k}(5:end);
  end
  evalc(strjoin(code, "\n"));
end
assert(merger.exit_flag == 1 && joa.exit_flag == 1);
assert(d.owner_profit(1) < r.owner_profit(1));
build_dir = fileparts(which('demand'));
toolbox = dir(fullfile(root, 'toolbox', '*.m'));
for k = 1:numel(toolbox)
  copy = fullfile(build_dir, toolbox(k).name);
  assert(exist(copy, 'file') == 2, '%s is not in %s', toolbox(k).name, build_dir);
  assert(strcmp(fileread(copy), fileread(fullfile(toolbox(k).folder, toolbox(k).name))), copy);
end
% Every public function carries a self-test, for pkg test of an installed
% package.
for k = 1:numel(toolbox)
  assert(! isempty(regexp(fileread(fullfile(toolbox(k).folder, toolbox(k).name)), '(^|\n)%!(test|error)\>', ...
                          'once')), '%s has no test block', toolbox(k).name);
end
printf('help of %d functions checked\n', check_help({build_dir}));
disp('1 passed, 0 failed');
