! Squares of a range
USING: io kernel math prettyprint sequences ;
IN: demo

: square ( n -- n^2 ) dup * ;

10 iota [ square ] map .
"done" print
t [ 42 . ] when
