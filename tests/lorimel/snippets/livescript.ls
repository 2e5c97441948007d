# LiveScript example
greet = (name) -> "Hello, #{name}!"

nums = [1 to 5]
evens = nums |> filter (% 2 == 0)
/* block comment */
for n in evens
  console.log greet('ls'), n, 2.5
x = if true then yes else null
