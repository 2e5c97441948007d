// A simple pendulum
model Pendulum "Simple pendulum"
  parameter Real L = 1.5 "length";
  parameter Real g = 9.81;
  Real theta(start = 0.1);
  Real omega;
equation
  der(theta) = omega;
  der(omega) = -g / L * sin(theta);
end Pendulum;
