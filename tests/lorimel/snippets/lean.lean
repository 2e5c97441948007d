-- Lean 4 example
def double (n : Nat) : Nat := 2 * n

/-- Doubling adds a number to itself. -/
theorem double_eq (n : Nat) : double n = n + n := by
  unfold double
  omega

#eval double 21
def greeting : String := "hello"
