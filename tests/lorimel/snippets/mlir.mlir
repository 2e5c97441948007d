// Add two tensors
func.func @add(%a: tensor<4xf32>, %b: tensor<4xf32>) -> tensor<4xf32> {
  %c = arith.addf %a, %b : tensor<4xf32>
  %n = arith.constant 42 : i32
  %f = arith.constant 1.5 : f32
  return %c : tensor<4xf32>
}
module attributes {sym.name = "demo"} {}
