// Sum the squares of even numbers.
import std.stdio;

int main(string[] args) {
    /+ nested /+ comment +/ +/
    auto total = 0uL;
    foreach (i; 0 .. 10) if (i % 2 == 0) total += i * i;
    writeln("total: ", total, '\n');
    return 0;
}
