function results = standin_results(plugin, nlhs, varargin)
  % Results of the same call through the stand-in host build of the plug-in.
  cmd = sprintf('"%s" "%s/%s.so" %d', getenv('STANDIN_CALL'), getenv('STANDIN_PLUGINS'), plugin, nlhs);
  for k = 1:numel(varargin)
    a = varargin{k};
    cmd = [cmd sprintf(' %dx%d:%s', rows(a), columns(a), sprintf('%.17g,', a(:)))];
  end
  [status, text] = system(cmd);
  assert(status, 0, text);
  lines = strsplit(strtrim(text), "\n");
  results = cell(1, numel(lines));
  for k = 1:numel(lines)
    v = str2double(strsplit(strtrim(lines{k}), ' '));
    results{k} = reshape(v(3:end), v(1), v(2));
  end
end
