% Plot a damped wave
function y = damped(t, k)
    % returns the damped signal
    y = exp(-k .* t) .* sin(2 * pi * t);
end

t = linspace(0, 5, 200);
y = damped(t, 0.5);
if any(isnan(y)) || numel(y) ~= 200
    error('bad signal');
end
plot(t, y'); title("Damped wave"); xlabel('t [s]');
fprintf('max: %.3f\n', max(y));
