function opt = batch_options(opt, args, caller)
% The name/value options of a newspaper batch call, checked.
%
%   opt = batch_options(defaults, args, caller)
%
% Used by batch_demand and batch_equilibrium, so that both read their options
% alike; not meant to be called directly. defaults is a struct of the options
% the caller takes, with their default values; args its name/value pairs. Names
% are not case-sensitive. 'threads' is checked here for every caller: a whole
% number from 0 (every core) to 4096, of a numeric class (a logical value is
% no count, as for the host's own functions). Every fault is an error with
% the identifier newspaper:batch_option whose message names the option.
%
% See also BATCH_DEMAND, BATCH_EQUILIBRIUM.

  if mod(numel(args), 2) ~= 0
    error('newspaper:batch_option', '%s: options come as name/value pairs.', caller);
  end
  names = fieldnames(opt);
  for k = 1:2:numel(args)
    name = args{k};
    if ischar(name) && isrow(name)
      at = find(strcmpi(name, names));
    else
      at = [];
    end
    if isempty(at)
      error('newspaper:batch_option', '%s: unknown option %s (options: %s).', caller, ...
            disp_name(name), strjoin(names', ', '));
    end
    opt.(names{at}) = args{k + 1};
  end
  if isfield(opt, 'threads')
    t = opt.threads;
    if ~(isnumeric(t) && isscalar(t) && isreal(t) && ~issparse(t) && t >= 0 && t <= 4096 && t == floor(t))
      error('newspaper:batch_option', '%s: threads should be a whole number from 0 (every core) to 4096.', caller);
    end
    opt.threads = double(t);
  end
end

function s = disp_name(name)
  if ischar(name)
    s = name;
  elseif isnumeric(name) || islogical(name)
    s = mat2str(name);
  else
    s = ['of class ' class(name)];
  end
end
