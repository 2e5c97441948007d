\ Squares in Forth
: square ( n -- n*n ) dup * ;
: squares ( n -- ) 0 do i square . loop ;
variable total
10 squares cr
." done" cr
42 total !
