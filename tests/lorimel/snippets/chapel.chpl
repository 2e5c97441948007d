// Parallel sum
config const n = 1000;
var total: real = 0.0;
forall i in 1..n with (+ reduce total) {
  total += i * 0.5;
}
writeln("total = ", total, " ", true);
proc square(x: int): int { return x * x; }
