// A red sphere
#include "colors.inc"
camera { location <0, 2, -5> look_at <0, 0, 0> }
light_source { <10, 10, -10> color White }
sphere {
  <0, 1, 0>, 1.5
  texture { pigment { color rgb <1, 0, 0> } }
}
