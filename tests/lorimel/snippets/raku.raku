#!/usr/bin/env raku
# Raku greetings
sub greet(Str $name, Int :$times = 2) {
    say "Hello, $name!" for ^$times;
}

my @names = <alice bob>;
for @names -> $n { greet($n, :times(1)) }
my %h = a => 1, b => 2.5;
say %h<a> if True;
