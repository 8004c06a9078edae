function v = newspaper_version()
% Version of the newspaper-market plug-ins, as a string.
%
%   v = newspaper_version()
%
% V is the version of these plug-ins and help files, "MAJOR.MINOR.PATCH",
% the same as that of the Octave package (pkg list) and of the Debian
% package octave-newspaper.
%
% Example:
%   newspaper_version()      % '1.0.0'
%
% See also BUILD_MEX, DEMAND, EQUILIBRIUM.
  v = '1.0.0';
end

%!assert(! isempty(regexp(newspaper_version(), '^\d+\.\d+\.\d+$', 'once')))
%!test
%! % Where these files come from an installed package, its version is this one.
%! packages = pkg('list', 'newspaper');
%! here = fileparts(mfilename('fullpath'));
%! for k = 1:numel(packages)
%!   if strncmp(here, packages{k}.dir, numel(packages{k}.dir))
%!     assert(packages{k}.version, newspaper_version());
%!   end
%! end
