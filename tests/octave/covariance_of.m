function c = covariance_of(names, scale, seed)
  % A seeded positive definite covariance with its names, for the tests.
  %   c = covariance_of(names, scale, seed): a struct with fields covariance
  %   (of order numel(names), about scale^2) and names.
  randn('state', seed);
  A = scale * randn(numel(names));
  c = struct('covariance', A * A' / numel(names) + scale ^ 2 * eye(numel(names)) / 10, 'names', {names(:)});
end
