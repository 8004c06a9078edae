function count = check_help(dirs)
  % Every function of the given folders (MEX files and .m files) has help
  % whose first line names the newspaper market, so that "lookfor newspaper"
  % lists it; the help of a MEX file is the NAME.m beside it; every name in a
  % "See also" line resolves, its help included.  Returns the number of
  % functions checked.
  names = {};
  for d = 1:numel(dirs)
    mex_files = dir(fullfile(dirs{d}, '*.mex'));
    for k = 1:numel(mex_files)
      [~, name] = fileparts(mex_files(k).name);
      assert(exist(fullfile(dirs{d}, [name '.m']), 'file') == 2, 'no help file beside %s', mex_files(k).name);
      assert(strcmp(which(name), fullfile(dirs{d}, mex_files(k).name)), 'calling %s would not run its MEX file', name);
    end
    m_files = dir(fullfile(dirs{d}, '*.m'));
    root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
    for k = 1:numel(m_files)
      if ! exist(fullfile(root, 'examples', m_files(k).name), 'file')   % the examples beside them
        [~, names{end + 1}] = fileparts(m_files(k).name);
      end
    end
  end
  names = unique(names);
  assert(! isempty(names), 'no functions in %s', strjoin(dirs, ', '));

  found = lookfor('newspaper');
  for k = 1:numel(names)
    name = names{k};
    text = evalc(['help ' name]);
    lines = strsplit(strtrim(text), "\n");
    h1 = lines{find(! cellfun(@isempty, regexp(lines, ['^\s*' upper(name) '\s'])), 1)};
    assert(! isempty(regexpi(h1, 'newspaper', 'once')), 'help %s: first line without "newspaper": %s', name, h1);
    assert(any(strcmp(found, name)), 'lookfor newspaper does not list %s', name);
    also = regexp(text, 'See also ([^\n]*)', 'tokens', 'once');
    targets = {};
    if ! isempty(also)
      targets = regexp(also{1}, '[A-Z_][A-Z0-9_]*', 'match');
      assert(! isempty(targets), 'help %s: an empty "See also" line', name);
    end
    for t = 1:numel(targets)
      target = lower(targets{t});
      assert(! isempty(which(target)), 'help %s: "See also %s" does not resolve', name, targets{t});
      target_help = evalc(['help ' target]);
      assert(! isempty(strfind(target_help, targets{t})), 'help %s: no help for "See also %s"', name, targets{t});
    end
  end
  count = numel(names);
end
