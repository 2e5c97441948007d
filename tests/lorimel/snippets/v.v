module main

// V prints a greeting
fn add(a int, b int) int {
    return a + b
}

fn main() {
    mut x := 10
    name := 'world'
    println('hello ${name} ${add(x, 32)} ${3.5}')
}
