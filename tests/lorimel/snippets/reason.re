/* Reason example */
type person = {name: string, age: int};

let greet = (p: person) =>
  switch (p.age) {
  | 0 => "newborn"
  | n when n > 17 => "Hello, " ++ p.name
  | _ => "Hi " ++ p.name
  };

// print it
Js.log(greet({name: "Ada", age: 36}));
let pi = 3.14;
