# Plot a sine wave
set terminal pngcairo size 800,600
set output "sine.png"
set title 'Sine'
f(x) = sin(x) * 1.5
plot f(x) with lines title "sin", 0.5 notitle
