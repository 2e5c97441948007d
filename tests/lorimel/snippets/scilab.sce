// Plot a curve
x = linspace(0, 2 * %pi, 100);
y = sin(x) * 1.5;
if length(x) > 10 then
    mprintf("points: %d\n", length(x));
end
function r = square(v)
    r = v .^ 2;
endfunction
disp('done');
