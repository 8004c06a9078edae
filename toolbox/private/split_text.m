function c = split_text(text, lengths)
% The texts of a batch's markets, cut out of one text.
%
%   c = split_text(text, lengths)
%
% Used by batch_demand and batch_equilibrium; not meant to be called
% directly. text is every market's text one after the other, lengths their
% lengths (most of them 0); c is an M x 1 cell of the texts, '' where a
% market has none (only the others are cut out).
  c = repmat({''}, numel(lengths), 1);
  some = find(lengths(:) > 0);
  if ~isempty(some)
    c(some) = mat2cell(text, 1, lengths(some)');
  end
end
