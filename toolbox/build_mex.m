function built = build_mex(varargin)
% Build the newspaper-market plug-ins with this host's mex.
%
%   build_mex
%   build_mex('outdir', DIR)
%   build_mex('cminpack', PATH)
%   build_mex('cminpack_include', DIR)
%   build_mex('plugins', {'demand', 'equilibrium'})
%   build_mex('source', ROOT)
%   files = build_mex(...)
%
% Compiles demand, daypart_readership, equilibrium, daypart_pricing,
% newspaper_batch, the research entries newspaper_market, market_equilibrium
% and market_demand, post_estimation_mex and estimation_mex from the
% project's C++20 sources
% with the mex command of the running host:
% GNU Octave (mex, that is mkoctfile --mex) or MATLAB (mex).  Options come as
% name/value pairs, in any order:
%
%   'outdir'            folder for the MEX files; default: the folder of this
%                       file, next to the help files demand.m, equilibrium.m,
%                       ... (the engines that only the toolbox's functions
%                       call, in private/ there)
%   'cminpack'          where cminpack is installed: the folder that holds
%                       libcminpack (.so, .dylib, .a or cminpack.lib), or an
%                       install prefix with lib/ and include/ below it.
%                       Default: where cminpack's pkg-config file says
%                       (pkg-config, honouring PKG_CONFIG_PATH), else where
%                       its CMake config says (cmake), else searched in
%                       /usr/lib/<triplet>, /usr/lib64, /usr/lib,
%                       /usr/local/lib, /usr/local/lib64, /opt/homebrew/lib,
%                       /opt/local/lib and $CONDA_PREFIX/lib.
%   'cminpack_include'  folder of cminpack.h, when it is not found near the
%                       library (include/cminpack-1 or include).
%   'plugins'           cell array naming the plug-ins to build; default all
%                       ten: the four, newspaper_batch (behind
%                       batch_demand and batch_equilibrium), the research
%                       entries newspaper_market, market_equilibrium and
%                       market_demand, post_estimation_mex (behind
%                       market_responses, implied_costs, invert_quality,
%                       consumer_surplus, cost_equilibrium) and
%                       estimation_mex (behind simulate_readers,
%                       demand_likelihood, estimate_demand).
%   'source'            root of the project sources (the folder that holds
%                       gateway/, model/, pricing/, solve/, report/,
%                       estimate/); default:
%                       the folder above this file, or, for the copy in a
%                       CMake build folder (build/octave/), the project that
%                       build is of.
%
% Only demand, daypart_readership and estimation_mex do without cminpack; the
% others link the host's own LAPACK too (Octave's LAPACK_LIBS, MATLAB's
% libmwlapack). Every
% source is compiled with -std=c++20 and -ffp-contract=off (no fused
% multiply-adds, so that results follow the formulas' order of operations), with
% the project root as include path.  In Octave each source is compiled once,
% whichever plug-ins share it, as many at a time as the machine has cores, and
% each plug-in is linked from the objects.  FILES is a cell array of the MEX
% files written.
%
% Example, in Octave or MATLAB, from the project root:
%   addpath toolbox
%   build_mex                                  % MEX files land in toolbox/
%   build_mex('cminpack', '/opt/cminpack')     % cminpack in a prefix of its own
%   build_mex('outdir', tempdir)               % somewhere else
%
% See also DEMAND, DAYPART_READERSHIP, EQUILIBRIUM, DAYPART_PRICING,
% NEWSPAPER_MARKET, MARKET_EQUILIBRIUM, MARKET_DEMAND.

  here = fileparts(mfilename('fullpath'));
  opts = struct('outdir', here, 'cminpack', '', 'cminpack_include', '', ...
                'plugins', {{'demand', 'daypart_readership', 'equilibrium', 'daypart_pricing', 'newspaper_batch', ...
                             'newspaper_market', 'market_equilibrium', 'market_demand', 'post_estimation_mex', ...
                             'estimation_mex'}}, ...
                'source', default_source(here));
  if mod(numel(varargin), 2) ~= 0
    error('build_mex: options come as name/value pairs');
  end
  for k = 1:2:numel(varargin)
    if ~ischar(varargin{k}) || ~isfield(opts, lower(varargin{k}))
      error('build_mex: unknown option ''%s''', num2str(varargin{k}));
    end
    opts.(lower(varargin{k})) = varargin{k + 1};
  end
  if ischar(opts.plugins)
    opts.plugins = {opts.plugins};
  end

  root = opts.source;
  if exist(fullfile(root, 'gateway', 'demand.cpp'), 'file') ~= 2
    error('build_mex: no project sources under ''%s''; give their root with build_mex(''source'', ROOT)', root);
  end
  core_equilibrium = [sorted_sources(root, 'model'), sorted_sources(root, 'pricing'), sorted_sources(root, 'solve')];
  core_demand = [sorted_sources(root, 'model'), {'report/demand_report.cpp'}];
  core_research = [core_equilibrium, {'report/demand_report.cpp'}];
  research = {'newspaper_market', 'market_equilibrium', 'market_demand'};
  needs_cminpack = false;
  for k = 1:numel(opts.plugins)
    switch opts.plugins{k}
      case {'demand', 'daypart_readership', 'estimation_mex'}
      case [{'equilibrium', 'daypart_pricing', 'newspaper_batch', 'post_estimation_mex'}, research]
        needs_cminpack = true;
      otherwise
        error('build_mex: unknown plug-in ''%s''', opts.plugins{k});
    end
  end
  if needs_cminpack
    [libdir, incdir, from] = find_cminpack(opts.cminpack, opts.cminpack_include);
    fprintf('build_mex: cminpack from %s: library in %s, header in %s\n', from, libdir, incdir);
  end
  outdir = opts.outdir;
  make_folder(outdir);
  % The engines that only the toolbox's functions call go into private/,
  % where only the functions of outdir (and of the toolbox) reach them.
  engines = {'newspaper_batch', 'post_estimation_mex', 'estimation_mex'};
  if any(ismember(opts.plugins, engines))
    make_folder(fullfile(outdir, 'private'));
  end

  octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  if octave
    % mkoctfile takes extra compiler flags from the CXXFLAGS environment variable.
    old_flags = getenv('CXXFLAGS');
    base_flags = old_flags;
    if isempty(base_flags)
      base_flags = mkoctfile('-p', 'CXXFLAGS');
    end
    setenv('CXXFLAGS', [base_flags ' -std=c++20 -ffp-contract=off']);
    restore = onCleanup(@() restore_environment('CXXFLAGS', old_flags));
  end

  % Each plug-in's sources: its gateway, the host layer (memory, the
  % interrupt of this host, MATLAB's not polled, the worker arenas of a
  % batch behind the seam, and the worker pool, which also runs the parts of
  % one large evaluation) and the core it drives.
  if octave
    interrupt = 'host_interrupt_octave.cpp';
  else
    interrupt = 'host_interrupt_none.cpp';
  end
  plugin_sources = cell(1, numel(opts.plugins));
  for k = 1:numel(opts.plugins)
    name = opts.plugins{k};
    uses_cminpack = any(strcmp(name, [{'equilibrium', 'daypart_pricing', 'newspaper_batch', 'post_estimation_mex'}, research]));
    if strcmp(name, 'newspaper_batch')
      % Both kinds of work, on a pool of threads.
      core = [{'gateway/batch_engine.cpp', 'report/demand_report.cpp'}, core_equilibrium];
    elseif strcmp(name, 'post_estimation_mex')
      % With the batch forms of implied_costs and invert_quality on a pool of
      % threads, and the derivatives of the results in the parameters.
      core = [{'gateway/post_estimation_batch.cpp', ...
               'gateway/post_estimation_derivatives.cpp'}, core_equilibrium, sorted_sources(root, 'sensitivity')];
    elseif strcmp(name, 'estimation_mex')
      % The likelihood and the draws, their market sums on a pool of threads.
      core = [{'gateway/estimation_pool.cpp'}, sorted_sources(root, 'model'), ...
              sorted_sources(root, 'estimate')];
    elseif any(strcmp(name, research))
      core = core_research;
    elseif uses_cminpack
      core = core_equilibrium;
    else
      core = core_demand;
    end
    sources = [{fullfile('gateway', [name '.cpp']), fullfile('gateway', 'host_seam.cpp'), ...
                fullfile('gateway', interrupt), fullfile('gateway', 'worker_arena.cpp'), ...
                fullfile('gateway', 'batch_pool.cpp'), fullfile('gateway', 'host_parts.cpp')}, core];
    for s = 1:numel(sources)
      sources{s} = fullfile(root, sources{s});
    end
    plugin_sources{k} = sources;
  end
  % The host's own mex.h comes from its mex command; the stand-in host's
  % standin/mex.h is never on the include path.
  includes = {['-I' root]};
  if needs_cminpack
    includes{end + 1} = ['-I' incdir];
  end
  if octave
    % Every source once, whichever plug-ins share it, on every core; then
    % each plug-in is linked from the objects.
    objdir = tempname();
    mkdir(objdir);
    remove_objects = onCleanup(@() remove_folder(objdir));
    [unique_sources, ~, which_object] = unique([plugin_sources{:}]);
    objects = compile_objects(unique_sources, objdir, includes);
    first = 0;
    for k = 1:numel(opts.plugins)
      count = numel(plugin_sources{k});
      plugin_sources{k} = objects(which_object(first + (1:count)));
      first = first + count;
    end
  end

  built = cell(1, numel(opts.plugins));
  for k = 1:numel(opts.plugins)
    name = opts.plugins{k};
    uses_cminpack = any(strcmp(name, [{'equilibrium', 'daypart_pricing', 'newspaper_batch', 'post_estimation_mex'}, research]));
    sources = plugin_sources{k};
    args = includes;
    link = {};
    if any(strcmp(name, {'newspaper_batch', 'post_estimation_mex', 'estimation_mex'})) && isunix()
      link{end + 1} = '-pthread';
    end
    if uses_cminpack
      link = [link, {['-L' libdir], '-lcminpack'}];
      if ~is_system_libdir(libdir)
        link{end + 1} = ['-Wl,-rpath,' libdir];
      end
      % The solve layer's factorizations: the host's own LAPACK.
      if octave
        lapack = strsplit(strtrim([mkoctfile('-p', 'LAPACK_LIBS') ' ' mkoctfile('-p', 'BLAS_LIBS')]));
        link = [link, lapack(~cellfun(@isempty, lapack))];
      else
        link{end + 1} = '-lmwlapack';
      end
    end
    folder = outdir;
    if any(strcmp(name, engines))
      folder = fullfile(outdir, 'private');
    end
    if octave
      clear('-f', name);   % unload a MEX file of that name loaded before
      if isunix() && ~ismac()
        % Export mexFunction only, as the CMake build does.
        link{end + 1} = ['-Wl,--version-script=' fullfile(root, 'gateway', 'exports.map')];
      end
      target = fullfile(folder, [name '.mex']);
      mex('-o', fullfile(folder, name), sources{:}, link{:});
    else
      clear('mex');        % MATLAB cannot overwrite a loaded MEX file
      target = fullfile(folder, [name '.' mexext]);
      if ispc()
        flags = {'COMPFLAGS=$COMPFLAGS /std:c++20'};
      else
        flags = {'CXXFLAGS=$CXXFLAGS -std=c++20 -ffp-contract=off'};
      end
      rpath = strncmp(link, '-Wl,', 4);
      if any(rpath)
        flags{end + 1} = ['LDFLAGS=$LDFLAGS ' strjoin(link(rpath), ' ')];
        link = link(~rpath);
      end
      % -R2017b: the separate-complex API, in which mxGetPr reads real doubles.
      mex('-R2017b', '-outdir', folder, '-output', name, flags{:}, args{:}, sources{:}, link{:});
    end
    fprintf('build_mex: built %s\n', target);
    built{k} = target;
  end
  rehash();   % the new files count at once, also in folders already on the path
