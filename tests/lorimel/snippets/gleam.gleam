import gleam/io
import gleam/int

// A greeting
pub fn greet(name: String, times: Int) -> String {
  case times {
    0 -> "nobody"
    _ -> "Hello, " <> name <> int.to_string(times)
  }
}

pub fn main() {
  io.println(greet("Gleam", 42))
  let x = 3.5
  x
}
