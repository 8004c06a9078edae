% Installed files (`cmake --install` into a prefix, or the files of the
% Debian package): every plug-in of the build (the list in NEWSPAPER_MANIFEST)
% and every file of toolbox/ and of the examples, in the folders
% NEWSPAPER_INSTALLED names (separated by pathsep), the private plug-ins and
% the files of toolbox/private/ in private/ there; from there the demo market
% gives the bits of the build's MEX files, and help, lookfor and "See also"
% work.
root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
folders = strsplit(getenv('NEWSPAPER_INSTALLED'), pathsep);
calls = demo_market_calls();
expected = call_all(calls);
rmpath(fileparts(which('demand')));
addpath(folders{:});

manifest = strsplit(strtrim(fileread(getenv('NEWSPAPER_MANIFEST'))), "\n");
plugins = 0;
for k = 1:numel(manifest)
  words = strsplit(manifest{k}, ' ');
  if strcmp(words{1}, 'plugin')
    plugins += 1;
    if strcmp(words{3}, 'private')
      installed = cellfun(@(f) isfile(fullfile(f, 'private', [words{2} '.mex'])), folders);
      assert(any(installed) && isempty(which(words{2})), 'plug-in %s not installed in private/', words{2});
    else
      found = which(words{2});
      assert(any(strcmp(found, fullfile(folders, [words{2} '.mex']))), 'plug-in %s not installed: %s', words{2}, found);
    end
  end
end
private_folders = fullfile(folders, 'private');
sources = [dir(fullfile(root, 'toolbox', '*.m')); dir(fullfile(root, 'examples', '*.m'))];
private_sources = dir(fullfile(root, 'toolbox', 'private', '*.m'));
for k = 1:numel(sources) + numel(private_sources)
  if k <= numel(sources)
    f = sources(k);
    copy = file_in_path(strjoin(folders, pathsep), f.name);
  else
    f = private_sources(k - numel(sources));
    copy = file_in_path(strjoin(private_folders, pathsep), f.name);
  end
  assert(! isempty(copy) && strcmp(fileread(copy), fileread(fullfile(f.folder, f.name))), '%s not installed', f.name);
end
mex_files = 0;
for d = 1:numel(folders)
  mex_files += numel(dir(fullfile(folders{d}, '*.mex'))) + numel(dir(fullfile(folders{d}, 'private', '*.mex')));
end
assert(mex_files == plugins, 'MEX files that are not plug-ins of the build');

got = call_all(calls);
for k = 1:rows(calls)
  assert(isequaln(got{k}, expected{k}), 'call %d (%s) differs from the build', k, calls{k, 1});
end
printf('help of %d functions checked\n', check_help(folders));
disp('1 passed, 0 failed');
