# Elvish function
fn greet {|name|
  echo "Hello, "$name"!"
}

var names = [alice bob]
for n $names { greet $n }
if (> (count $names) 1) { echo 'many' 42 }