end

function make_folder(folder)
% Creates a folder for the MEX files unless it is there.
  if exist(folder, 'dir') ~= 7
    [ok, msg] = mkdir(folder);
    if ~ok
      error('build_mex: cannot create ''%s'': %s', folder, msg);
    end
  end
end

function objects = compile_objects(sources, objdir, includes)
% Compiles each source to an object of objdir with Octave's mkoctfile, as
% many at once as there are cores (one at a time where the shell cannot run
% commands in the background).
  tool = fullfile(__octave_config_info__('bindir'), 'mkoctfile');
  if exist(tool, 'file') ~= 2
    tool = 'mkoctfile';
  end
  objects = cell(size(sources));
  commands = cell(size(sources));
  logs = cell(size(sources));
  for s = 1:numel(sources)
    [folder, base] = fileparts(sources{s});
    [~, folder] = fileparts(folder);
    objects{s} = fullfile(objdir, [folder '_' base '.o']);
    logs{s} = [objects{s} '.log'];
    commands{s} = sprintf('"%s" --mex -c %s "%s" -o "%s" > "%s" 2>&1', tool, strjoin(includes, ' '), ...
                          sources{s}, objects{s}, logs{s});
  end
  jobs = 1;
  if isunix()
    jobs = max(1, nproc());
  end
  running = zeros(1, 0);   % process ids
  running_source = zeros(1, 0);
  next = 1;
  failed = 0;
  while (next <= numel(sources) || ~isempty(running)) && failed == 0
    while next <= numel(sources) && numel(running) < jobs
      if jobs == 1
        if system(commands{next}) ~= 0
          failed = next;
        end
      else
        running(end + 1) = system(commands{next}, false, 'async');
        running_source(end + 1) = next;
      end
      next = next + 1;
    end
    if isempty(running)
      continue;
    end
    [pid, status] = waitpid(-1);
    done = find(running == pid, 1);
    if isempty(done)
      continue;
    end
    if ~WIFEXITED(status) || WEXITSTATUS(status) ~= 0
      failed = running_source(done);
    end
    running(done) = [];
    running_source(done) = [];
  end
  for p = running   % after a failure: let the others end
    waitpid(p);
  end
  if failed > 0
    log = '';
    if exist(logs{failed}, 'file') == 2
      log = fileread(logs{failed});
    end
    error('build_mex: compiling %s failed:\n%s', sources{failed}, log);
  end
