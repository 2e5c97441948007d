import 'dart:async';

/// A counter with a stream.
class Counter {
  final String name;
  int _value = 0;

  Counter(this.name);

  Future<void> tick({int by = 1}) async {
    _value += by;
    print('$name: ${_value * 2}\n');
  }
}

void main() {
  final c = Counter("clicks");
  // two ticks
  c.tick(by: 0x2);
  const pi = 3.14;
  var ok = true && pi > 3;
}
