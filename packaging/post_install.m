function post_install(desc)
% Called by pkg install once the files are in place.  Octave finds the help
% of a MEX file only in a NAME.m beside it, while pkg puts MEX files in the
% package's architecture folder and the .m files in its shared folder: so each
% help file of a MEX file moves next to it.  The package's other functions
% stay where they are.
  mex_files = dir(fullfile(desc.archprefix, '*', '*.mex'));
  for k = 1:numel(mex_files)
    [~, name] = fileparts(mex_files(k).name);
    help_file = fullfile(desc.dir, [name '.m']);
    if exist(help_file, 'file') == 2
      [ok, msg] = movefile(help_file, mex_files(k).folder);
      if ! ok
        error('newspaper: cannot move %s next to its MEX file: %s', help_file, msg);
      end
    end
  end
end
