function count = check_help(dirs)
  % Help of every public function of the given folders.
  %
  % Every function and example of the given folders (MEX files and .m files)
  % has plain-text help whose first line is one sentence that names the
  % newspaper market, is not the name in capitals, and fits lookfor's column
  % of an 80-column terminal (58 characters), so that "lookfor newspaper"
  % lists it on one line; no help line is wider than 79 columns as shown, none
  % carries Markdown backticks; the help of a MEX file is the NAME.m beside
  % it; no name shadows a function elsewhere on the path (Octave's own among
  % them); every name in a "See also" paragraph resolves to a public function
  % with help.  lookfor lists nothing of the private/ folders beside them.
  % Returns the number of functions checked.
  names = {};
  hidden = {};
  for d = 1:numel(dirs)
    mex_files = dir(fullfile(dirs{d}, '*.mex'));
    for k = 1:numel(mex_files)
      [~, name] = fileparts(mex_files(k).name);
      assert(exist(fullfile(dirs{d}, [name '.m']), 'file') == 2, 'no help file beside %s', mex_files(k).name);
      assert(strcmp(which(name), fullfile(dirs{d}, mex_files(k).name)), 'calling %s would not run its MEX file', name);
    end
    m_files = dir(fullfile(dirs{d}, '*.m'));
    for k = 1:numel(m_files)
      [~, names{end + 1}] = fileparts(m_files(k).name);
    end
    private_files = [dir(fullfile(dirs{d}, 'private', '*.m')); dir(fullfile(dirs{d}, 'private', '*.mex'))];
    for k = 1:numel(private_files)
      [~, hidden{end + 1}] = fileparts(private_files(k).name);
    end
  end
  names = unique(names);
  assert(! isempty(names), 'no functions in %s', strjoin(dirs, ', '));

  % The path without the given folders: where a name of theirs would shadow
  % (or be shadowed by) another function.
  folders = strsplit(path(), pathsep);
  canonical = @(f) cellfun(@(x) canonicalize_file_name(make_absolute_filename(x)), f, 'UniformOutput', false);
  elsewhere = strjoin(folders(! ismember(canonical(folders), canonical(dirs))), pathsep);

  [found, descriptions] = lookfor('newspaper');
  listed_private = intersect(found, hidden);
  assert(isempty(listed_private), 'lookfor newspaper lists private functions: %s', strjoin(listed_private, ', '));
  for k = 1:numel(names)
    name = names{k};
    for ext = {'.m', '.mex', '.oct'}
      other = file_in_path(elsewhere, [name ext{1}]);
      assert(isempty(other), '%s shadows %s', name, other);
    end
    assert(! any(exist(name, 'builtin') == 5), '%s shadows a built-in function', name);

    [text, format] = get_help_text(name);
    assert(strcmp(format, 'plain text'), 'help %s: %s, not plain text', name, format);
    lines = strsplit(text, "\n");
    lines = lines(find(! cellfun(@isempty, strtrim(lines)), 1):end);
    h1 = strtrim(lines{1});
    assert(! isempty(regexp(h1, '^[^.]*\.$', 'once')), 'help %s: a first line that is not one sentence: %s', name, h1);
    assert(numel(h1) <= 58, 'help %s: first line of %d characters (lookfor shows 58): %s', name, numel(h1), h1);
    assert(isempty(strfind(h1, upper(name))), 'help %s: first line with the name in capitals: %s', name, h1);
    assert(! isempty(regexpi(h1, 'newspaper', 'once')), 'help %s: first line without "newspaper": %s', name, h1);
    at = find(strcmp(found, name));
    assert(! isempty(at), 'lookfor newspaper does not list %s', name);
    assert(any(strcmp(strtrim(descriptions(at)), h1)), 'lookfor newspaper: %s is "%s", not its first line', name, ...
           descriptions{at(1)});
    wide = lines(cellfun(@numel, lines) > 79);
    assert(isempty(wide), 'help %s: a line wider than 79 columns: %s', name, strjoin(wide, "\n"));
    assert(isempty(strfind(text, '`')), 'help %s: Markdown backticks', name);

    also = regexp(text, 'See also ([^.]*)\.', 'tokens', 'once');
    targets = {};
    if ! isempty(also)
      targets = regexp(also{1}, '[A-Z_][A-Z0-9_]*', 'match');
      assert(! isempty(targets), 'help %s: an empty "See also" line', name);
    end
    for t = 1:numel(targets)
      target = lower(targets{t});
      assert(any(strcmp(names, target)), 'help %s: "See also %s" is not a public function here', name, targets{t});
      assert(! isempty(which(target)), 'help %s: "See also %s" does not resolve', name, targets{t});
      assert(! isempty(strtrim(get_help_text(target))), 'help %s: no help for "See also %s"', name, targets{t});
    end
  end
  count = numel(names);
end
