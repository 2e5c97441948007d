// A box with a hole
$fn = 64;
module holed_box(size = 20, hole = 5.5) {
    difference() {
        cube(size, center = true);
        cylinder(h = size + 1, r = hole, center = true);
    }
}
if (true) holed_box();
echo("built");
