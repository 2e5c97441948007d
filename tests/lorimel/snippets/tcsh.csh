#!/bin/tcsh
# Count files in a directory
set dir = "$HOME/src"
set n = 0
foreach f ($dir/*)
    @ n = $n + 1
end
if ($n > 10) then
    echo "many files: $n"
endif
setenv EDITOR 'vim'