end

function remove_folder(folder)
% Removes the objects' folder without asking.
  confirm_recursive_rmdir(false, 'local');
  rmdir(folder, 's');
end

function root = default_source(here)
% The folder above this file; for the copy in a CMake build folder, the
% source folder recorded in that build's CMakeCache.txt.
  root = fileparts(here);
  cache = fullfile(root, 'CMakeCache.txt');
  if exist(cache, 'file') == 2
    home = regexp(fileread(cache), 'CMAKE_HOME_DIRECTORY:INTERNAL=([^\r\n]*)', 'tokens', 'once');
    if ~isempty(home)
      root = home{1};
    end
  end
end

function restore_environment(name, value)
% Puts back an environment variable as it was before the build (Octave only).
  if isempty(value)
    unsetenv(name);
  else
    setenv(name, value);
  end
end

function files = sorted_sources(root, folder)
% Every .cpp file of one source folder, in name order.
  listing = dir(fullfile(root, folder, '*.cpp'));
  names = sort({listing.name});
  files = cell(1, numel(names));
  for k = 1:numel(names)
    files{k} = fullfile(folder, names{k});
  end
end

function [libdir, incdir, from] = find_cminpack(hint, include_hint)
% The folder of a linkable cminpack library, the folder of cminpack.h, and
% what told where they are.
  libnames = {'libcminpack.so', 'libcminpack.dylib', 'libcminpack.a', 'cminpack.lib', 'libcminpack.dll.a'};
  if isempty(hint) && isempty(include_hint)
    [libdir, incdir, from] = cminpack_from_tools(libnames);
    if ~isempty(libdir)
      return;
    end
  end
  from = 'a search';
  if ~isempty(hint)
    from = 'the folder given';
    candidates = {hint, fullfile(hint, 'lib'), fullfile(hint, 'lib64')};
    candidates = [candidates, triplet_dirs(fullfile(hint, 'lib'))];
  else
    candidates = [triplet_dirs('/usr/lib'), {'/usr/lib64', '/usr/lib', '/usr/local/lib', '/usr/local/lib64', ...
                  '/opt/homebrew/lib', '/opt/local/lib'}];
    if ~isempty(getenv('CONDA_PREFIX'))
      candidates{end + 1} = fullfile(getenv('CONDA_PREFIX'), 'lib');
    end
  end
  libdir = '';
  for c = 1:numel(candidates)
    for n = 1:numel(libnames)
      if exist(fullfile(candidates{c}, libnames{n}), 'file') == 2
        libdir = candidates{c};
        break;
      end
    end
    if ~isempty(libdir)
      break;
    end
  end
  if isempty(libdir)
    error(['build_mex: cminpack not found in %s.\nInstall it (Debian/Ubuntu: apt-get install libcminpack-dev; ' ...
           'macOS: brew install cminpack) or give its folder: build_mex(''cminpack'', ''/path/to/lib'')'], ...
          strjoin(candidates, ', '));
  end

  if ~isempty(include_hint)
    includes = {include_hint};
  else
    up = fileparts(libdir);      % /usr for /usr/lib
    upup = fileparts(up);        % /usr for /usr/lib/x86_64-linux-gnu
    includes = {fullfile(up, 'include', 'cminpack-1'), fullfile(up, 'include'), ...
                fullfile(upup, 'include', 'cminpack-1'), fullfile(upup, 'include')};
    if ~isempty(hint)
      includes = [{fullfile(hint, 'include', 'cminpack-1'), fullfile(hint, 'include'), hint}, includes];
    end
  end
  incdir = '';
  for c = 1:numel(includes)
    if exist(fullfile(includes{c}, 'cminpack.h'), 'file') == 2
      incdir = includes{c};
      break;
    end
  end
  if isempty(incdir)
    error('build_mex: cminpack.h not found in %s.\nGive its folder: build_mex(''cminpack_include'', ''/path/to/include'')', ...
          strjoin(includes, ', '));
  end
