<?hh
// A typed function
namespace Demo;

function greet(string $name, int $times = 2): vec<string> {
    $out = vec[];
    for ($i = 0; $i < $times; $i++) {
        $out[] = "Hello, {$name}";
    }
    return $out;
}
<<__EntryPoint>>
function main(): void { echo greet('Hack')[0], 1.5; }
