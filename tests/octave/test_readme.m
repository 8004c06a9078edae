% The Octave sessions shown in README.md (```octave blocks: ">> " starts a
% command, a line ending in "..." continues it, every other line is output)
% give the output shown, blank lines and trailing blanks aside.  The commands
% run one after the other in one workspace, as a user would type them.
% On a difference the actual output is printed.
readme__root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
readme__lines = strsplit(fileread(fullfile(readme__root, 'README.md')), "\n", 'CollapseDelimiters', false);
readme__cmds = {};
readme__want = {};
readme__in = false;
readme__cont = false;
for readme__k = 1:numel(readme__lines)
  readme__l = regexprep(readme__lines{readme__k}, '\s+$', '');
  if ! readme__in
    readme__in = strcmp(readme__l, '```octave');
  elseif strcmp(readme__l, '```')
    readme__in = false;
  elseif readme__cont
    readme__cmds{end} = [readme__cmds{end} "\n" readme__l];
    readme__cont = numel(readme__l) >= 3 && strcmp(readme__l(end-2:end), '...');
  elseif strncmp(readme__l, '>> ', 3)
    readme__cmds{end + 1} = readme__l(4:end);
    readme__want{end + 1} = '';
    readme__cont = numel(readme__l) >= 3 && strcmp(readme__l(end-2:end), '...');
  elseif ! isempty(readme__l)
    assert(! isempty(readme__cmds), 'README.md: output before the first command: %s', readme__l);
    readme__want{end} = [readme__want{end} readme__l "\n"];
  end
end
assert(numel(readme__cmds) >= 10, 'README.md shows only %d commands', numel(readme__cmds));

readme__failed = 0;
for readme__k = 1:numel(readme__cmds)
  readme__got = evalc(["try\n" readme__cmds{readme__k} "\ncatch readme__err\n" ...
                       "fprintf('error: %s\\n', readme__err.message);\nend\n"]);
  % At the prompt a warning has no backtrace; here its frames are this script's.
  readme__got = regexprep(readme__got, 'warning: called from\n(    [^\n]*\n)*', '');
  readme__got = regexprep(readme__got, '[ \t]+(?=\n|$)', '');
  readme__got = regexprep(readme__got, '\n+', "\n");
  readme__got = regexprep(readme__got, '^\n', '');
  if ! strcmp(readme__got, readme__want{readme__k})
    readme__failed += 1;
    printf('README.md, command %d differs:\n>> %s\n--- shown ---\n%s--- actual ---\n%s\n', readme__k, ...
           strrep(readme__cmds{readme__k}, "\n", "\n   "), readme__want{readme__k}, readme__got);
  end
end
assert(readme__failed == 0, '%d of the %d commands in README.md differ', readme__failed, numel(readme__cmds));
printf('%d README.md commands checked\n', numel(readme__cmds));

% The excerpts of the examples' output: their lines appear in the example's
% output, in that order ("..." stands for lines left out; blank lines do not
% count).
readme__excerpts = {'The first lines of `./run demo`:', 'newspaper_demo.m'
                    'The output of `examples/ownership_study.m`:', 'ownership_study.m'
                    'The output of `examples/post_estimation.m`:', 'post_estimation.m'
                    'The output of `examples/estimation_study.m`:', 'estimation_study.m'
                    'The output of `examples/counterfactuals.m`:', 'counterfactuals.m'};
% Every excerpt of an example's output is checked: here, or (the cluster
% recipes, which need a server) by tests/octave/run_cluster_recipe.sh.
readme__shown = readme__lines(! cellfun(@isempty, regexp(readme__lines, '^The (output|first lines) of `.*`:$', 'once')));
readme__unchecked = setdiff(readme__shown, [readme__excerpts(:, 1); {'The output of `examples/estimation_cluster.m`:'}]);
assert(isempty(readme__unchecked), 'README.md: an excerpt that no test checks: %s', strjoin(readme__unchecked, ', '));
for readme__e = 1:rows(readme__excerpts)
  readme__k = find(strcmp(readme__lines, readme__excerpts{readme__e, 1}));
  assert(numel(readme__k) == 1 && strcmp(readme__lines{readme__k + 2}, '```'), ...
         'README.md: no excerpt "%s"', readme__excerpts{readme__e, 1});
  readme__out = strsplit(evalc(sprintf('run(fullfile(readme__root, ''examples'', ''%s''))', ...
                                       readme__excerpts{readme__e, 2})), "\n");
  readme__at = 0;
  for readme__k = readme__k + 3:numel(readme__lines)
    readme__l = regexprep(readme__lines{readme__k}, '\s+$', '');
    if strcmp(readme__l, '```')
      break;
    elseif ! strcmp(readme__l, '...') && ! isempty(readme__l)
      readme__next = find(strcmp(regexprep(readme__out(readme__at + 1:end), '\s+$', ''), readme__l), 1);
      assert(! isempty(readme__next), 'README.md: %s no longer prints "%s" there', readme__excerpts{readme__e, 2}, ...
             readme__l);
      readme__at += readme__next;
    end
  end
end
disp('1 passed, 0 failed');
