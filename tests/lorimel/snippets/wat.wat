;; Add two numbers
(module
  (func $add (param $a i32) (param $b i32) (result i32)
    local.get $a
    local.get $b
    i32.add)
  (; block comment ;)
  (memory 1)
  (data (i32.const 0) "hello")
  (export "add" (func $add)))
