function post_install(desc)
% Called by pkg install once the files are in place.  pkg puts the MEX files
% in the package's architecture folder and the .m files in its shared
% folder, while Octave finds the help of a MEX file only in a NAME.m beside
% it, and a private function only in the private/ folder beside the function
% that calls it.  So every .m file (the functions, the help files, the
% examples) and private/ move next to the MEX files, and each engine whose
% help file is in private/ (newspaper_batch, post_estimation_mex: only the
% toolbox's functions call them) moves into private/ there.  pkg writes the
% lookfor index (doc-cache) of the shared folder only, now without the help
% texts: so it is written for the MEX files' folder here.
  mex_files = dir(fullfile(desc.archprefix, '*', '*.mex'));
  if isempty(mex_files)
    error('newspaper: no MEX files below %s', desc.archprefix);
  end
  archdir = mex_files(1).folder;
  move_all(fullfile(desc.dir, '*.m'), archdir);
  shared_private = fullfile(desc.dir, 'private');
  if exist(shared_private, 'dir')
    private_dir = fullfile(archdir, 'private');
    if ! exist(private_dir, 'dir') && ! mkdir(private_dir)
      error('newspaper: cannot create %s', private_dir);
    end
    move_all(fullfile(shared_private, '*.m'), private_dir);
    rmdir(shared_private);
    for k = 1:numel(mex_files)
      [~, name] = fileparts(mex_files(k).name);
      if exist(fullfile(private_dir, [name '.m']), 'file') == 2
        move_all(fullfile(mex_files(k).folder, mex_files(k).name), private_dir);
      end
    end
  end
  doc_cache_create(fullfile(archdir, 'doc-cache'), archdir);
end

function move_all(pattern, folder)
  files = dir(pattern);
  for k = 1:numel(files)
    file = fullfile(files(k).folder, files(k).name);
    [ok, msg] = movefile(file, folder);
    if ! ok
      error('newspaper: cannot move %s to %s: %s', file, folder, msg);
    end
  end
end