end

function [libdir, incdir, from] = cminpack_from_tools(libnames)
% Where cminpack's pkg-config file, else its CMake config, puts it; empty
% when neither tool knows (or the files are not where they say).
  libdir = '';
  incdir = '';
  from = '';
  if ~isunix()
    return;
  end
  [status, text] = system('pkg-config --variable=libdir cminpack 2>/dev/null');
  if status == 0
    [status2, text2] = system('pkg-config --variable=includedir cminpack 2>/dev/null');
    if status2 == 0 && has_cminpack(strtrim(text), strtrim(text2), libnames)
      libdir = strtrim(text);
      incdir = strtrim(text2);
      from = 'pkg-config';
      return;
    end
  end
  % CMake's find mode prints the link and compile flags of a package config.
  mode = 'cmake --find-package -DNAME=CMinpack -DCOMPILER_ID=GNU -DLANGUAGE=C -DMODE=%s 2>/dev/null';
  [status, link] = system(sprintf(mode, 'LINK'));
  [status2, compile] = system(sprintf(mode, 'COMPILE'));
  if status == 0 && status2 == 0
    lib = regexp(link, '(/\S*)/lib(cminpack)\.\S+', 'tokens', 'once');
    inc = regexp(compile, '-I(\S+)', 'tokens', 'once');
    if ~isempty(lib) && ~isempty(inc) && has_cminpack(lib{1}, inc{1}, libnames)
      libdir = lib{1};
      incdir = inc{1};
      from = 'its CMake config';
    end
  end
end

function yes = has_cminpack(libdir, incdir, libnames)
% A cminpack library in libdir and cminpack.h in incdir.
  yes = exist(fullfile(incdir, 'cminpack.h'), 'file') == 2;
  found = false;
  for n = 1:numel(libnames)
    found = found || exist(fullfile(libdir, libnames{n}), 'file') == 2;
  end
  yes = yes && found;
end

function dirs = triplet_dirs(parent)
% Multiarch library folders such as /usr/lib/x86_64-linux-gnu.
  listing = dir(fullfile(parent, '*-linux-gnu*'));
  listing = listing([listing.isdir]);
  dirs = cell(1, numel(listing));
  for k = 1:numel(listing)
    dirs{k} = fullfile(parent, listing(k).name);
  end
end

function yes = is_system_libdir(d)
% Folders the dynamic loader searches anyway: no run-time path needed.
  yes = any(strcmp(d, {'/lib', '/lib64', '/usr/lib', '/usr/lib64'})) || ...
        ~isempty(regexp(d, '^/usr/lib/[^/]*-linux-gnu[^/]*$', 'once'));
end

%!error <unknown option 'colour'> build_mex('colour', 'red')
%!error <name/value pairs> build_mex('outdir')
