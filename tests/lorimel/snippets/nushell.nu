# Nushell pipeline
def greet [name: string] {
    print $"Hello, ($name)!"
}

let files = (ls | where size > 10kb | sort-by modified)
mut count = 0
for f in $files { $count += 1 }
greet "nu"
echo 'done' 42 3.5 true
