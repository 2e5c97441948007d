#!/usr/bin/env fish
# Greet and count
function greet --description 'Say hello'
    set -l name $argv[1]
    if test -z "$name"
        set name world
    end
    echo "Hello, $name!"
end

for f in *.txt
    set count (wc -l < $f)
    printf '%s: %d\n' $f $count
end
greet fish; and echo done
