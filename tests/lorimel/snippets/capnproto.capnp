@0xdbb9ad1f14bf0b36;
# An address book
struct Person {
  id @0 :UInt32;
  name @1 :Text;
  email @2 :Text = "none";
  score @3 :Float32 = 1.5;
  employed @4 :Bool = true;
}
