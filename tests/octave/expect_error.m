function expect_error(f, id, text)
  % Check that f() fails with identifier id and a message holding text.
  %   expect_error(f, id, text) calls f; the error it raises must have the
  %   identifier id and a message that contains text. No error is a failure.
  try
    f();
  catch err
    assert(strcmp(err.identifier, id), 'identifier %s, not %s (%s)', err.identifier, id, err.message);
    assert(! isempty(strfind(err.message, text)), 'message "%s" lacks "%s"', err.message, text);
    return;
  end
  error('no error; expected %s', id);
end
