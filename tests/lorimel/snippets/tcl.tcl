#!/usr/bin/env tclsh
# Greet everyone in a list
proc greet {names} {
    foreach name $names {
        puts "Hello, $name!"
    }
    return [llength $names]
}
set count [greet {Alice Bob}]
if {$count > 1} { puts "greeted $count people, 2.5" }
