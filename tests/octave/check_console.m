function check_console(expected, f, nout)
  % Calls f with nout results (1 unless given) and compares the console text,
  % the error included, with expected.
  if nargin < 3
    nout = 1;
  end
  text = evalc('try, out = cell(1, nout); [out{:}] = f(); catch err, disp(err.message); end');
  if ! strcmp(text, expected)
    error('console differs:\n--- got ---\n%s--- expected ---\n%s', text, expected);
  end
end
