% toolbox/build_mex.m builds the four plug-ins with Octave's own mex command;
% they give the same bits as the CMake build for the same calls.  The copy in
% build/octave/ builds from the sources of its build; cminpack comes from its
% pkg-config file, else from its CMake config, else from a folder named.
root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
addpath(fullfile(root, 'toolbox'), '-end');  % behind the CMake build's MEX files
cmake_dir = fileparts(which('demand'));
assert(strcmp(which('demand'), fullfile(cmake_dir, 'demand.mex')));

theta = [-1.0 2.5 -0.8 -0.2 1.6 1.2 0.6 0.5 0.25 0.2];
theta_day = [-1.0 2.5 -0.8 -0.2 1.6 0.3 1.2 0.6 0.5 0.5 0.25 0.2];
tau = [0 0 1 1]; morning = [1 0 1 0]; q = [0.6 0.2 0.4 0.0]; rho = 0.45;
calls = {
  'demand', 7, {tau, rho, theta, [0.3 0.25 0.3 0.2], q, 1}
  'demand', 7, {tau, rho, theta, [0.3 0.25], q, 0}
  'daypart_readership', 7, {tau, morning, rho, theta_day, [0.3 0.25 0.3 0.2], q, 1}
  'equilibrium', 5, {tau, rho, theta, 0.5, q, 0, 0, 0, 1}           % full solve
  'equilibrium', 5, {tau, rho, theta, 0.5, q, 0, 1, 1, 1}
  'equilibrium', 5, {tau, rho, theta, 0.5, [0.3 0.3 0.1 0.1], 0, 0, 1, 0}  % two prices, a row per affiliation
  'equilibrium', 5, {tau, rho, theta, [0.3 0.25 0.3 0.2], q, 1, 0, 0, 1}   % given prices
  'daypart_pricing', 5, {tau, morning, rho, theta_day, 0.5, q, 0, 0, 0}
  'daypart_pricing', 5, {tau, morning, rho, theta_day, 0.5, q, 0, 1, 1}
};
expected = cell(rows(calls), 1);
for k = 1:rows(calls)
  out = cell(1, calls{k, 2});
  [out{:}] = feval(calls{k, 1}, calls{k, 3}{:});
  expected{k} = out;
end

outdir = tempname();
try  % the temporary folder goes in any case
  assert(strcmp(which('build_mex'), fullfile(cmake_dir, 'build_mex.m')));
  console = evalc('files = build_mex(''outdir'', outdir);');
  assert(! isempty(strfind(console, 'build_mex: cminpack from pkg-config: library in ')), console);
  names = {'demand', 'daypart_readership', 'equilibrium', 'daypart_pricing'};
  assert(files, fullfile(outdir, strcat(names, '.mex')));

  addpath(outdir);
  clear(names{:});
  for k = 1:numel(names)
    assert(strcmp(which(names{k}), fullfile(outdir, [names{k} '.mex'])), which(names{k}));
  end
  for k = 1:rows(calls)
    out = cell(1, calls{k, 2});
    [out{:}] = feval(calls{k, 1}, calls{k, 3}{:});
    assert(isequaln(out, expected{k}), 'call %d (%s) differs from the CMake build', k, calls{k, 1});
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
