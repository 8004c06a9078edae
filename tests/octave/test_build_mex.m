% toolbox/build_mex.m builds the four plug-ins, newspaper_batch, the research entries and
% post_estimation_mex and estimation_mex with Octave's own mex command, the
% three engines that only the toolbox's functions call into private/ of the
% output folder;
% they give the same bits as the CMake build for the same calls.  The copy in
% build/octave/ builds from the sources of its build; cminpack comes from its
% pkg-config file, else from its CMake config, else from a folder named.
root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
addpath(fullfile(root, 'toolbox'), '-end');  % behind the CMake build's MEX files
cmake_dir = fileparts(which('demand'));
assert(strcmp(which('demand'), fullfile(cmake_dir, 'demand.mex')));
engines = {'newspaper_batch', 'post_estimation_mex', 'estimation_mex'};   % called from private/ (call_all)

calls = demo_market_calls();
% two markets, one of each model, on two threads
th = [-1.0 2.5 -0.8 -0.2 1.6 0 1.2 0.6 0 0.5 0.25 0.2]; th_day = [-1.0 2.5 -0.8 -0.2 1.6 0.3 1.2 0.6 0.5 0.5 0.25 0.2];
tau = [0 0 1 1]; morning = [1 0 1 0]; q = [0.6 0.2 0.4 0.0];
calls(end + 1, :) = {'newspaper_batch', 8, {2, [4; 4], [tau' zeros(4, 1) q'; tau' morning' q'], ...
                     [zeros(2, 1), [0; 1], [0.45; 0.45], [th; th_day]], [0.5; 0.5], [1; 1], [0 0 0 1; 0 1 1 1], [2 0]}};
% draws of two markets, then the estimate from them
est_paper = [tau' zeros(4, 1) q' [0.3; 0.3; 0.25; 0.35]];
est_market = [0, 0.45, th([1:5]), 0, th([7 8]), 0];
calls(end + 1, :) = {'estimation_mex', 5, {1, 4, est_paper, est_market, 300, 3, 0.5, 2}};
addpath(fullfile(cmake_dir, 'private'));
[est_type, est_mask] = estimation_mex(1, 4, est_paper, est_market, 300, 3, 0.5, 2);
rmpath(fullfile(cmake_dir, 'private'));
est_spec = [(0:8)', [0 0 0 1 1 0 1 1 0]', zeros(9, 1), [-Inf 0 -Inf(1, 7)]', Inf(9, 1)];
calls(end + 1, :) = {'estimation_mex', 10, {3, 4, est_paper, [est_market, 0, 300], [est_mask, est_type, ones(300, 1)], ...
                     est_spec, [0; 0; 0; 0], [50, 1e-6, 2, 0, 100]}};
expected = call_all(calls);

outdir = tempname();
try  % the temporary folder goes in any case
  assert(strcmp(which('build_mex'), fullfile(cmake_dir, 'build_mex.m')));
  console = evalc('files = build_mex(''outdir'', outdir);');
  assert(! isempty(strfind(console, 'build_mex: cminpack from pkg-config: library in ')), console);
  names = {'demand', 'daypart_readership', 'equilibrium', 'daypart_pricing', 'newspaper_batch', ...
           'newspaper_market', 'market_equilibrium', 'market_demand', 'post_estimation_mex', 'estimation_mex'};
  folders = repmat({outdir}, size(names));
  folders(ismember(names, engines)) = {fullfile(outdir, 'private')};
  assert(files, strcat(folders, filesep, names, '.mex'));

  addpath(outdir, fullfile(outdir, 'private'));
  clear(names{:});
  for k = 1:numel(names)
    assert(strcmp(which(names{k}), fullfile(folders{k}, [names{k} '.mex'])), which(names{k}));
  end
  got = call_all(calls);
  for k = 1:rows(calls)
    assert(isequaln(got{k}, expected{k}), 'call %d (%s) differs from the CMake build', k, calls{k, 1});
  end

  % cminpack from a folder the user names, into a folder already on the path
  % while an equilibrium plug-in is loaded: the new one is used at once.
  % This time the toolbox's own build_mex, with the sources above it.
  libdir = fileparts(getenv('CMINPACK_LIBRARY'));
  outdir2 = fullfile(outdir, 'named');
  mkdir(outdir2);
  addpath(fullfile(root, 'toolbox'));
  addpath(outdir2);
  assert(strcmp(which('build_mex'), fullfile(root, 'toolbox', 'build_mex.m')));
  console = evalc('build_mex(''outdir'', outdir2, ''plugins'', {''equilibrium''}, ''cminpack'', libdir);');
  assert(! isempty(strfind(console, ['build_mex: cminpack from the folder given: library in ' libdir])), console);
  assert(strcmp(which('equilibrium'), fullfile(outdir2, 'equilibrium.mex')));
  for k = find(strcmp(calls(:, 1), 'equilibrium'))'
    out = cell(1, 5);
    [out{:}] = equilibrium(calls{k, 3}{:});
    assert(isequaln(out, expected{k}));
  end
  % Without its pkg-config file, cminpack's CMake config tells where it is
  % (no build: the output folder cannot be made, below a file).
  blocker = fullfile(outdir, 'a_file');
  fclose(fopen(blocker, 'w'));
  setenv('PKG_CONFIG_LIBDIR', fullfile(outdir, 'no-pkg-config-files'));
  console = evalc(['try, build_mex(''outdir'', fullfile(blocker, ''sub''), ''plugins'', {''daypart_pricing''}); ' ...
                   'catch err, disp(err.message); end']);
  unsetenv('PKG_CONFIG_LIBDIR');
  assert(! isempty(strfind(console, ['build_mex: cminpack from its CMake config: library in ' libdir])), console);
  assert(! isempty(strfind(console, 'build_mex: cannot create')), console);
  try
    build_mex('outdir', fullfile(outdir, 'none'), 'plugins', {'daypart_pricing'}, 'cminpack', fullfile(outdir, 'nowhere'));
    error('build_mex built without cminpack');
  catch err
    assert(! isempty(strfind(err.message, 'cminpack not found')), err.message);
  end
  assert(! exist(fullfile(outdir, 'none'), 'dir'));
catch err
  confirm_recursive_rmdir(false);
  if exist(outdir, 'dir')
    rmdir(outdir, 's');
  end
  rethrow(err);
end
confirm_recursive_rmdir(false);
rmdir(outdir, 's');
disp('1 passed, 0 failed');
