// A counter class
class Counter {
  construct new() { _count = 0 }
  tick() {
    _count = _count + 1
    return _count
  }
}
var c = Counter.new()
for (i in 1..3) System.print("tick %(c.tick()) 1.5")
if (true) System.print("done")
