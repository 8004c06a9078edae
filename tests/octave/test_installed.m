% What `cmake --install` put into a prefix: every plug-in of the build (the
% list in NEWSPAPER_MANIFEST) and every file of toolbox/ in one folder,
% NEWSPAPER_INSTALLED; from there the demo market gives the bits of the
% build's MEX files, and help, lookfor and "See also" work.
root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
installed = getenv('NEWSPAPER_INSTALLED');
calls = demo_market_calls();
expected = call_all(calls);
rmpath(fileparts(which('demand')));
addpath(installed);

manifest = strsplit(strtrim(fileread(getenv('NEWSPAPER_MANIFEST'))), "\n");
plugins = 0;
for k = 1:numel(manifest)
  words = strsplit(manifest{k}, ' ');
  if strcmp(words{1}, 'plugin')
    plugins += 1;
    assert(strcmp(which(words{2}), fullfile(installed, [words{2} '.mex'])), 'plug-in %s not installed', words{2});
  end
end
toolbox = dir(fullfile(root, 'toolbox', '*.m'));
for k = 1:numel(toolbox)
  assert(strcmp(fileread(fullfile(installed, toolbox(k).name)), fileread(fullfile(toolbox(k).folder, toolbox(k).name))), ...
         '%s not installed', toolbox(k).name);
end
assert(numel(dir(fullfile(installed, '*.mex'))) == plugins, 'MEX files that are not plug-ins of the build');

got = call_all(calls);
for k = 1:rows(calls)
  assert(isequaln(got{k}, expected{k}), 'call %d (%s) differs from the build', k, calls{k, 1});
end
printf('help of %d functions checked\n', check_help({installed}));
disp('1 passed, 0 failed');
