% The Octave package as a user installs it: pkg install into a prefix of its
% own (nothing of the user's ~/.octave or of the system's packages is read or
% changed), pkg load, the demo market through the installed plug-ins with
% the bits of the CMake build, help and lookfor of every function, pkg test,
% pkg uninstall.  NEWSPAPER_TARBALL names the package, NEWSPAPER_MANIFEST the
% build's list of plug-ins, NEWSPAPER_PKG_WORK a folder for the prefix.
root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
tarball = getenv('NEWSPAPER_TARBALL');
work = getenv('NEWSPAPER_PKG_WORK');
version = strtrim(fileread(fullfile(root, 'VERSION')));
assert(exist(tarball, 'file') == 2, 'no package %s', tarball);

calls = demo_market_calls();
expected = call_all(calls);           % through the CMake build's MEX files
rmpath(fileparts(which('demand')));   % from here on only the package serves
assert(isempty(which('demand')));

% The plug-ins a user calls; the private ones (the toolbox's functions alone
% call them) are in private/ beside them.
plugins = {};
private_plugins = {};
manifest = strsplit(strtrim(fileread(getenv('NEWSPAPER_MANIFEST'))), "\n");
for k = 1:numel(manifest)
  words = strsplit(manifest{k}, ' ');
  if strcmp(words{1}, 'plugin') && strcmp(words{3}, 'private')
    private_plugins{end + 1} = words{2};
  elseif strcmp(words{1}, 'plugin')
    plugins{end + 1} = words{2};
  end
end
toolbox = [dir(fullfile(root, 'toolbox', '*.m')); dir(fullfile(root, 'examples', '*.m'))];
functions = cellfun(@(f) f(1:end-2), {toolbox.name}, 'UniformOutput', false);
private_files = dir(fullfile(root, 'toolbox', 'private', '*.m'));

confirm_recursive_rmdir(false);
if exist(work, 'dir')
  rmdir(work, 's');
end
mkdir(work);
pkg('prefix', fullfile(work, 'share'), fullfile(work, 'lib'));
pkg('local_list', fullfile(work, 'local_list'));
pkg('global_list', fullfile(work, 'global_list'));
assert(isempty(pkg('list')), 'packages before the install');

tic;
console = evalc('pkg(''install'', ''-local'', tarball)');
printf('pkg install: %.1f s\n', toc);
installed = pkg('list');
assert(numel(installed) == 1 && strcmp(installed{1}.name, 'newspaper'), console);
assert(strcmp(installed{1}.version, version), 'package version %s, VERSION %s', installed{1}.version, version);
assert(strncmp(installed{1}.dir, work, numel(work)) && strncmp(installed{1}.archprefix, work, numel(work)));

pkg('load', 'newspaper');
mex_dir = fileparts(which(plugins{1}));
for k = 1:numel(plugins)
  assert(strcmp(which(plugins{k}), fullfile(mex_dir, [plugins{k} '.mex'])), 'plug-in %s: %s', plugins{k}, which(plugins{k}));
end
for k = 1:numel(functions)
  assert(strncmp(which(functions{k}), work, numel(work)), 'function %s is not in the package', functions{k});
end
for k = 1:numel(private_plugins)
  assert(isfile(fullfile(mex_dir, 'private', [private_plugins{k} '.mex'])) && ...
         isempty(which(private_plugins{k})), 'plug-in %s is not in private/', private_plugins{k});
end
for k = 1:numel(private_files)
  assert(isfile(fullfile(mex_dir, 'private', private_files(k).name)) && ...
         isempty(which(private_files(k).name(1:end-2))), '%s is not in private/', private_files(k).name);
end
got = call_all(calls);
for k = 1:rows(calls)
  assert(isequaln(got{k}, expected{k}), 'call %d (%s) differs from the CMake build', k, calls{k, 1});
end
assert(strcmp(newspaper_version(), version));

% INDEX lists every plug-in, function and example a user calls, and nothing
% of private/; the package files are there.
index = fileread(fullfile(installed{1}.dir, 'packinfo', 'INDEX'));
for name = [plugins functions]
  assert(! isempty(regexp(index, ['(^|\n) ' name{1} '(\n|$)'], 'once')), 'INDEX does not list %s', name{1});
end
for name = [private_plugins cellfun(@(f) f(1:end-2), {private_files.name}, 'UniformOutput', false)]
  assert(isempty(regexp(index, ['(^|\n) ' name{1} '(\n|$)'], 'once')), 'INDEX lists the private %s', name{1});
end
for file = {'COPYING', 'DESCRIPTION', 'NEWS'}
  assert(exist(fullfile(installed{1}.dir, 'packinfo', file{1}), 'file') == 2, 'no %s', file{1});
end

printf('help of %d functions checked\n', check_help({mex_dir, installed{1}.dir}));

% pkg test: the %!test blocks of the installed files.
old = cd(work);
tests = evalc('pkg test newspaper');
cd(old);
passed = regexp(tests, 'PASS\s+(\d+)', 'tokens', 'once');
failed = regexp(tests, 'FAIL\s+(\d+)', 'tokens', 'once');
assert(! isempty(passed) && ! isempty(failed), tests);
% Every test block of the public functions runs (the MEX files' help files
% hold theirs).
blocks = 0;
for k = 1:numel(toolbox)
  blocks += numel(regexp(fileread(fullfile(toolbox(k).folder, toolbox(k).name)), ...
                         '(^|\n)%!(test|assert|error|warning|fail)\>', 'match'));
end
assert(str2double(failed{1}) == 0 && str2double(passed{1}) == blocks, ...
       'pkg test: %s passed of the %d test blocks\n%s', passed{1}, blocks, tests);
printf('pkg test: %s passed, %s failed\n', passed{1}, failed{1});

pkg('unload', 'newspaper');
assert(isempty(which('demand')));
console = evalc('pkg(''uninstall'', ''newspaper'')');
assert(isempty(pkg('list')), console);
assert(! exist(installed{1}.dir, 'dir') && ! exist(installed{1}.archprefix, 'dir'), 'files left after uninstall');
rmdir(work, 's');
disp('1 passed, 0 failed');
