-- MoonScript class
class Greeter
  new: (@name) =>
  greet: => print "Hello, #{@name}!"

g = Greeter "moon"
g\greet!
for i = 1, 3
  print i, 2.5, nil unless false
