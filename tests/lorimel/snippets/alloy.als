-- File system model
sig File {}
sig Dir { contents: set File }
fact NoShared { all f: File | lone d: Dir | f in d.contents }
pred show { some Dir }
// check it
run show for 3 but 2 Dir
assert Ok { no d: Dir | d in d.^(contents) }
