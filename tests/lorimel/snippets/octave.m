% Compute statistics
data = [3 1 4 1 5 9 2.5];
# another comment
m = mean(data);
if m > 2
  printf("mean: %f\n", m);
endif
function r = square(x)
  r = x .^ 2;
endfunction
disp('done')
