% The Octave build of a plug-in loads and runs.
y = probe(21);
assert(y, 42);
disp('1 passed, 0 failed');
